#!/bin/sh
# The Debian package holds the program and its manual page under /usr, and
# the packaged program works.
# usage: package_test.sh BUILD_DIR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$1/CPackConfig.cmake" -B "$work" >/dev/null
package=$(find "$work" -maxdepth 1 -name 'greet_*.deb')
contents=$(dpkg-deb --contents "$package")
printf '%s\n' "$contents"
printf '%s\n' "$contents" | grep -q ' \./usr/bin/greet$'
printf '%s\n' "$contents" | grep -q ' \./usr/share/man/man1/greet\.1$'
dpkg-deb --field "$package" Description | grep -q 'greet the user by the name'
dpkg-deb --extract "$package" "$work/root"
greeting=$(echo Ada | "$work/root/usr/bin/greet")
test "$greeting" = "Hi, Ada. Bye."

#!/bin/sh
# Installing into a prefix gives a working greet and its manual page.
# usage: install_test.sh BUILD_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
test -f "$prefix/share/man/man1/greet.1"
greeting=$(echo Ada | "$prefix/bin/greet")
test "$greeting" = "Hi, Ada. Bye."

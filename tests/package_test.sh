#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# The Debian package holds the program, its manual page and Debian's
# copyright and changelog under /usr, and the packaged program works.
# usage: package_test.sh PACKAGE_DIR MUSL_PACKAGE
#   PACKAGE_DIR as build_package.sh leaves it; MUSL_PACKAGE the musl-dev
#   greet is linked with, named with its architecture (musl-dev:arm64), or
#   the file of a later release's musl-dev that the build unpacked, which
#   dpkg does not know
set -eu
musl_package=$2
# shellcheck disable=SC2016 # the fields are dpkg's to expand, not the shell's
if [ -f "$musl_package" ]; then
    musl_version=$(dpkg-deb --show --showformat='${source:Version}' "$musl_package")
    musl_architecture=$(dpkg-deb --show --showformat='${Architecture}' "$musl_package")
else
    musl_version=$(dpkg-query --show --showformat='${source:Version}' "$musl_package")
    musl_architecture=${musl_package#*:}
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$(find "$1" -maxdepth 1 -name 'greet_*.deb')
contents=$(dpkg-deb --contents "$package")
printf '%s\n' "$contents"
for path in usr/bin/greet usr/share/man/man1/greet.1.gz usr/share/doc/greet/copyright \
    usr/share/doc/greet/changelog.gz usr/share/lintian/overrides/greet; do
    printf '%s\n' "$contents" | grep -q " \./$path\$"
done
# Those files and no other: the licenses are in Debian's copyright file.
files=$(printf '%s\n' "$contents" | sed -n 's|^-.* \./||p' | sort | tr '\n' ' ')
expected_files="usr/bin/greet usr/share/doc/greet/changelog.gz usr/share/doc/greet/copyright \
usr/share/lintian/overrides/greet usr/share/man/man1/greet.1.gz "
if [ "$files" != "$expected_files" ]; then
    echo "the package holds: $files"
    exit 1
fi
# Its members, whatever the builder's umask, are readable by all and
# writable by their owner alone.
modes=$(ar tv "$package" | cut -d' ' -f1 | sort -u)
if [ "$modes" != "rw-r--r--" ]; then
    echo "the package's members have the modes: $modes"
    exit 1
fi
dpkg-deb --field "$package" Description | grep -q 'say hello to the name read from standard input'
dpkg-deb --extract "$package" "$work/root"
# A greet linked statically against musl names the musl it holds, as the
# source version dpkg knows, and its license.
built_using=$(dpkg-deb --field "$package" Built-Using)
expected="musl (= $musl_version)"
if [ "$built_using" != "$expected" ]; then
    echo "Built-Using is '$built_using', not '$expected'"
    exit 1
fi
# The package is for the architecture of that musl.
architecture=$(dpkg-deb --field "$package" Architecture)
if [ "$architecture" != "$musl_architecture" ]; then
    echo "the package is for $architecture, greet for $musl_architecture"
    exit 1
fi
case $package in
*_"$architecture".deb) ;;
*)
    echo "$package is not named for $architecture"
    exit 1
    ;;
esac
dpkg-deb --field "$package" Description | grep -q 'linked against musl'
grep -q '^Comment: /usr/bin/greet is linked statically against musl' "$work/root/usr/share/doc/greet/copyright"
grep -q 'MIT license' "$work/root/usr/share/doc/greet/copyright"
greeting=$(echo Ada | "$work/root/usr/bin/greet")
test "$greeting" = "Hi, Ada. Bye."
# The packaged manual page is the one in the sources.
gzip -dc "$work/root/usr/share/man/man1/greet.1.gz" | cmp - "$(dirname "$0")/../man/greet.1"

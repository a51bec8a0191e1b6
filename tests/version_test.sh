#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# The version is written where each reader looks for it: the build
# (CMakeLists.txt, from which the package takes it), the manual page's
# title line, the Debian changelog's latest entry and the README's package
# and tarball file names. They must all say the same.
# usage: version_test.sh SOURCE_DIR
set -eu
cd "$1"
version=$(sed -n 's/^project(greet VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "no version in CMakeLists.txt's project()"
    exit 1
fi
status=0
disagree() {
    echo "$1 says $2, CMakeLists.txt says $version"
    status=1
}
man_page=$(sed -n 's/^\.TH GREET 1 [0-9-]* "greet \([^"]*\)".*/\1/p' man/greet.1)
[ "$man_page" = "$version" ] || disagree "man/greet.1's .TH line" "'$man_page'"
changelog=$(sed -n '1s/^greet (\([^)]*\)).*/\1/p' packaging/changelog)
[ "$changelog" = "$version" ] || disagree "packaging/changelog's latest entry" "'$changelog'"
readme=$(grep -o 'greet_[^_]*_amd64\.deb' README.md | sort -u | sed 's/greet_\(.*\)_amd64\.deb/\1/')
[ -n "$readme" ] || disagree "README.md" "no package file name"
for name in $readme; do
    [ "$name" = "$version" ] || disagree "README.md's package file name" "$name"
done
tarballs=$(grep -o 'greet-[0-9][^ /]*-x86_64-linux-musl' README.md | sort -u | sed 's/greet-\(.*\)-x86_64-linux-musl/\1/')
[ -n "$tarballs" ] || disagree "README.md" "no tarball name"
for name in $tarballs; do
    [ "$name" = "$version" ] || disagree "README.md's tarball name" "$name"
done
[ "$status" -ne 0 ] || echo "version $version everywhere"
exit "$status"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Installing into a prefix gives a working greet, its manual page and its
# license.
# usage: install_test.sh BUILD_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
gzip -t "$prefix/share/man/man1/greet.1.gz"
grep -q '^MIT License$' "$prefix/share/doc/greet/LICENSE"
greeting=$(echo Ada | "$prefix/bin/greet")
test "$greeting" = "Hi, Ada. Bye."

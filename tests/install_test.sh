#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Installing into a prefix gives a working greet, its manual page and its
# license, and with musl, the notice of the musl it holds.
# usage: install_test.sh BUILD_DIR LIBC    (LIBC: musl or glibc)
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
gzip -t "$prefix/share/man/man1/greet.1.gz"
grep -q '^MIT License$' "$prefix/share/doc/greet/LICENSE"
if [ "$2" = musl ]; then
    grep -q '^Upstream-Name: musl$' "$prefix/share/doc/greet/musl-copyright"
fi
greeting=$(echo Ada | "$prefix/bin/greet")
test "$greeting" = "Hi, Ada. Bye."

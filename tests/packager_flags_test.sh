#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# A packager's own flags, as Debian's dpkg-buildflags gives them
# (-D_FORTIFY_SOURCE=2 among them), with warnings as errors: greet builds,
# and the fortify level the compiler sees last is greet's own, 3.
# usage: packager_flags_test.sh SOURCE_DIR
set -eu
source_dir=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
if ! cmake --build "$build" --target greet >"$build/log" 2>&1; then
    grep -m 5 -A 3 'error' "$build/log"
    echo "greet does not build with a packager's -D_FORTIFY_SOURCE=2"
    exit 1
fi

# Every source of greet's own that the build compiles.
compiles=$(ninja -C "$build" -t commands greet | grep -- " -c [^ ]*/src/[^ ]*\.cpp\$")
if [ "$(printf '%s\n' "$compiles" | wc -l)" -lt 5 ]; then
    echo "found too few of greet's sources among the build's commands"
    exit 1
fi
printf '%s\n' "$compiles" | while read -r command; do
    last=$(printf '%s\n' "$command" | grep -o -- '-[DU]_FORTIFY_SOURCE[=0-9]*' | tail -n 1)
    if [ "$last" != "-D_FORTIFY_SOURCE=3" ]; then
        echo "${command##* }: the last fortify flag the compiler sees is '$last', not -D_FORTIFY_SOURCE=3"
        exit 1
    fi
done
echo "greet builds with a packager's -D_FORTIFY_SOURCE=2, and level 3 comes last"

#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Every choice the build makes by processor follows the processor the
# compiler builds for, not the machine's: configured with Debian's i686
# compiler on this x86-64 machine, with no toolchain file, greet is built
# for i686, which has no bench and no -fcf-protection (whose endbr32 the
# i386 baseline lacks).
# usage: compiler_target_test.sh SOURCE_DIR
# Exits 77, which ctest reports as skipped, where the i686 compiler is not
# installed (packaging/install-dependencies cross installs it).
set -eu
source_dir=$1
if ! command -v i686-linux-gnu-g++ >/dev/null || ! command -v i686-linux-gnu-gcc >/dev/null; then
    echo "no i686-linux-gnu-g++ here (packaging/install-dependencies cross installs it)"
    exit 77
fi
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_COMPILER=i686-linux-gnu-g++ -DCMAKE_C_COMPILER=i686-linux-gnu-gcc >"$build/log" 2>&1
status=0
if ! grep -q 'greet for Linux on i686: the bench, x86-64.s alone, is left out' "$build/log"; then
    echo "configured with the i686 compiler, the build did not take its processor for i686:"
    cat "$build/log"
    status=1
fi
commands=$(ninja -C "$build" -t commands greet)
if printf '%s\n' "$commands" | grep -q -- '-fcf-protection'; then
    echo "greet for i686 is compiled with -fcf-protection:"
    printf '%s\n' "$commands" | grep -- '-fcf-protection' | head -n 1
    status=1
fi
if ! printf '%s\n' "$commands" | grep -q -- ' -c [^ ]*/src/main\.cpp$'; then
    echo "found no compile of src/main.cpp among the build's commands"
    status=1
fi
exit "$status"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Runs the README's "Install from source" commands as written, in order, in
# a copy of the sources: build, install, and, after what the README's test
# command does to a build folder (its install test, which installs from its
# own build into a temporary prefix), remove. /usr/local becomes a folder of
# the test's own. The build must make greet and its manual page without
# GoogleTest, and the removal must leave nothing of greet installed.
# usage: readme_install_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "$1"
    exit 1
}

# The sh blocks of the README's "Install from source" section, one file each.
awk -v out="$work/block" '
    /^## / { in_section = ($0 == "## Install from source") }
    in_section && /^```sh$/ { inside = 1; blocks++; next }
    /^```/ { inside = 0; next }
    in_section && inside { print > (out blocks) }' "$source_dir/README.md"
blocks=$(find "$work" -maxdepth 1 -name 'block*' | wc -l)
[ "$blocks" -eq 3 ] ||
    fail "the README's Install from source section has $blocks command blocks, not the 3 this test follows: build, install, remove"
prefix=$work/usr-local
sed -i "s|/usr/local|$prefix|g" "$work"/block*

# The files git knows of or would take, without any build already in the tree.
mkdir "$work/project"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$source_dir" && xargs -0 cp --parents -t "$work/project")
cd "$work/project"

bash -e "$work/block1" >"$work/build.log" 2>&1 || {
    tail -n 20 "$work/build.log"
    fail "the README's build failed"
}
greeting=$(tail -n 1 "$work/build.log")
[ "$greeting" = "Hi, Ada. Bye." ] || fail "the README's build ended with '$greeting', not the greeting"
grep -q '^BUILD_TESTING:BOOL=OFF$' build/release/CMakeCache.txt || fail "the README's build builds the tests"
! grep -q '^GTest_DIR:PATH=/' build/release/CMakeCache.txt || fail "the README's build looks for GoogleTest"

bash -e "$work/block2" >/dev/null
[ "$(echo Ada | "$prefix/bin/greet")" = "Hi, Ada. Bye." ] || fail "the installed greet does not greet"
gzip -t "$prefix/share/man/man1/greet.1.gz"
grep -q '^MIT License$' "$prefix/share/doc/greet/LICENSE"
grep -q '^Upstream-Name: musl$' "$prefix/share/doc/greet/musl-copyright"

# What the README's test command does to a build folder, in its own.
cmake --preset check >/dev/null
cmake --build --preset check --target greet greet_compressed_docs >/dev/null
"$source_dir/tests/install_test.sh" build/check musl

bash -e "$work/block3"
left=$(find "$prefix" -not -type d)
[ -z "$left" ] || fail "the README's removal left: $left"
[ ! -e "$prefix/share/doc/greet" ] || fail "the README's removal left share/doc/greet"
echo "the README's install, then the test command's install test, then the README's removal, left nothing"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The examples of what greet leaves for the next reader, run as the README
# and the manual page show them, with their output compared.
# usage: readme_examples_test.sh GREET
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ln -s "$(realpath "$1")" "$dir/greet"
PATH=$dir:$PATH
cd "$dir"

check() {
    if [ "$2" != "$3" ]; then
        printf '%s: expected\n%s\ngot\n%s\n' "$1" "$3" "$2"
        exit 1
    fi
}

check 'two greets on one pipe' "$(printf 'Ada\nBob\n' | { greet; greet; })" "$(printf 'Hi, Ada. Bye.\nHi, Bob. Bye.')"
check 'greet, then cat, on one pipe' "$(printf 'gamma delta\n' | { greet; cat; })" "$(printf 'Hi, gamma. Bye.\n delta')"
printf 'Ada Lovelace\nrest\n' > input
check 'greet, then cat, on one file' "$({ greet; cat; } < input)" "$(printf 'Hi, Ada. Bye.\n Lovelace\nrest')"

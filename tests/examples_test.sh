#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Runs the examples of the README (its console blocks) and of the manual
# page (its EXAMPLES section) as they are written there, and compares what
# each command prints with the lines shown under it. An example changed or
# added in either file is checked with no copy of it here. Each file must
# hold at least one example, and every command must exit with status 0: an
# example that shows a failure shows it in its output.
# usage: examples_test.sh GREET README MAN_PAGE
set -euo pipefail
greet=$(realpath "$1")
readme=$2
man_page=$3

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The examples call greet by name, as an installed greet is called.
ln -s "$greet" "$dir/greet"
export PATH=$dir:$PATH

# Each file as a transcript: "$ " starts a command, "@@ " a new example
# block, and any other line is output of the command before it.
readme_transcript() {
    awk '
        /^```console$/ { inside = 1; print "@@"; next }
        /^```/ { inside = 0; next }
        inside { print }' "$1"
}
man_page_transcript() {
    local rendered=$dir/man-page.txt
    if ! groff -man -Tutf8 -P-c -P-b -P-u "$1" >"$rendered"; then
        echo "groff failed on $1" >&2
        return 1
    fi
    # The section's sentences are indented by 7 columns and start a new
    # example; the examples under them by 14, and deeper indentation is the
    # output's own.
    sed -n '/^EXAMPLES$/,/^[A-Z]/p' "$rendered" | awk '
        /^              / { print substr($0, 15); next }
        /^       [^ ]/ { print "@@" }'
}

failures=0

# check_transcript FILE: runs the commands of the transcript on standard
# input, naming FILE in what it reports.
check_transcript() {
    local file=$1 examples=0 command='' expected='' line
    check() {
        if [ -z "$command" ]; then
            return
        fi
        examples=$((examples + 1))
        local actual status=0
        actual=$(cd "$dir" && bash -c "$command" 2>&1) || status=$?
        if [ "$status" -ne 0 ]; then
            printf '%s: $ %s\nexits with status %d, which the example does not show\n\n' "$file" "$command" "$status"
            failures=$((failures + 1))
        elif [ "$actual" != "$expected" ]; then
            printf '%s: $ %s\nexpected:\n%s\ngot:\n%s\n\n' "$file" "$command" "$expected" "$actual"
            failures=$((failures + 1))
        fi
        command=
    }
    while IFS= read -r line; do
        case $line in
        '@@') check ;;
        '$ '*)
            check
            command=${line#\$ }
            expected=
            ;;
        *) expected=${expected:+$expected$'\n'}$line ;;
        esac
    done
    check
    if [ "$examples" -eq 0 ]; then
        echo "$file: no examples found"
        failures=$((failures + 1))
    fi
    echo "$file: $examples example commands run"
}

check_transcript "$readme" < <(readme_transcript "$readme")
man_transcript=$dir/man-page.transcript
man_page_transcript "$man_page" >"$man_transcript"
check_transcript "$man_page" <"$man_transcript"

echo "$failures failed"
test "$failures" -eq 0

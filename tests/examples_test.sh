#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the examples of the README (its console blocks) and of the manual
# page (its EXAMPLES section) as they are written there, and compares what
# each command prints with the lines shown under it. An example changed or
# added in either file is checked with no copy of it here.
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

# Both files as transcripts: "@@ where" starts an example block, "$ " a
# command, any other line is output of the command before it.
readme_transcript() {
    awk -v file="$1" '
        /^```console$/ { inside = 1; print "@@ " file ":" NR; next }
        /^```/ { inside = 0; next }
        inside { print }' "$1"
}
man_page_transcript() {
    echo "@@ $1: EXAMPLES"
    # The section's lines are indented by 7 columns; deeper indentation is
    # the output's own.
    groff -man -Tutf8 -P-c -P-b -P-u "$1" | sed -n '/^EXAMPLES$/,/^[A-Z]/s/^       //p'
}

examples=0
failures=0
where=
command=
expected=
check() {
    if [ -z "$command" ]; then
        return
    fi
    examples=$((examples + 1))
    local actual
    actual=$(cd "$dir" && bash -c "$command" 2>&1) || true
    if [ "$actual" != "$expected" ]; then
        printf '%s: $ %s\nexpected:\n%s\ngot:\n%s\n\n' "$where" "$command" "$expected" "$actual"
        failures=$((failures + 1))
    fi
    command=
}

while IFS= read -r line; do
    case $line in
    '@@ '*)
        check
        where=${line#@@ }
        ;;
    '$ '*)
        check
        command=${line#\$ }
        expected=
        ;;
    *)
        expected=${expected:+$expected$'\n'}$line
        ;;
    esac
done < <(readme_transcript "$readme"; man_page_transcript "$man_page")
check

# A file whose examples could not be found would otherwise pass unseen.
if [ "$examples" -eq 0 ]; then
    echo "no examples found in $readme or $man_page"
    exit 1
fi
echo "$examples example commands run, $failures failed"
test "$failures" -eq 0

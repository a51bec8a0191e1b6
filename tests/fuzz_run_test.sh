#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# fuzz/run without AFL++ says which package to install and exits 2; a failed
# configure leaves no build folder behind, so the next run, with AFL++ in
# place, works and fuzzes both targets, greet and the name scanner.
# usage: fuzz_run_test.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the sources, so that the fuzzing build folder is the test's own.
copy=$work/source
mkdir -p "$copy"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$source_dir" && xargs -0 cp --parents -t "$copy")

# Every command on the usual path but AFL++'s.
tools=$work/tools
mkdir -p "$tools"
for directory in /usr/local/bin /usr/bin /usr/sbin; do
    for command in "$directory"/*; do
        name=$(basename "$command")
        case $name in
        afl-*) ;;
        *) [ -e "$tools/$name" ] || ln -s "$command" "$tools/$name" ;;
        esac
    done
done

status=0
PATH=$tools "$copy/fuzz/run" 1 >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -ne 2 ] || [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -q 'Debian package afl++' "$work/err"; then
    echo "without AFL++: status $status, standard error:"
    cat "$work/err"
    exit 1
fi
test ! -e "$copy/build/fuzz"

# A compiler that is there but does not work makes the configure fail.
broken=$work/broken
mkdir -p "$broken"
printf '#!/bin/sh\nexit 1\n' >"$broken/afl-clang-fast++"
chmod +x "$broken/afl-clang-fast++"
status=0
PATH=$broken:$tools "$copy/fuzz/run" 1 >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 0 ] || [ -e "$copy/build/fuzz" ]; then
    echo "with a broken compiler: status $status, build folder left: $(ls "$copy/build" 2>&1)"
    exit 1
fi

# With AFL++ installed, the next run builds and fuzzes both targets, where
# the toolchain's sanitizers run at all: Debian 12's clang 14
# AddressSanitizer fails its own check at start-up on 32-bit ARM, even for
# an empty program.
if command -v afl-clang-fast++ >/dev/null; then
    printf 'int main() { return 0; }\n' >"$work/empty.cpp"
    if ! afl-clang-fast++ -fsanitize=address,undefined -o "$work/empty" "$work/empty.cpp" >"$work/probe" 2>&1 ||
        ! "$work/empty" >>"$work/probe" 2>&1; then
        echo "skipped: the fuzzing build's sanitizers do not run on this machine; an empty program built with"
        echo "afl-clang-fast++ -fsanitize=address,undefined fails:"
        tail -n 5 "$work/probe"
        exit 77
    fi
    "$copy/fuzz/run" 2 | tee "$work/out"
    # The scanner is skipped, saying why, only where AFL++'s driver cannot
    # run with AddressSanitizer at all (fuzz/run probes it).
    for target in greet scanner; do
        if ! grep -q "^fuzz: $target: [1-9][0-9]* executions" "$work/out" &&
            { [ "$target" = greet ] || ! grep -q '^fuzz: scanner: skipped: ' "$work/out"; }; then
            # afl-fuzz's whole log outlives the test's folder, to be read.
            kept=$(mktemp -d /tmp/greet-fuzz-log-XXXXXX)
            cp "$copy"/build/fuzz/afl-fuzz-*.log "$kept" 2>/dev/null || true
            echo "the $target target did not run; afl-fuzz's logs are kept in $kept"
            exit 1
        fi
    done
fi

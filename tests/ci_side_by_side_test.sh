#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# CI's side-by-side workflows, run with a cmake and an nproc of the test's
# own: on 3 cores one at a time, every workflow preset but the README's two
# run, and a workflow that fails, or only warns, fails the run.
# usage: ci_side_by_side_test.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_cmake=$(command -v cmake)
mkdir "$work/bin"
# The presets listed by the real cmake; a workflow noted in "ran", failing
# where FAIL_WORKFLOW names it, and warning where WARN_WORKFLOW does.
cat >"$work/bin/cmake" <<FAKE
#!/bin/sh
if [ "\$1" = --workflow ] && [ "\$2" = --list-presets ]; then
    exec "$real_cmake" "\$@"
fi
echo "\$3" >>"$work/ran"
if [ "\$3" = "\${WARN_WORKFLOW:-}" ]; then
    echo "a.cpp:1: warning: made up"
fi
[ "\$3" != "\${FAIL_WORKFLOW:-}" ]
FAKE
printf '#!/bin/sh\necho 3\n' >"$work/bin/nproc"
chmod +x "$work/bin/cmake" "$work/bin/nproc"
status=0
fail() {
    echo "$1"
    status=1
}

run() {
    rm -f "$work/ran"
    PATH="$work/bin:$PATH" "$source_dir/.ci/side-by-side" >"$work/out" 2>&1
}

if ! run; then
    fail "failed with every workflow passing: $(cat "$work/out")"
fi
expected=$(cd "$source_dir" && "$real_cmake" --workflow --list-presets | sed -n 's/^  "\(.*\)"$/\1/p' |
    grep -v -x -e release -e check)
if [ "$(cat "$work/ran")" != "$expected" ]; then
    fail "ran $(tr '\n' ' ' <"$work/ran"), not every workflow but release and check: $(echo "$expected" | tr '\n' ' ')"
fi
if grep 'took' "$work/out" | grep -v -q '(1 at once)'; then
    fail "ran more than one at a time on 3 cores: $(grep took "$work/out")"
fi

last=$(echo "$expected" | tail -n 1)
if FAIL_WORKFLOW=$last run; then
    fail "passed with $last failing"
elif ! grep -q "preset $last failed" "$work/out"; then
    fail "did not say that $last failed: $(cat "$work/out")"
fi
if WARN_WORKFLOW=$last run; then
    fail "passed with $last warning"
fi
exit "$status"

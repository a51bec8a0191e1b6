#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# CI's side-by-side workflows, run with a cmake and an nproc of the test's
# own: on 3 cores one at a time, every workflow preset but the README's two
# run, as many at once as the cores and the memory allow (counted), and a
# workflow that fails, or only warns, fails the run.
# usage: ci_side_by_side_test.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT # the held workflows below end once it is gone
trap 'exit 1' HUP INT TERM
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

# How many workflows run at once, counted rather than read from the log: a
# workflow of the fake cmake below holds its slot until the test releases
# it, and the test releases the ones running only once the script waits
# for one to end (in do_wait, each of its children a workflow whose fake
# cmake holds), having started all it allows. Prints the most seen.
cat >"$work/bin/held-cmake" <<FAKE
#!/bin/sh
if [ "\$1" = --workflow ] && [ "\$2" = --list-presets ]; then
    exec "$real_cmake" "\$@"
fi
mkdir "$work/running/\$3"
# Released, or the test gone: a fake never outlives it.
until [ -e "$work/released/\$3" ] || [ -e "$work/released/all" ] || [ ! -d "$work/released" ]; do
    sleep 0.01
done
rmdir "$work/running/\$3"
FAKE
chmod +x "$work/bin/held-cmake"
most_at_once() {
    rm -rf "$work/running" "$work/released" "$work/held-bin"
    mkdir "$work/running" "$work/released" "$work/held-bin"
    cp "$work/bin/held-cmake" "$work/held-bin/cmake"
    printf '#!/bin/sh\necho %s\n' "$1" >"$work/held-bin/nproc"
    printf 'MemAvailable: %s kB\n' "$(($2 * 1048576))" >"$work/meminfo"
    chmod +x "$work/held-bin/nproc"
    PATH="$work/held-bin:$PATH" GREET_CI_MEMINFO="$work/meminfo" "$source_dir/.ci/side-by-side" >"$work/held-out" 2>&1 &
    script=$!
    most=0
    deadline=$(($(date +%s) + 120))
    while kill -0 "$script" 2>/dev/null; do
        running=$(find "$work/running" -mindepth 1 -maxdepth 1 | wc -l)
        children=$(ps -o pid= --ppid "$script" | wc -l)
        if [ "$(cat "/proc/$script/wchan" 2>/dev/null)" = do_wait ] && [ "$running" -gt 0 ] &&
            [ "$children" -eq "$running" ]; then
            [ "$running" -gt "$most" ] && most=$running
            released=""
            for held in "$work/running"/*; do
                touch "$work/released/${held##*/}"
                released="$released $held"
            done
            # Until the released ones are gone, so that none is counted twice.
            for held in $released; do
                while [ -e "$held" ] && [ "$(date +%s)" -lt "$deadline" ]; do
                    sleep 0.01
                done
            done
        fi
        if [ "$(date +%s)" -ge "$deadline" ]; then
            echo "timed out with $running running: $(cat "$work/held-out")" >&2
            kill "$script"
            break
        fi
        sleep 0.01
    done
    # Whatever happened, no workflow is left holding.
    touch "$work/released/all"
    wait "$script" || true
    echo "$most"
}
for cores_memory_expected in "6 64 2" "3 64 1" "15 64 5" "15 16 4" "15 4 1"; do
    cores=${cores_memory_expected%% *}
    memory_expected=${cores_memory_expected#* }
    memory=${memory_expected%% *}
    want=${memory_expected#* }
    seen=$(most_at_once "$cores" "$memory")
    if [ "$seen" != "$want" ]; then
        fail "on $cores cores with $memory GiB free ran $seen at once, not $want"
    fi
done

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

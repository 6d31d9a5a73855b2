#!/usr/bin/env bash
# Runs the tests of the normal, ThreadSanitizer, AddressSanitizer and RealtimeSanitizer builds
# (and of the Windows module, where it is built) on a machine kept busy, so that a test whose
# assertion leans on how the scheduler shares the CPUs fails here rather than on a
# contributor's machine. ./scripts/test.sh makes the builds first.
#
# Each round runs every build's tests beside twice as many busy loops as the CPUs this command
# may use, on those same CPUs. Then every build's tests run once more with everything, the
# tests and two busy loops, pinned to one CPU. Every busy loop is bounded by timeout and
# stopped when the command ends. To leave the rest of a machine free, give it fewer CPUs:
#
#     ./scripts/test-under-load.sh 10                   ten rounds on every CPU, then pinned
#     taskset -c 0-3 ./scripts/test-under-load.sh 10    the same on four CPUs
#     ./scripts/test-under-load.sh 1 build-tsan         one build's tests only
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-1}
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS [BUILD-FOLDER...]]" >&2; exit 2; }
shift || true

builds=("$@")
if [[ ${#builds[@]} -eq 0 ]]; then
    for build in build build-tsan build-asan build-rtsan build-windows; do
        [[ -f "$build/CTestTestfile.cmake" ]] && builds+=("$build")
    done
fi
[[ ${#builds[@]} -gt 0 ]] || { echo "test-under-load: no builds here; run ./scripts/test.sh first" >&2; exit 1; }
for build in "${builds[@]}"; do
    [[ -f "$build/CTestTestfile.cmake" ]] || { echo "test-under-load: $build holds no build with tests" >&2; exit 1; }
done

# The log of every failed run is kept in a folder of its own, which goes when none failed.
logs=$(mktemp -d "${TMPDIR:-/tmp}/test-under-load.XXXXXX")
passed=0 failed=0 failures=() hogs=()
stopHogs() {
    [[ ${#hogs[@]} -eq 0 ]] || kill "${hogs[@]}" 2> /dev/null || true
    wait 2> /dev/null || true
    hogs=()
}
trap 'stopHogs; [[ $failed -gt 0 ]] || rm -rf "$logs"' EXIT

# Busy loops that end by themselves after four hours, should this command be killed outright.
startHogs() {
    local count=$1 pin=$2
    for _ in $(seq "$count"); do
        taskset -c "$pin" timeout 4h sh -c 'while :; do :; done' &
        hogs+=($!)
    done
}

cpus=$(nproc)
allowed=$(taskset -pc $$ | sed 's/.*: //')
firstCpu=$(sed 's/[,-].*//' <<< "$allowed")

# One build's tests; its log is kept where it failed.
runTests() {
    local label=$1
    shift
    local log="$logs/run.log"
    local began=$SECONDS
    if "$@" > "$log" 2>&1; then
        passed=$((passed + 1))
        echo "test-under-load: $label: passed in $((SECONDS - began)) s"
    else
        failed=$((failed + 1))
        failures+=("$label")
        mv "$log" "$logs/failed-$failed.log"
        echo "test-under-load: $label: FAILED in $((SECONDS - began)) s (log: $logs/failed-$failed.log)"
        grep -E '^\s*[0-9]+ - |\*\*\*' "$logs/failed-$failed.log" | head -n 20 || true
    fi
}

echo "test-under-load: $rounds rounds on CPUs $allowed beside $((2 * cpus)) busy loops, then on CPU $firstCpu beside 2"
startHogs $((2 * cpus)) "$allowed"
for round in $(seq "$rounds"); do
    for build in "${builds[@]}"; do
        runTests "round $round, $build" ./scripts/stage-tests.sh "$build" -j "$cpus"
    done
done
stopHogs

startHogs 2 "$firstCpu"
for build in "${builds[@]}"; do
    runTests "pinned to CPU $firstCpu, $build" taskset -c "$firstCpu" ./scripts/stage-tests.sh "$build"
done
stopHogs

echo "test-under-load: $passed runs passed, $failed failed"
[[ $failed -eq 0 ]] || { printf 'test-under-load: failed: %s\n' "${failures[@]}"; exit 1; }

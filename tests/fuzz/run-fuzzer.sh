#!/usr/bin/env bash
# Runs a libFuzzer harness for a bounded time, starting from the committed seeds, in a
# working corpus of its own so that the repository is left unchanged. Any crash, sanitizer
# report or failed check ends the run with an error. Longer runs: pass more seconds.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=${3:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

output=$("$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" "$seeds" 2>&1) || {
    echo "$output" | tail -n 60
    echo "FAIL: $(basename "$fuzzer") found a fault; the input that caused it is above"
    exit 1
}
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' <<< "$output" | grep -o '[0-9]*$' || echo "?")
echo "PASS: $(basename "$fuzzer"): $runs runs in ${seconds} s, no fault"
echo "RELIABILITY: fuzzing: $(basename "$fuzzer"), $runs runs in ${seconds} s under ASan and UBSan"

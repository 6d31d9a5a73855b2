#!/usr/bin/env bash
# Runs a libFuzzer harness for a bounded time, starting from the committed seeds (and the
# dictionary beside them, if there is one), in a working corpus of its own so that the
# repository is left unchanged. A crash, sanitizer report, hang or failed check ends the run
# with an error, and the input that caused it is kept in a folder beside the fuzzer, whose
# path is printed. Longer runs: pass more seconds. The inputs of a run that passed (the seeds
# and what it found) are kept in a folder beside the fuzzer, <fuzzer>-corpus, which each run
# makes anew.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=${3:-60}
name=$(basename "$fuzzer")
work=$(mktemp -d) scratch=$(mktemp -d)
trap 'rm -rf "$work" "$scratch"' EXIT

# A fuzzer's own files (the input fuzzer's) go where this run removes them.
export TMPDIR="$scratch"

# Headless on purpose, also when run alone: with DISPLAY unset the framework would connect to
# whatever X server answers at ":0", and the surface fuzzer's editors would die with it.
export DISPLAY=no-display

crashes="$(dirname "$fuzzer")/$name-crashes"
mkdir -p "$crashes"
# Every sanitizer report is a fault: UBSan, which goes on by default, stops the run as well.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -artifact_prefix="$crashes/")
[[ -f "$seeds.dict" ]] && options+=(-dict="$seeds.dict")
# Leaks of the libraries beneath a fuzzer, each named with its reason, beside its seeds.
[[ -f "$seeds.leaks" ]] && export LSAN_OPTIONS="suppressions=$seeds.leaks${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

if ! output=$("$fuzzer" "${options[@]}" "$work" "$seeds" 2>&1); then
    echo "$output" | tail -n 60
    input=$(grep -o 'Test unit written to .*' <<< "$output" | tail -n 1 | sed 's/^Test unit written to //')
    echo "FAIL: $name found a fault; its input is kept at ${input:-(libFuzzer wrote none; see above)}"
    exit 1
fi

runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' <<< "$output" | grep -o '[0-9]*$') \
    || { echo "FAIL: $name printed no count of its runs"; exit 1; }
kept="$(dirname "$fuzzer")/$name-corpus"
rm -rf "$kept.new"
mkdir "$kept.new"
cp "$seeds"/* "$work"/* "$kept.new"/ 2> /dev/null || cp "$seeds"/* "$kept.new"/
rm -rf "$kept"
mv "$kept.new" "$kept"

echo "PASS: $name: $runs runs in $seconds s"
echo "RELIABILITY: fuzzing: $name, $runs runs in $seconds s under ASan and UBSan"

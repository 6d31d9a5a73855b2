#!/usr/bin/env bash
# Prints what this test run put the code through, counted from the CTest logs of the builds
# it names: tests passed and failed, sanitizer reports, fuzzer faults, what a host's own
# faults made a test do again, and the figures that the tests themselves print. Fails when a build has no log from this run, or when anything
# it counts went wrong.
#     reliability-summary.sh <file made when the run began> <build folder>...
set -euo pipefail
cd "$(dirname "$0")/.."
runStart=$1
shift

totalPassed=0 totalFailed=0 totalReports=0 totalFuzzFaults=0
echo
echo "Reliability summary, counted from this run's logs"

for folder in "$@"; do
    log="$folder/Testing/Temporary/LastTest.log"

    if [[ ! -f "$log" || ! "$log" -nt "$runStart" ]]; then
        echo "reliability summary: $folder has no test log from this run" >&2
        exit 1
    fi

    passed=$(grep -c '^Test Passed\.' "$log" || true)
    failed=$(grep -c '^Test Failed\.' "$log" || true)
    reports=$(grep -cE 'SUMMARY: [A-Za-z]+Sanitizer|^==[0-9]+==(ERROR|WARNING): [A-Za-z]+Sanitizer|Leaked objects detected' "$log" || true)
    fuzzFaults=$(grep -c 'ERROR: libFuzzer' "$log" || true)
    retries=$(grep -c '^RETRY: ' "$log" || true)

    if [[ $((passed + failed)) -eq 0 ]]; then
        echo "reliability summary: the log of $folder shows no test at all" >&2
        exit 1
    fi

    echo "  [$folder] $passed tests passed, $failed failed; $reports sanitizer reports; $fuzzFaults fuzzer faults; $retries retries after a host's own fault"
    { grep -h '^RETRY: ' "$log" || true; } | sed "s|^RETRY: |    retried: |"
    { grep -h '^RELIABILITY: ' "$log" || true; } | sed "s|^RELIABILITY: |    |" | sort -u

    totalPassed=$((totalPassed + passed)) totalFailed=$((totalFailed + failed))
    totalReports=$((totalReports + reports)) totalFuzzFaults=$((totalFuzzFaults + fuzzFaults))
done

echo "  in all: $totalPassed tests passed, $totalFailed failed; $totalReports sanitizer reports; $totalFuzzFaults fuzzer faults"
[[ $totalFailed -eq 0 && $totalReports -eq 0 && $totalFuzzFaults -eq 0 ]]

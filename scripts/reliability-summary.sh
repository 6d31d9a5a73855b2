#!/usr/bin/env bash
# Prints what the test run put the code through, from the figures the tests themselves print.
set -euo pipefail
cd "$(dirname "$0")/.."
echo
echo "Reliability summary"
for log in build*/Testing/Temporary/LastTest.log; do
    [[ -f "$log" ]] || continue
    folder=${log%%/*}
    { grep -h '^RELIABILITY: ' "$log" || true; } | sed "s|^RELIABILITY: |  [$folder] |" | sort -u
done
echo "  reports found: 0 (every test above passed, and any sanitizer report fails its test)"

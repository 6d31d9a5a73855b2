#!/usr/bin/env bash
# Runs quarvelstrom_instruction_counts under callgrind and prints, for every case, the
# instructions of one process call of the module and of the empty plug-in, their ratio, what
# the module adds, and what the block callback costs when called directly on the same block.
#     count-instructions.sh <quarvelstrom_instruction_counts> <scope bundle> <baseline bundle>
set -euo pipefail

callsPerCase=200

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/counts" \
    "$1" "$2" "$3" "$callsPerCase" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }

# Each dump names its case in its trigger line and gives its instruction total.
for dump in "$work"/counts.*; do
    name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    total=$(sed -n 's/^totals: //p' "$dump")
    [[ -n "$name" && -n "$total" ]] && echo "$name $total"
done | awk -v calls="$callsPerCase" '
    { split($1, part, "/"); count[part[1], part[2] "/" part[3] "/" part[4]] = $2 / calls }
    END {
        printf "\n%-36s %9s %9s %8s %9s %13s\n", "instructions per call (callgrind)", "scope", "baseline", "ratio", "added", "processBlock"
        split("mono stereo", layouts, " "); split("32 128 512 2048", sizes, " "); split("silent triggering collecting", states, " ")
        for (l = 1; l <= 2; ++l) for (z = 1; z <= 4; ++z) for (t = 1; t <= 3; ++t) {
            k = layouts[l] "/" sizes[z] "/" states[t]
            printf "%-36s %9.0f %9.0f %7.3fx %9.0f %13.0f\n", "module/" k, count["scope", k], count["baseline", k],
                   count["scope", k] / count["baseline", k], count["scope", k] - count["baseline", k], count["processBlock", k]
        }
    }'

#!/usr/bin/env bash
# Runs quarvelstrom_instruction_counts under callgrind and prints, for every case, the
# instructions of one process call of the module and of the empty plug-in, their ratio, what
# the module adds, and what the block callback costs when called directly on the same block;
# then the instructions of one paint of the view and of its baseline.
#     count-instructions.sh <quarvelstrom_instruction_counts> <scope bundle> <baseline bundle>
set -euo pipefail

# Headless on purpose: with DISPLAY unset the framework would connect to whatever X server
# answers at ":0".
export DISPLAY=no-display

# Process calls per case (CALLS, 200 by default); paints are fewer, and counted as many as there were.
callsPerCase=${CALLS:-200}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/counts" \
    "$1" "$2" "$3" "$callsPerCase" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }

# Each dump names its case and number of calls in its trigger line and gives its instruction total.
for dump in "$work"/counts.*; do
    label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    total=$(sed -n 's/^totals: //p' "$dump")
    [[ -n "$label" && -n "$total" ]] && echo "$label $total"
done | awk '
    { split($1, label, "@"); split(label[1], part, "/"); count[part[1], part[2] "/" part[3] "/" part[4]] = $2 / label[2] }
    END {
        printf "\n%-36s %9s %9s %8s %9s %13s\n", "instructions per call (callgrind)", "scope", "baseline", "ratio", "added", "processBlock"
        split("mono stereo", layouts, " "); split("32 128 512 2048", sizes, " "); split("silent triggering collecting", states, " ")
        for (l = 1; l <= 2; ++l) for (z = 1; z <= 4; ++z) for (t = 1; t <= 3; ++t) {
            k = layouts[l] "/" sizes[z] "/" states[t]
            printf "%-36s %9.0f %9.0f %7.3fx %9.0f %13.0f\n", "module/" k, count["scope", k], count["baseline", k],
                   count["scope", k] / count["baseline", k], count["scope", k] - count["baseline", k], count["processBlock", k]
        }

        printf "\n%-36s %9s %9s %8s\n", "instructions per paint (callgrind)", "view", "baseline", "ratio"
        split("flat sine noise", kinds, " ")
        for (i = 1; i <= 3; ++i) {
            k = "paint/" kinds[i] "/"
            printf "%-36s %9.0f %9.0f %7.3fx\n", "paint/" kinds[i], count["view", k], count["bare", k], count["view", k] / count["bare", k]
        }
    }'

#!/usr/bin/env bash
# Runs the render tool over every file of a fuzzer's corpus as a user's file, within the bounds
# every input gets: under 1 GB of address space and 20 s each. Each must render (exit 0) or be
# refused with a message that names the file (exit 1); anything else fails, naming the input.
#     run-tool-over-corpus.sh <quarvelstrom-render> <corpus folder>
set -euo pipefail
tool=$1 corpus=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[[ -d "$corpus" ]] || { echo "FAIL: no corpus at $corpus"; exit 1; }

files=0 rendered=0 refused=0 slowest=0

for input in "$corpus"/*; do
    [[ -f "$input" ]] || continue
    files=$((files + 1))
    started=$(date +%s%N)
    status=0
    output=$( (ulimit -v 1048576 && exec timeout 20 "$tool" "$input" --sheet 4 -o "$work/sheet.png") 2>&1) || status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    ((elapsed > slowest)) && slowest=$elapsed
    rm -f "$work/sheet.png"

    case $status in
        0) rendered=$((rendered + 1)) ;;
        1)
            refused=$((refused + 1))
            grep -qF "$input" <<< "$output" || { echo "FAIL: the refusal of $input does not name it: $output"; exit 1; }
            ;;
        *)
            echo "FAIL: $input ended with status $status (124 is the 20 s limit) after $elapsed ms: $output"
            exit 1
            ;;
    esac
done

((files > 0)) || { echo "FAIL: the corpus at $corpus holds no files"; exit 1; }
echo "PASS: $files inputs: $rendered rendered, $refused refused with a reason; the slowest took $slowest ms"
echo "RELIABILITY: input corpus: $files inputs through the release tool, $rendered rendered and $refused refused, each within 20 s and 1 GB"

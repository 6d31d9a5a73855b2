#!/usr/bin/env bash
# Builds and runs the benchmarks, on a private X display so that the open-editor figure can
# be taken too, then counts the module's instructions per process call under callgrind, then
# times the render tool on long inputs, and its films beside FFmpeg's waveform filter's. Not
# part of the test command: figures are printed, never asserted. --short runs every stage
# once, briefly, on a build made already (the normal build's tests run it so, to prove the
# command reaches its end); its figures mean nothing.
#     ./scripts/bench.sh [benchmark options]     every figure, about fifteen minutes on a built tree
#     ./scripts/bench.sh --short [BUILD-FOLDER]  every stage briefly, on build/ or the folder given
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
if [[ "${1:-}" == "--short" ]]; then
    build=$(realpath "${2:-build}")
    benchmarkOptions=(--benchmark_filter="/32/|/flat|instantiate" --benchmark_repetitions=1 --render_seconds=2)
    editorOptions=(--seconds=1)
    export CALLS=2 ROUNDS=1 LENGTHS=1 SECONDS_PER_LENGTH=10
else
    cmake -S . -B build -G Ninja > /dev/null
    cmake --build build
    benchmarkOptions=(--benchmark_repetitions=7 --benchmark_enable_random_interleaving=true "$@")
    editorOptions=()
fi

tests/support/run-with-display.sh "$build/bench/quarvelstrom_bench" "${benchmarkOptions[@]}"
# The editor's CPU share in a real host; QUARVELSTROM_COMPARE_BUNDLE names another build of the
# module to measure beside this one (an earlier commit's, say).
tests/support/run-with-display.sh "$build/bench/quarvelstrom_editor_load" "${editorOptions[@]}" \
    ${QUARVELSTROM_COMPARE_BUNDLE:+"$QUARVELSTROM_COMPARE_BUNDLE"} "$build/source/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3"
bench/count-instructions.sh "$build/bench/quarvelstrom_instruction_counts" \
    "$build/source/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3" \
    "$build/bench/baseline/QuarvelstromBaseline_artefacts/Release/VST3/QuarvelstromBaseline.vst3"
# The render tool's speed on long inputs: --all and --video, per tick, and the workers' speed-up.
bench/render-speed.sh "$build/tools/render/quarvelstrom-render"
# A film's time and memory beside FFmpeg's own waveform filter's.
bench/film-beside-ffmpeg.sh "$build/tools/render/quarvelstrom-render"
echo "bench: every stage ran to its end"

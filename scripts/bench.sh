#!/usr/bin/env bash
# Builds and runs the benchmarks, on a private X display so that the open-editor figure can
# be taken too, then counts the module's instructions per process call under callgrind.
# Not part of the test command: figures are printed, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja > /dev/null
cmake --build build
tests/support/run-with-display.sh build/bench/quarvelstrom_bench \
    --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true "$@"
# The editor's CPU share in a real host; QUARVELSTROM_COMPARE_BUNDLE names another build of the
# module to measure beside this one (an earlier commit's, say).
tests/support/run-with-display.sh "$PWD/build/bench/quarvelstrom_editor_load" \
    ${QUARVELSTROM_COMPARE_BUNDLE:+"$QUARVELSTROM_COMPARE_BUNDLE"} "$PWD/build/source/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3"
bench/count-instructions.sh build/bench/quarvelstrom_instruction_counts \
    build/source/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3 \
    build/bench/baseline/QuarvelstromBaseline_artefacts/Release/VST3/QuarvelstromBaseline.vst3
# The render tool's speed on long inputs: --all and --video, per tick, and the workers' speed-up.
bench/render-speed.sh build/tools/render/quarvelstrom-render

#!/usr/bin/env bash
# Builds and runs the benchmarks, on a private X display so that the open-editor figure can
# be taken too, then counts the module's instructions per process call under callgrind.
# Not part of the test command: figures are printed, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja > /dev/null
cmake --build build
tests/support/run-with-display.sh build/bench/quarvelstrom_bench "$@"
bench/count-instructions.sh build/bench/quarvelstrom_instruction_counts \
    build/packaging/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3 \
    build/bench/baseline/QuarvelstromBaseline_artefacts/Release/VST3/QuarvelstromBaseline.vst3

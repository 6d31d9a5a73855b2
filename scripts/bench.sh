#!/usr/bin/env bash
# Builds and runs the benchmarks, on a private X display so that the open-editor figure can
# be taken too. Not part of the test command: figures are printed, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja > /dev/null
cmake --build build
exec tests/support/run-with-display.sh build/bench/quarvelstrom_bench "$@"

#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the concurrent code
# again under ThreadSanitizer, in a build directory of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DQUARVELSTROM_SANITIZER=thread
cmake --build build-tsan --target capture_tests
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1" \
    ctest --test-dir build-tsan --no-tests=error --output-on-failure -j "$jobs" -L capture

#!/usr/bin/env bash
# Runs the tests of one of the test command's builds as the test command runs them: the labels
# that build is for, with its sanitizer's options. More arguments go to ctest.
#     ./scripts/stage-tests.sh build-tsan -j 4
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: $0 BUILD-FOLDER [ctest arguments]}
shift
ctest=(ctest --test-dir "$build" --no-tests=error --output-on-failure)

case "$(basename "$build")" in
    build | build-windows) ;;
    build-tsan)
        export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1"
        ctest+=(-L "capture|plugin")
        ;;
    build-asan)
        export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
        ctest+=(-L "capture|plugin")
        ;;
    build-rtsan) ctest+=(-L realtime) ;;
    build-fuzz) ctest+=(-L fuzz) ;;
    build-release) ctest+=(-L install) ;;
    *)
        echo "stage-tests: $build is none of the test command's builds" >&2
        exit 2
        ;;
esac

exec "${ctest[@]}" "$@"

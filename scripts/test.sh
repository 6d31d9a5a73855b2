#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the concurrent and
# framework-driven code again under ThreadSanitizer, and under AddressSanitizer with
# UndefinedBehaviorSanitizer in a debug build, where JUCE's own leak detector is on too,
# the block callback under clang's RealtimeSanitizer, and libFuzzer harnesses for a
# bounded time (FUZZ_SECONDS, 60 by default, each). Then the release of the commit checked
# out, built twice and compared, and installed in a bare Debian, and the Windows module,
# cross-built and run under Wine. Each of these builds has a build directory of its own. A
# summary of what was tried comes last.
#
#     ./scripts/test.sh            everything, as CI runs it
#     ./scripts/test.sh --quick    only the normal build and its tests: the inner loop while developing
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
    --quick) quick=true ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

# The wall time of each stage, as it ends and again at the end.
stageStart=$SECONDS runBegan=$SECONDS stageTimes=()
endStage() {
    stageTimes+=("$1: $((SECONDS - stageStart)) s")
    echo "test.sh: $1 took $((SECONDS - stageStart)) s"
    stageStart=$SECONDS
}
printStageTimes() {
    echo
    echo "Wall time of each stage, this run"
    printf '  %s\n' "${stageTimes[@]}"
    echo "  in all: $((SECONDS - runBegan)) s"
}

./scripts/setup.sh test
endStage "set-up"

# The summary at the end counts only logs written after this moment.
runStart=$(mktemp)

# What runs beside the stages stops with the run: the release's build as a whole process group.
packaging="" installing=""
cleanup() {
    if [[ -n "$packaging" ]]; then kill -- -"$packaging" 2> /dev/null || true; fi
    if [[ -n "$installing" ]]; then kill "$installing" 2> /dev/null || true; fi
    rm -f "$runStart"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

jobs=$(nproc)
sanitizedTests=(capture_tests plugin_tests)

# Every test run has strange X servers come and go at ":0" beside it, and fails if any test
# reaches one: a test stays headless or starts a display of its own.
beside=tests/support/run-beside-display-zero.sh

# The release, made from the commit checked out as ./scripts/package.sh makes it (a release is
# what a commit holds, so a tree with changes no commit has has none). Its first build needs
# nothing the stages build, so it starts now, at the lowest priority: it takes only the time
# the stages before its own leave idle (their waits, the ends of their builds, the fuzzers'
# last round), and its stage waits for the rest.
changes=$(git status --porcelain --untracked-files=all)
if [[ -z "$changes" ]] && ! $quick; then
    mkdir -p build-release
    set -m
    nice -n 19 ./scripts/package.sh build-release/dist > build-release/package.log 2>&1 &
    packaging=$! packagingBegan=$(date +%s)
    set +m
fi

cmake -S . -B build -G Ninja -DQUARVELSTROM_TESTS=ON
cmake --build build
"$beside" ./scripts/stage-tests.sh build -j "$jobs"
endStage "normal build and tests"

if $quick; then
    printStageTimes
    ./scripts/reliability-summary.sh "$runStart" build
    exit 0
fi

cmake -S . -B build-tsan -G Ninja -DQUARVELSTROM_SANITIZER=thread
cmake --build build-tsan --target "${sanitizedTests[@]}"
"$beside" ./scripts/stage-tests.sh build-tsan -j "$jobs"
endStage "ThreadSanitizer build and tests"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARVELSTROM_SANITIZER=address,undefined
cmake --build build-asan --target "${sanitizedTests[@]}"
"$beside" ./scripts/stage-tests.sh build-asan -j "$jobs"
endStage "AddressSanitizer build and tests"

CC=clang-22 CXX=clang++-22 cmake -S . -B build-rtsan -G Ninja -DQUARVELSTROM_SANITIZER=realtime
cmake --build build-rtsan --target realtime_tests
"$beside" ./scripts/stage-tests.sh build-rtsan
endStage "RealtimeSanitizer build and tests"

# The release build's render tool reads what the input fuzzer found, as a user's files.
CC=clang-22 CXX=clang++-22 cmake -S . -B build-fuzz -G Ninja -DQUARVELSTROM_SANITIZER=fuzzer-no-link,address,undefined \
    -DfuzzSeconds="${FUZZ_SECONDS:-60}" -DQUARVELSTROM_RELEASE_TOOL="$PWD/build/tools/render/quarvelstrom-render"
cmake --build build-fuzz --target blocks_fuzzer state_fuzzer surface_fuzzer input_fuzzer stream_fuzzer
"$beside" ./scripts/stage-tests.sh build-fuzz -j "$jobs"
endStage "fuzzers"

# The release, built again in a clone elsewhere and compared byte for byte, then installed
# where nothing was built. Installing needs Debian's archive, so this stage runs outside the
# network-less check of :0; everything in it runs in a bare Debian of its own, or under Wine,
# headless.
builds=(build build-tsan build-asan build-rtsan build-fuzz)
windows=()
if [[ -n "$packaging" ]]; then
    packaged=0
    wait "$packaging" || packaged=$?
    packaging=""
    cat build-release/package.log
    [[ $packaged -eq 0 ]] || { echo "test.sh: the release could not be made (above)"; exit 1; }
    echo "test.sh: the release was made beside the stages in $(($(stat -c %Y build-release/package.log) - packagingBegan)) s;" \
        "this stage waited $((SECONDS - stageStart)) s for it"
    cmake -S . -B build-release -G Ninja -DQUARVELSTROM_RELEASE_DIST="$PWD/build-release/dist"
    cmake --build build-release --target installed_host_tests

    # The bare Debian's install waits mostly on the archive and the disk: it runs while the
    # second build proves the release reproducible.
    ./scripts/stage-tests.sh build-release > build-release/installed-tests.log 2>&1 &
    installing=$!
    reproducible=0
    ./scripts/check-reproducible.sh build-release/dist || reproducible=$?
    installed=0
    wait "$installing" || installed=$?
    installing=""
    cat build-release/installed-tests.log
    [[ $reproducible -eq 0 && $installed -eq 0 ]] || exit 1
    builds+=(build-release)
    windows=(released build-release/dist)
    endStage "release: built twice, compared, installed"
else
    echo "test.sh: the release stage is skipped: a release is what a commit holds, and the tree has changes:"
    echo "$changes"
fi

# The Windows module, cross-built with MinGW (the release's, where there is one): its file
# checked, then loaded under Wine; and the release's zip, unpacked where Windows hosts look.
./scripts/build-windows.sh build-windows "${windows[@]}"
"$beside" ./scripts/stage-tests.sh build-windows -j "$jobs"
endStage "Windows module"
builds+=(build-windows)

printStageTimes

./scripts/reliability-summary.sh "$runStart" "${builds[@]}"

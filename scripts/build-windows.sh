#!/usr/bin/env bash
# Cross-builds the Windows module, Quarvelstrom.vst3 in the standard bundle, and the
# Windows host that tests it, into build-windows/ (or the folder given), with Debian's
# mingw-w64. Installs what it needs first. Debian's framework leaves out the image
# libraries it would otherwise compile in, so libpng and libjpeg-turbo are built for
# Windows once, as static libraries, from Debian's own source packages.
#     build-windows.sh [FOLDER]                  the module and its tests
#     build-windows.sh FOLDER module [SETTINGS]  the module alone, for a release, with CMake's settings
#     build-windows.sh FOLDER released DIST      the tests alone, of the module in the release in DIST
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${1:-build-windows}")
shift $(($# > 0 ? 1 : 0))

# A release's module needs no test packages; a released module needs no image libraries.
deps="$build/deps"
case "${1:-}" in
    module)
        shift
        ./scripts/setup.sh windows
        only=(-DQUARVELSTROM_TESTS=OFF "$@") targets=(--target Quarvelstrom_VST3)
        ;;
    released)
        ./scripts/setup.sh test
        only=(-DQUARVELSTROM_RELEASE_DIST="$(realpath "${2:?usage: $0 FOLDER released DIST}")") targets=()
        deps=""
        ;;
    "")
        ./scripts/setup.sh test
        only=(-DQUARVELSTROM_RELEASE_DIST=) targets=()
        ;;
    *)
        echo "usage: $0 [FOLDER [module [CMAKE-SETTINGS] | released DIST]]" >&2
        exit 2
        ;;
esac
toolchain="$PWD/packaging/windows/mingw-w64-x86_64.cmake"

buildDependencies()
{
    echo "build-windows: building libpng and libjpeg-turbo for Windows from Debian's sources"
    rm -rf "$deps"
    mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/src"

    # A private apt state in the build folder: the machine's own sources stay untouched.
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
        > "$deps/apt/sources.list"
    local apt=(apt-get -q
               -o "Dir::Etc::SourceList=$deps/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
               -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache"
               -o Debug::NoLocking=1 -o "APT::Sandbox::User=$(id -un)")
    "${apt[@]}" update > "$deps/apt.log"
    (cd "$deps/src" && "${apt[@]}" source libpng1.6 libjpeg-turbo >> "$deps/apt.log" 2>&1)

    local common=(-G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_INSTALL_PREFIX="$deps/prefix")

    cmake -S "$(echo "$deps"/src/libpng1.6-*/)" -B "$deps/libpng" "${common[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include > "$deps/libpng.log"
    cmake --build "$deps/libpng" >> "$deps/libpng.log"
    cmake --install "$deps/libpng" >> "$deps/libpng.log"

    local jpegSource
    jpegSource=$(echo "$deps"/src/libjpeg-turbo-*/)
    cmake -S "$jpegSource" -B "$deps/libjpeg" "${common[@]}" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF > "$deps/libjpeg.log"
    cmake --build "$deps/libjpeg" --target jpeg-static >> "$deps/libjpeg.log"

    # Only the library and its headers; the framework's loader also reads jpegint.h. The
    # framework includes the headers inside a namespace of its own after windows.h, whose
    # typedef of boolean would otherwise keep jconfig.h from declaring it in that namespace.
    install -D -m 644 "$deps/libjpeg/libjpeg.a" "$deps/prefix/lib/libjpeg.a"
    install -m 644 "$jpegSource"/{jpeglib.h,jmorecfg.h,jerror.h,jpegint.h} "$deps/prefix/include/"
    sed 's|^#ifndef __RPCNDR_H__ .*$|#if 1 /* always: see scripts/build-windows.sh */|' \
        "$deps/libjpeg/jconfig.h" > "$deps/prefix/include/jconfig.h"
    grep -q "^#if 1 /\* always" "$deps/prefix/include/jconfig.h"

    touch "$deps/prefix/.complete"
}

if [[ -n "$deps" ]]; then
    [[ -f "$deps/prefix/.complete" ]] || buildDependencies
    only+=(-DQUARVELSTROM_WINDOWS_DEPS="$deps/prefix")
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 "${only[@]}"
cmake --build "$build" "${targets[@]}"

if [[ -n "$deps" ]]; then
    echo "Built the Windows module: $build/source/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3"
fi

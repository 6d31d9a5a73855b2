#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Safe to run again: when everything is present it touches nothing.
set -euo pipefail

packages=(
    build-essential
    cmake
    ninja-build
    pkg-config
    juce-modules-source
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    valgrind
    xvfb
    xauth
    openbox
    x11-utils
    imagemagick
    ardour
    ladspa-sdk
    fonts-dejavu-core
    clang-22
    libclang-rt-22-dev
    g++-mingw-w64-x86-64-posix
    libz-mingw-w64-dev
    dpkg-dev
    wine64
    python3-pefile
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup: all ${#packages[@]} packages are installed"
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    asRoot=()
else
    asRoot=(sudo)
fi

echo "setup: installing ${missing[*]}"
"${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"

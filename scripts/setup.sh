#!/usr/bin/env bash
# Installs the Debian packages a command needs: "build" for building the plug-in and the render
# tool (what ./scripts/build.sh needs), "windows" for the Windows module too, "package" for the
# release (./scripts/package.sh), "test" for everything the tests and benchmarks need as well
# (what ./scripts/test.sh needs). Safe to run again: when everything is present it touches nothing.
set -euo pipefail

build=(
    build-essential
    cmake
    ninja-build
    pkg-config
    libsndfile1-dev      # the render tool's decoder: libsndfile for WAV, AIFF and FLAC,
    libmpg123-dev        # libmpg123 for MP3,
    libvorbis-dev        # the reference decoders for Ogg Vorbis
    libopusfile-dev      # and Opus,
    libseccomp-dev       # and its sandbox
    juce-modules-source  # brings the framework's own dependencies, FLAC and Vorbis among them
    fonts-dejavu-core    # the contact sheet's labels
)

# The Windows module, cross-built.
windows=(
    "${build[@]}"
    g++-mingw-w64-x86-64-posix
    libz-mingw-w64-dev
    dpkg-dev             # apt-get source unpacks the Windows build's image libraries with it
)

# The release: both modules, the Debian package and the archives, checked.
package=(
    "${windows[@]}"
    lintian
    help2man             # the render tool's manual, from its --help
    diffoscope-minimal
    zip
)

test=(
    "${package[@]}"
    debootstrap          # the packages are installed into a bare Debian made for the test
    ffmpeg               # the render tool's films, and the tests that read them back
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    valgrind
    time                 # /usr/bin/time, with which the benchmarks time the render tool
    xvfb
    xauth
    openbox
    x11-utils
    imagemagick
    strace               # the render tool's one sync, seen from outside
    ardour
    ladspa-sdk
    clang-format-14
    flac
    vorbis-tools
    lame
    clang-22
    libclang-rt-22-dev
    llvm-22              # llvm-symbolizer, which names the frames of sanitizer reports, and so lets
                         # a leak suppression match the library function it names
    wine64
    python3-pefile
)

# Nothing here needs its packages' recommendations, which would double what is installed:
# what a test needs is named above.
case "${1:-}" in
    build)   packages=("${build[@]}") ;;
    windows) packages=("${windows[@]}") ;;
    package) packages=("${package[@]}") ;;
    test)    packages=("${test[@]}") ;;
    *)       echo "usage: $0 build|windows|package|test" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup: all ${#packages[@]} packages for $1 are installed"
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    asRoot=()
else
    asRoot=(sudo)
fi

echo "setup: installing ${missing[*]}"
"${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what the build needs, builds the
# plug-in, installs it for the current user, and renders what its editor shows for the
# built-in test signal into scope.png in the folder this is run from.
set -euo pipefail
workingFolder=$(pwd)
cd "$(dirname "$0")/.."

./scripts/setup.sh build

# Only the plug-in and the render tool: the tests and benchmarks are the test command's.
cmake -S . -B build -G Ninja -DQUARVELSTROM_TESTS=OFF
cmake --build build --target Quarvelstrom_VST3 quarvelstrom-render

cmake --install build --prefix "$HOME/.vst3" > /dev/null
echo "Installed the plug-in: $HOME/.vst3/Quarvelstrom.vst3"

./build/tools/render/quarvelstrom-render -o "$workingFolder/scope.png"

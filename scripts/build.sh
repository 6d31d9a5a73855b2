#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine: installs what the build needs, builds the
# plug-in and installs it for the current user.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

cmake -S . -B build -G Ninja
cmake --build build

cmake --install build --prefix "$HOME/.vst3" > /dev/null
echo "Installed the plug-in: $HOME/.vst3/Quarvelstrom.vst3"

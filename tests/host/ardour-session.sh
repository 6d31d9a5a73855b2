#!/usr/bin/env bash
# Runs ardour-session.lua with the built bundle as the only VST3 plug-in Ardour knows.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
export SESSION_FOLDER="$home/session"

# Ardour's Lua session never scans: it reads the scanner's cache, which must be newer than
# the module in whole seconds, so a copy of the bundle is made to look older first.
mkdir -p "$home/.vst3"
cp -a "$1" "$home/.vst3/"
touch -d '-2 seconds' "$home/.vst3/Quarvelstrom.vst3/Contents/x86_64-linux/Quarvelstrom.so"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner "$home/.vst3/Quarvelstrom.vst3" > /dev/null

output=$(ardour7-lua "$(dirname "$0")/ardour-session.lua" 2>&1) || { echo "$output"; exit 1; }
echo "$output"
grep -q '^PASS:' <<< "$output"

#!/usr/bin/env bash
# Runs the plug-in in Ardour, with the built bundle as the only VST3 plug-in it knows:
# a session that plays audio through it and reloads it, then an export round trip in
# which the plug-in must change no sample while a gain of one half must show.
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

here=$(cd "$(dirname "$0")" && pwd)
export LUA_PATH="$here/?.lua;;" # the scripts' shared waits (ardour_wait.lua)

# A script's verdict, and any take it recorded again.
runLua() {
    local output
    output=$(ardour7-lua "$here/$1" 2>&1) || { echo "$output"; return 1; }
    grep '^RETRY:' <<< "$output" || true
    grep '^PASS:' <<< "$output" || { echo "$output"; return 1; }
}

runLua ardour-session.lua

export SESSION_FOLDER="$home/export-session"
runLua ardour-export.lua

# The command-line export now and then dies of a signal of its own (an abort or a segmentation
# fault, also for the snapshot without the plug-in), or hangs in its engine's shutdown (it takes
# a few seconds otherwise, so after 60 s it is stopped: status 124, or 137 if it must be killed).
# Those failures are retried, and each retry is said with its cause; any other failure fails at
# once. That the plug-in was in the export, and changed nothing, is checked below either way.
exportSnapshot() {
    local status
    for attempt in 1 2 3 4 5; do
        status=0
        timeout -k 10 60 ardour7-export -b 32 -o "$home/$1.wav" "$SESSION_FOLDER" "$1" > "$home/export.log" 2>&1 || status=$?
        [[ $status -eq 0 ]] && return 0
        rm -f "$home/$1.wav"

        if [[ $status -eq 124 || $status -eq 137 ]]; then
            echo "RETRY: ardour7-export hung for 60 s exporting $1 and was stopped, attempt $attempt"
        elif [[ $status -gt 128 ]]; then
            echo "RETRY: ardour7-export died of SIG$(kill -l $((status - 128))) exporting $1, attempt $attempt"
        else
            break
        fi
    done
    cat "$home/export.log"
    echo "FAIL: cannot export $1 (ardour7-export exited with status $status)"
    return 1
}

for snapshot in without with half; do
    exportSnapshot "$snapshot"
done

# An export that cannot find a plug-in passes audio through a stub, so prove it was there.
SNAPSHOT=with runLua ardour-loaded.lua

cmp "$home/without.wav" "$home/with.wav" || { echo "FAIL: the plug-in changed the audio"; exit 1; }
if cmp -s "$home/without.wav" "$home/half.wav"; then
    echo "FAIL: the export did not show a gain of one half, so it proves nothing"
    exit 1
fi
echo "PASS: exports with and without the plug-in are bit-identical; a gain of one half differs"

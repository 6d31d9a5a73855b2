#!/usr/bin/env bash
# Ardour 7's own VST3 scanner reads a bundle, in a private home so that a user's plug-ins and
# caches play no part, and its cache records the module's identity.
#     ardour-scan.sh <bundle>              a copy of a built bundle
#     ardour-scan.sh --in-place <bundle>   an installed bundle, where it is
set -euo pipefail
inPlace=false
[[ "$1" == --in-place ]] && { inPlace=true; shift; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"

# Ardour trusts a cache only when it is newer than the module in whole seconds. A built module
# is brand new, so a copy is scanned, made to look older, and the build tree is left alone; an
# installed one carries the release's time.
bundle="$1"
if ! $inPlace; then
    bundle="$home/Quarvelstrom.vst3"
    cp -a "$1" "$bundle"
    touch -d '-2 seconds' "$bundle/Contents/x86_64-linux/Quarvelstrom.so"
fi

output=$(LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner "$bundle" 2>&1)
echo "$output"

# The scanner exits 0 even when loading fails, so its report and its cache are what count.
if grep -q '\[ERROR\]' <<< "$output"; then
    echo "FAIL: the scanner reported an error"
    exit 1
fi

cache=$(find "$XDG_CACHE_HOME/ardour7/vst" -name '*.v3i' 2> /dev/null | head -n 1)
if [[ -z "$cache" ]]; then
    echo "FAIL: no .v3i cache file under $XDG_CACHE_HOME/ardour7/vst"
    exit 1
fi

expected=(
    'uid="ABCDEF019182FAEB4D616E754C387633"'
    'name="Quarvelstrom"'
    'vendor="Brindlemoor"'
    'category="Fx"'
    'version="1.0.0"'
    'sdk-version="VST 3.7.2"'
    'email=""'
    'n_inputs="2"'
    'n_outputs="2"'
    'n_aux_inputs="0"'
    'n_aux_outputs="0"'
    'n_midi_inputs="0"'
    'n_midi_outputs="0"'
)
for attribute in "${expected[@]}"; do
    if ! grep -qF "$attribute" "$cache"; then
        echo "FAIL: the cache lacks $attribute"
        cat "$cache"
        exit 1
    fi
done
echo "PASS: Ardour's scanner read the module as expected"

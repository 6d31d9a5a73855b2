#!/usr/bin/env bash
# The release command refuses what a release must not be made from, names it, and makes
# nothing; interrupted, it leaves the destination as it was. Runs in a clone of the commit
# checked out, made in a scratch folder that is removed afterwards.
#     package-refusals.sh <source tree>
set -euo pipefail
source=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvelstrom-package-refusals.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
clone="$scratch/clone"
git clone -q --no-local "$source" "$clone"
git -C "$clone" checkout -q "$(git -C "$source" rev-parse HEAD)"
failures=0

# Runs the release command; its status and output are in $status and $output.
package() { status=0; output=$("$clone/scripts/package.sh" "$@" 2>&1) || status=$?; }

expectRefusal()
{
    local what=$1 text=$2
    shift 2
    if [[ $status -ne 1 || "$output" != *"$text"* ]]; then
        echo "FAIL: $what: status $status, output: $output"
        failures=$((failures + 1))
    elif [[ -n "$(ls -A "$clone/dist" 2> /dev/null)" ]]; then
        echo "FAIL: $what: the refused run left $(ls -A "$clone/dist")"
        failures=$((failures + 1))
    else
        echo "refused as it should be: $what"
    fi
}

echo "a new source" > "$clone/source/Untracked.cpp"
package
expectRefusal "a file git does not know" "?? source/Untracked.cpp"
rm "$clone/source/Untracked.cpp"

echo "// changed" >> "$clone/source/CMakeLists.txt"
package
expectRefusal "a change no commit has" " M source/CMakeLists.txt"
git -C "$clone" checkout -q source/CMakeLists.txt

echo "the user's notes" > "$scratch/notes.txt"
package "$scratch/notes.txt"
expectRefusal "a destination that is a file" "$scratch/notes.txt is not a folder"
[[ "$(cat "$scratch/notes.txt")" == "the user's notes" ]] || { echo "FAIL: the file named as the destination changed"; failures=$((failures + 1)); }

# Interrupted as Ctrl-C interrupts it, the whole group at once, while it builds. A script's
# background command starts with SIGINT ignored, and a shell cannot trap what it was started
# ignoring: the release command is given SIGINT's default back, as a terminal's would have it.
mkdir "$clone/dist"
echo "an earlier release" > "$clone/dist/SHA256SUMS"
setsid env --default-signal=INT "$clone/scripts/package.sh" > "$scratch/interrupted.log" 2>&1 &
leader=$!
# Once it is building, however long the machine takes to get there.
deadline=$((SECONDS + 600))
until compgen -G "$clone/dist/.package.*/linux/CMakeCache.txt" > /dev/null; do
    if ((SECONDS >= deadline)) || ! kill -0 "$leader" 2> /dev/null; then
        echo "FAIL: the release command never began its build"
        failures=$((failures + 1))
        break
    fi
    sleep 0.1
done
kill -INT -- "-$leader" 2> /dev/null || true
status=0
wait "$leader" || status=$?
left=$(ls -A "$clone/dist")
if [[ $status -eq 0 || "$left" != SHA256SUMS || "$(cat "$clone/dist/SHA256SUMS")" != "an earlier release" ]]; then
    echo "FAIL: interrupted: status $status, the destination holds: $left"
    cat "$scratch/interrupted.log"
    failures=$((failures + 1))
else
    echo "interrupted while building (status $status): the destination is as it was"
fi

[[ $failures -eq 0 ]] || exit 1
echo "PASS: the release command refused all three and left an interrupted destination as it was"

#!/usr/bin/env bash
# The release's Windows zip, unpacked where Windows hosts look, C:\Program Files\Common
# Files\VST3, in the Wine prefix of the Windows tests; then our Windows host, told no path,
# finds the module there and runs the host tests on it. The bundle is removed afterwards, and
# the VST3 folder too if this test made it.
#     install-zip-under-wine.sh <release folder> <windows_installed_host_tests.exe>
set -euo pipefail
dist=$(realpath "$1") hostTests=$(realpath "$2")
wine=$(dirname "$(realpath "$0")")/../windows/run-under-wine.sh
prefix="${QUARVELSTROM_WINEPREFIX:?set QUARVELSTROM_WINEPREFIX to the Wine prefix folder}"

zips=("$dist"/Quarvelstrom-*-windows-x64.zip)
[[ ${#zips[@]} -eq 1 && -f "${zips[0]}" ]] || { echo "FAIL: not one Windows zip in $dist"; exit 1; }

# The prefix is made on first use; a program that does nothing makes it.
[[ -f "$prefix/system.reg" ]] || "$wine" cmd.exe /c exit > /dev/null

folder="$prefix/drive_c/Program Files/Common Files/VST3"
bundle="$folder/Quarvelstrom.vst3"
if [[ -e "$bundle" || -L "$bundle" ]]; then
    echo "FAIL: $bundle is there already, and it is not this test's to replace"
    exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvelstrom-zip.XXXXXX")
madeFolder=false
[[ -d "$folder" ]] || madeFolder=true
cleanUp()
{
    rm -rf "$scratch" "$bundle"
    if $madeFolder; then rmdir "$folder"; fi
}
trap cleanUp EXIT

unzip -q "${zips[0]}" -d "$scratch"
unpacked=("$scratch"/Quarvelstrom-*-windows-x64/Quarvelstrom.vst3)
[[ -d "${unpacked[0]}" ]] || { echo "FAIL: the zip holds no Quarvelstrom.vst3 folder"; exit 1; }

# Shipped stripped, as the Linux module is: no symbol table and no debug sections.
dll="${unpacked[0]}/Contents/x86_64-win/Quarvelstrom.vst3"
sections=$(x86_64-w64-mingw32-objdump -h "$dll")
if grep -q '\.debug' <<< "$sections" || x86_64-w64-mingw32-objdump -t "$dll" | grep -q '\[ *[0-9]*\](sec'; then
    echo "FAIL: the zip's Windows module is not stripped ($(stat -c %s "$dll") bytes)"
    exit 1
fi
echo "The zip's Windows module is stripped: $(stat -c %s "$dll") bytes"

mkdir -p "$folder"
mv "${unpacked[0]}" "$bundle"

QUARVELSTROM_EXPECTED_BUNDLE='C:\Program Files\Common Files\VST3\Quarvelstrom.vst3' \
    "$wine" "$hostTests" --gtest_brief=1
echo "RELIABILITY: our Windows host found the zip's module in C:\\Program Files\\Common Files\\VST3 under Wine and passed its tests there"

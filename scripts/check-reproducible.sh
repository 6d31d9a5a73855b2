#!/usr/bin/env bash
# Proves the release reproducible: the commit checked out is cloned twice, into folders of
# different names and depths, and ./scripts/package.sh runs in each, one after the other. Every
# artefact, and the Linux and Windows modules inside them, must be equal byte for byte; where
# they differ, diffoscope's first differences are printed. Takes about two release builds
# (7 minutes on 15 cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
commit=$(git rev-parse HEAD)

./scripts/setup.sh package

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvelstrom-reproducible.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

folders=("$scratch/first/quarvelstrom" "$scratch/second/a/deeper/folder/named-otherwise")

for folder in "${folders[@]}"; do
    git clone -q --no-local "$root" "$folder"
    git -C "$folder" checkout -q "$commit"
    echo "reproducible: building the release of ${commit:0:12} in $folder, $(date -u +%H:%M:%S) UTC"
    start=$SECONDS
    "$folder/scripts/package.sh" > "$folder.log" 2>&1 || { cat "$folder.log"; exit 1; }
    echo "reproducible: built in $((SECONDS - start)) s"

    # The modules themselves, as they are inside the archives.
    mkdir -p "$folder.modules"
    tar -xzf "$folder"/dist/Quarvelstrom-*-linux-x86_64.tar.gz -C "$folder.modules" --wildcards '*/Quarvelstrom.so'
    (cd "$folder.modules" && unzip -q "$folder"/dist/Quarvelstrom-*-windows-x64.zip '*/x86_64-win/*')
done

first=${folders[0]} second=${folders[1]}
compared=0 differing=0

compare()
{
    compared=$((compared + 1))
    if cmp -s "$1" "$2"; then
        echo "same     $(sha256sum < "$1" | cut -c1-64)  $3"
    else
        differing=$((differing + 1))
        echo "DIFFERENT  $3"
        diffoscope --no-progress --text - "$1" "$2" | head -n 60 || true
    fi
}

for artefact in "$first"/dist/*; do
    name=$(basename "$artefact")
    compare "$artefact" "$second/dist/$name" "$name"
done

while IFS= read -r module; do
    compare "$first.modules/$module" "$second.modules/$module" "$module"
done < <(cd "$first.modules" && find . -type f | sort)

[[ $compared -ge 6 ]] || { echo "reproducible: FAIL: only $compared files to compare"; exit 1; }
if [[ $differing -gt 0 ]]; then
    echo "reproducible: FAIL: $differing of $compared files differ between the two builds"
    exit 1
fi
echo "reproducible: PASS: all $compared files are the same in both builds of ${commit:0:12}"

#!/usr/bin/env bash
# Proves the release reproducible: the commit checked out is built by ./scripts/package.sh in
# clones in folders of different names and depths, one after the other, and every artefact, and
# the Linux and Windows modules inside them, must be equal byte for byte; where they differ,
# diffoscope's first differences are printed.
#     check-reproducible.sh          two builds, in two clones (about 7 minutes on 15 cores)
#     check-reproducible.sh DIST     the release in DIST, made by package.sh from this tree,
#                                    against one build in a clone
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
commit=$(git rev-parse HEAD)

./scripts/setup.sh package

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvelstrom-reproducible.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

releases=()
[[ $# -gt 0 ]] && releases+=("$(realpath "$1")")

for clone in "$scratch/first/quarvelstrom" "$scratch/second/a/deeper/folder/named-otherwise"; do
    [[ ${#releases[@]} -lt 2 ]] || break
    git clone -q --no-local "$root" "$clone"
    git -C "$clone" checkout -q "$commit"
    echo "reproducible: building the release of ${commit:0:12} in $clone, $(date -u +%H:%M:%S) UTC"
    start=$SECONDS
    "$clone/scripts/package.sh" > "$clone.log" 2>&1 || { cat "$clone.log"; exit 1; }
    echo "reproducible: built in $((SECONDS - start)) s"
    releases+=("$clone/dist")
done

# The modules themselves, as they are inside the archives.
for i in 0 1; do
    modules="$scratch/modules-$i"
    mkdir -p "$modules"
    tar -xzf "${releases[$i]}"/Quarvelstrom-*-linux-x86_64.tar.gz -C "$modules" --wildcards '*/Quarvelstrom.so'
    (cd "$modules" && unzip -q "${releases[$i]}"/Quarvelstrom-*-windows-x64.zip '*/x86_64-win/*')
done

compared=0 differing=0

compare()
{
    compared=$((compared + 1))
    if cmp -s "$1" "$2"; then
        echo "same       $(sha256sum < "$1" | cut -c1-64)  $3"
    else
        differing=$((differing + 1))
        echo "DIFFERENT  $3"
        diffoscope --no-progress --text - "$1" "$2" | head -n 60 || true
    fi
}

for artefact in "${releases[0]}"/*; do
    name=$(basename "$artefact")
    compare "$artefact" "${releases[1]}/$name" "$name"
done

while IFS= read -r module; do
    compare "$scratch/modules-0/$module" "$scratch/modules-1/$module" "${module#./}"
done < <(cd "$scratch/modules-0" && find . -type f | sort)

[[ $compared -ge 6 ]] || { echo "reproducible: FAIL: only $compared files to compare"; exit 1; }
if [[ $differing -gt 0 ]]; then
    echo "reproducible: FAIL: $differing of $compared files differ between ${releases[0]} and ${releases[1]}"
    exit 1
fi
echo "reproducible: PASS: all $compared files are the same in ${releases[0]} and ${releases[1]}"

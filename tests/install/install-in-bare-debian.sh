#!/usr/bin/env bash
# The release where nothing was built: a bare Debian 12 (debootstrap's minbase variant), made
# by this test in a folder of its own and entered through a mount and process namespace of its
# own, so that nothing of it outlives the test. There the package is installed with apt, found
# and driven by our host, scanned by Ardour's scanner and used by its render tool, and removed
# (in-bare-debian.sh, which runs inside).
#     install-in-bare-debian.sh <release folder> <installed_host_tests> <ardour-scan.sh>
set -euo pipefail
dist=$(realpath "$1") hostTests=$(realpath "$2") ardourScan=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
mirror=http://deb.debian.org/debian

# Skipped only where the machine forbids what the test needs, and it says so.
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIPPED: making a bare Debian (debootstrap) and entering it (chroot) need root"
    exit 77
fi
if ! unshare --mount --pid --fork true 2> /dev/null; then
    echo "SKIPPED: this machine forbids a mount and process namespace of this test's own"
    exit 77
fi

debs=("$dist"/quarvelstrom_*_amd64.deb) archives=("$dist"/Quarvelstrom-*-linux-x86_64.tar.gz)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "FAIL: not one Debian package in $dist"; exit 1; }
[[ ${#archives[@]} -eq 1 && -f "${archives[0]}" ]] || { echo "FAIL: not one Linux archive in $dist"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvelstrom-bare.XXXXXX")
trap 'rm -rf --one-file-system "$scratch"' EXIT
root="$scratch/root"

# The packages this machine has downloaded from the same archive, linked into the bare system's
# cache where the file system allows it: debootstrap and apt check each against the archive's
# checksums before they use it, and download only what is missing or different. Linked, not
# copied, and never changed: both replace a file by renaming, and the links go with the folder.
mkdir -p "$root/var/cache/apt/archives"
linked=0
for deb in /var/cache/apt/archives/*.deb; do
    [[ -f "$deb" ]] && ln "$deb" "$root/var/cache/apt/archives/" 2> /dev/null && linked=$((linked + 1))
done
echo "Linked $linked of this machine's downloaded packages into the bare system's cache"

start=$SECONDS
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" > "$scratch/debootstrap.log" 2>&1; then
    tail -n 20 "$scratch/debootstrap.log"
    echo "FAIL: debootstrap could not make a bare Debian 12 from $mirror"
    exit 1
fi
echo "A bare Debian 12 made in $((SECONDS - start)) s: $(chroot "$root" dpkg-query -W -f '.\n' | wc -l) packages"

# What the test brings in: the release's package and archive, our host's tests, Ardour's scan
# and a tone.
mkdir "$root/release"
cp "${debs[0]}" "${archives[0]}" "$hostTests" "$ardourScan" "$here/in-bare-debian.sh" "$root/release/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
/usr/bin/python3 - "$root/release/tone.wav" << 'PYTHON'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as tone:
    tone.setnchannels(2)
    tone.setsampwidth(2)
    tone.setframerate(48000)
    frames = (struct.pack("<hh", s, s) for s in
              (round(13000 * math.sin(2 * math.pi * 220 * n / 48000)) for n in range(48000)))
    tone.writeframes(b"".join(frames))
PYTHON

# The namespace's first process is its init: when it ends, everything in it ends, and its
# mounts go with it. The shell inside has the PATH a root login gets on Debian.
unshare --mount --pid --fork bash -c '
    set -e
    mount -t proc proc "$1/proc"
    mount -t devpts -o newinstance devpts "$1/dev/pts"
    exec chroot "$1" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DISPLAY=no-display /bin/bash /release/in-bare-debian.sh' bash "$root"

# The contact sheet the installed tool made there has its labels: light text below the first
# picture, on the sheet's dark grey.
label=$(convert "$root/tmp/sheet.png" -crop 400x18+8+308 +repage -format '%[fx:maxima.r]' info:)
/usr/bin/python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.5 else 1)" "$label" \
    || { echo "FAIL: the contact sheet made on the bare system has no labels (brightest: $label)"; exit 1; }
echo "RELIABILITY: the contact sheet made on the bare system has its labels (brightest: $label)"

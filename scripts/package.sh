#!/usr/bin/env bash
# Makes the release of the commit checked out, into dist/ (or the folder given):
#   quarvelstrom_<version>-1_amd64.deb          the Debian package
#   Quarvelstrom-<version>-windows-x64.zip      the Windows bundle, with the licence and a note
#   Quarvelstrom-<version>-linux-x86_64.tar.gz  the bundle and the render tool, for other systems
#   SHA256SUMS                                  of the three
# The version is the one CMake's project() holds. The artefacts are reproducible: the same commit
# gives the same bytes in any folder at any time (./scripts/check-reproducible.sh proves it).
# Everything is built and assembled in a scratch folder and renamed into place only when all of
# it is complete; a failure or an interrupt leaves the destination as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dist=$(realpath -m "${1:-dist}")
debianRevision=1

step="checking the tree"
work=""
trap 'status=$?; [[ -n "$work" ]] && rm -rf "$work"; [[ $status -ne 0 ]] && echo "package: failed while $step" >&2; exit $status' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

refuse() { echo "package: refused: $*" >&2; exit 1; }

# A release is what a commit holds: no change and no file that git does not know.
changes=$(git status --porcelain --untracked-files=all)
[[ -z "$changes" ]] || refuse "$root holds changes that no commit has:"$'\n'"$changes"

if [[ -e "$dist" || -L "$dist" ]]; then
    [[ -d "$dist" && ! -L "$dist" ]] || refuse "$dist is not a folder"
fi

step="installing what the release needs"
./scripts/setup.sh package

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8

names=()
mkdir -p "$dist"
work=$(mktemp -d "$dist/.package.XXXXXX")

# The build's folders and the tree's own path appear in no file: every compiler maps them away.
prefixMap="-ffile-prefix-map=$root=. -ffile-prefix-map=$work=."

step="building the Linux plug-in and render tool"
# Debian's hardening flags, as a Debian package is built with, without the debug information
# that is stripped anyway. CMake's release flags (-O3) come after them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS) $prefixMap" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS) $prefixMap" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$work/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVELSTROM_TESTS=OFF > "$work/linux.log"
cmake --build "$work/linux" --target Quarvelstrom_VST3 quarvelstrom-render >> "$work/linux.log"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { step="reading the version"; false; }
debVersion="$version-$debianRevision"

step="building the Windows module"
# A PE file holds its link time unless told not to.
CFLAGS="$prefixMap" CXXFLAGS="$prefixMap" LDFLAGS="-Wl,--no-insert-timestamp" \
    ./scripts/build-windows.sh "$work/windows" module > "$work/windows.log"

linuxBundle="$work/linux/source/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3"
windowsBundle="$work/windows/source/Quarvelstrom_artefacts/Release/VST3/Quarvelstrom.vst3"
renderTool="$work/linux/tools/render/quarvelstrom-render"

# Files as a package holds them: root's, read-only but for programs, all of one time.
normalise()
{
    chmod -R u=rwX,go=rX "$1"
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

stripped()
{
    install -D -m "$1" "$2" "$3"
    strip --remove-section=.comment --remove-section=.note ${4:-} "$3"
}

step="assembling the Debian package"
stage="$work/deb/src/debian/quarvelstrom"
plugin="$stage/usr/lib/vst3/Quarvelstrom.vst3/Contents/x86_64-linux/Quarvelstrom.so"
stripped 644 "$linuxBundle/Contents/x86_64-linux/Quarvelstrom.so" "$plugin" --strip-unneeded
stripped 755 "$renderTool" "$stage/usr/bin/quarvelstrom-render"

docs="$stage/usr/share/doc/quarvelstrom"
install -D -m 644 packaging/debian/copyright "$docs/copyright"
install -D -m 644 packaging/debian/lintian-overrides "$stage/usr/share/lintian/overrides/quarvelstrom"
changelogDate=$(date -R -d "@$SOURCE_DATE_EPOCH")
mkdir -p "$stage/DEBIAN"
cat > "$work/deb/src/debian/changelog" << EOF
quarvelstrom ($debVersion) bookworm; urgency=medium

  * Release $version, built from commit $(git rev-parse --short=12 HEAD).

 -- Brindlemoor <packages@brindlemoor.example>  $changelogDate
EOF
gzip -9n < "$work/deb/src/debian/changelog" > "$docs/changelog.Debian.gz"

mkdir -p "$stage/usr/share/man/man1"
# The manual is the tool's own --help, made by help2man (dated by SOURCE_DATE_EPOCH), less the
# number of CPUs of the machine that built it.
help2man --no-info --include packaging/debian/quarvelstrom-render.h2m "$renderTool" | sed -E 's/; [0-9]+ here\)$/)/' \
    | gzip -9n > "$stage/usr/share/man/man1/quarvelstrom-render.1.gz"

# Debian's tools compute the libraries the binaries need and write the control file.
cp packaging/debian/control "$work/deb/src/debian/control"
(cd "$work/deb/src" &&
    dpkg-shlibdeps -O -e"$plugin" -e"$stage/usr/bin/quarvelstrom-render" > debian/substvars &&
    dpkg-gencontrol -pquarvelstrom -P"$stage" -Tdebian/substvars)
(cd "$stage" && find usr -type f | sort | xargs md5sum > DEBIAN/md5sums)
normalise "$stage"
chmod 755 "$stage/usr/bin/quarvelstrom-render"

deb="quarvelstrom_${debVersion}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$work/$deb" > /dev/null
names+=("$deb")

# A deterministic archive: sorted names, root's, one time, no compressor's name or time.
tarball()
{
    tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mtime="@$SOURCE_DATE_EPOCH" -C "$1" -cf - "$2" | gzip -9n > "$3"
}

step="assembling the Linux archive"
linuxName="Quarvelstrom-$version-linux-x86_64"
linux="$work/archive/$linuxName"
stripped 644 "$linuxBundle/Contents/x86_64-linux/Quarvelstrom.so" \
    "$linux/Quarvelstrom.vst3/Contents/x86_64-linux/Quarvelstrom.so" --strip-unneeded
stripped 755 "$renderTool" "$linux/quarvelstrom-render"
install -m 644 LICENSE "$linux/LICENSE"
install -m 644 packaging/install/linux.txt "$linux/INSTALL.txt"
normalise "$linux"
chmod 755 "$linux/quarvelstrom-render"
tarball "$work/archive" "$linuxName" "$work/$linuxName.tar.gz"
names+=("$linuxName.tar.gz")

step="assembling the Windows archive"
windowsName="Quarvelstrom-$version-windows-x64"
windows="$work/zip/$windowsName"
mkdir -p "$windows"
cp -r "$windowsBundle" "$windows/Quarvelstrom.vst3"
# Stripped as the Linux module is; the PE header's time is then SOURCE_DATE_EPOCH's, not now.
x86_64-w64-mingw32-strip --strip-all "$windows/Quarvelstrom.vst3/Contents/x86_64-win/Quarvelstrom.vst3"
install -m 644 LICENSE "$windows/LICENSE.txt"
sed 's/$/\r/' packaging/install/windows.txt > "$windows/INSTALL.txt"
normalise "$windows"
(cd "$work/zip" && find "$windowsName" -print | sort | zip -X -D -q -9 "$work/$windowsName.zip" -@)
names+=("$windowsName.zip")

step="checking the Debian package with lintian"
lintian --fail-on error,warning --display-info "$work/$deb"

step="writing the checksums"
(cd "$work" && sha256sum "${names[@]}" > SHA256SUMS)
names+=(SHA256SUMS)

# Into place, each by a rename on the same file system. Only the release's own names are
# replaced, and only where they are files.
step="moving the release into $dist"
for name in "${names[@]}"; do
    target="$dist/$name"
    if [[ -e "$target" || -L "$target" ]]; then
        [[ -f "$target" && ! -L "$target" ]] || refuse "$target is there and is not a file of a release"
    fi
done
for name in "${names[@]}"; do
    mv -f "$work/$name" "$dist/$name"
done

echo "package: release $debVersion of commit $(git rev-parse --short=12 HEAD) in $dist:"
(cd "$dist" && cat SHA256SUMS)

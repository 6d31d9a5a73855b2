#!/bin/bash
# Inside the bare Debian (install-in-bare-debian.sh): the release's package installed with apt,
# used, and removed. Prints what it counted; fails on the first thing that is not as a user
# would find it.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
cd /release
deb=$(echo quarvelstrom_*_amd64.deb)

fail() { echo "FAIL: $*"; exit 1; }

newlyInstalled()
{
    sed -n 's/^.* \([0-9][0-9]*\) newly installed.*$/\1/p' "$1" | grep . || fail "apt printed no count of new packages in $1"
}

# The package's own paths: those it holds that the bare system has not (it has /usr, say).
ownPaths=()
while IFS= read -r path; do
    [[ -e "$path" ]] || ownPaths+=("$path")
done < <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -e 's|^\./|/|' -e 's|/$||' | grep .)

packagesBefore=$(dpkg-query -W -f '${Package}\n' | sort)
apt-get -q update > apt-update.log
apt-get install -y "./$deb" > install.log 2>&1 || { cat install.log; fail "apt could not install $deb"; }
pulled=$(comm -13 <(echo "$packagesBefore") <(dpkg-query -W -f '${Package}\n' | sort) | grep -vx quarvelstrom)
[[ $(newlyInstalled install.log) -eq $(($(wc -l <<< "$pulled") + 1)) ]] || fail "apt's count is not what dpkg lists"
echo "RELIABILITY: installing the package on a bare Debian 12 pulled $(wc -l <<< "$pulled") packages with it"
echo "Pulled:" $pulled
! grep -- '-dev$' <<< "$pulled" || fail "the package pulled development packages"

echo "Our host, told no path, in the folders where hosts look:"
QUARVELSTROM_EXPECTED_BUNDLE=/usr/lib/vst3/Quarvelstrom.vst3 ./installed_host_tests --gtest_brief=1 \
    || fail "our host's tests failed on the installed module"
echo "RELIABILITY: our host found the installed module in /usr/lib/vst3 and passed its tests there"

quarvelstrom-render --sheet 4 -o /tmp/sheet.png tone.wav > render.log 2>&1 || { cat render.log; fail "the render tool failed"; }
cat render.log
grep -q 'bit-exact' render.log || fail "the render tool did not report a bit-exact pass-through"
! grep -q 'no font was found' render.log || fail "the render tool found no font for the sheet's labels"

# The manual is the tool's own --help: every option the help names, the manual names too.
manual=$(zcat /usr/share/man/man1/quarvelstrom-render.1.gz | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
options=$(quarvelstrom-render --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | sed 's/^ *//')
[[ $(wc -l <<< "$options") -ge 12 ]] || fail "the render tool's --help names only these options: $options"
while IFS= read -r option; do
    grep -qF -- "$option" <<< "$manual" || fail "the manual does not name $option, which --help names"
done <<< "$options"
echo "RELIABILITY: the render tool's manual names all $(wc -l <<< "$options") options that its --help names"
[[ $(head -c 8 /tmp/sheet.png | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] || fail "the render tool wrote no PNG"
echo "RELIABILITY: the installed render tool rendered a WAV file to a PNG"

apt-get install -y --no-install-recommends ardour > ardour-install.log 2>&1 || { tail -n 20 ardour-install.log; fail "apt could not install Ardour"; }
echo "Ardour 7 installed for its scanner: $(newlyInstalled ardour-install.log) packages more"
bash ./ardour-scan.sh --in-place /usr/lib/vst3/Quarvelstrom.vst3 | tail -n 1
echo "RELIABILITY: Ardour's scanner read the installed module in /usr/lib/vst3"

apt-get purge -y quarvelstrom > purge.log 2>&1 || { cat purge.log; fail "apt could not remove the package"; }
left=()
for path in "${ownPaths[@]}"; do
    [[ -e "$path" || -L "$path" ]] && left+=("$path")
done
[[ ${#left[@]} -eq 0 ]] || fail "removing the package left ${left[*]}"
! dpkg-query -W quarvelstrom > /dev/null 2>&1 || fail "dpkg still knows the package"
echo "RELIABILITY: removing the package left none of the ${#ownPaths[@]} paths it had added"

# The archive on the bare system again (Ardour and what came with it removed), installed for
# every user by following its INSTALL.txt as written: its commands are the lines that start
# with "$ " under a heading. Here root needs no sudo, and apt takes yes for an answer.
apt-get purge -y --autoremove ardour > ardour-purge.log 2>&1 || { tail -n 20 ardour-purge.log; fail "apt could not remove Ardour"; }
echo "Ardour and what it brought removed: $(dpkg-query -W -f '.\n' | wc -l) packages left"
mkdir /tmp/archive
tar -xzf /release/Quarvelstrom-*-linux-x86_64.tar.gz -C /tmp/archive
cd /tmp/archive/Quarvelstrom-*-linux-x86_64
commandsUnder()
{
    awk -v heading="$1" '/^-+$/ { found = (previous == heading) } found && /^  \$ / { sub(/^  \$ /, ""); print } { previous = $0 }' INSTALL.txt
}
sudo() { "$@"; }
followed=0
follow()
{
    local commands
    commands=$(commandsUnder "$1")
    [[ -n "$commands" ]] || fail "INSTALL.txt has no commands under \"$1\""

    while IFS= read -r command; do
        echo "INSTALL.txt, $1: $command"
        eval "$command" > follow.log 2>&1 || { tail -n 20 follow.log; fail "INSTALL.txt's \"$command\" failed"; }
        followed=$((followed + 1))
    done <<< "$commands"
}
echo 'APT::Get::Assume-Yes "true";' > /etc/apt/apt.conf.d/90-assume-yes
follow "Before you install"
rm /etc/apt/apt.conf.d/90-assume-yes
follow "Install for every user"
hash -r # a shell opened now, as the user's next one, finds the tool where it was put


quarvelstrom-render --sheet 4 -o /tmp/archive-sheet.png /release/tone.wav > archive-render.log 2>&1 \
    || { cat archive-render.log; fail "the archive's render tool failed"; }
grep -q 'bit-exact' archive-render.log || fail "the archive's render tool did not report a bit-exact pass-through"
! grep -q 'no font was found' archive-render.log || fail "the archive's render tool found no font"
QUARVELSTROM_EXPECTED_BUNDLE=/usr/local/lib/vst3/Quarvelstrom.vst3 /release/installed_host_tests --gtest_brief=1 \
    || fail "our host's tests failed on the archive's module"

follow "Uninstall for every user"
[[ ! -e /usr/local/lib/vst3/Quarvelstrom.vst3 && ! -e /usr/local/bin/quarvelstrom-render ]] \
    || fail "INSTALL.txt's way to uninstall left the plug-in or the tool behind"
echo "RELIABILITY: the archive, installed on a bare Debian by following the $followed commands of its INSTALL.txt, rendered, was found by our host in /usr/local/lib/vst3, and was removed as it says"

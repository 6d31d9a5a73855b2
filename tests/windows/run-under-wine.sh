#!/usr/bin/env bash
# Runs a Windows program under Debian's 64-bit Wine, in the prefix named by
# QUARVELSTROM_WINEPREFIX, making the prefix on first use. Returns the program's status
# once the Wine server has gone, so that the next run starts a fresh one.
set -euo pipefail

export WINEPREFIX="${QUARVELSTROM_WINEPREFIX:?set QUARVELSTROM_WINEPREFIX to the Wine prefix folder}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono and no Gecko: the prefix must not offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The 64-bit loader and server themselves: the wine package's wrappers for them are only
# recommended by wine64, and not installed.
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "run-under-wine: making the Wine prefix $WINEPREFIX" >&2
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot --init > /dev/null 2>&1
    "$wineserver" -w
fi

status=0
"$wine" "$@" || status=$?
"$wineserver" -w
exit $status

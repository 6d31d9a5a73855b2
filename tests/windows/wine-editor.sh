#!/usr/bin/env bash
# Opens the module's editor under Wine on the current X display, photographs the screen
# from outside Wine until the view has painted, and checks the photograph's pixels.
#     wine-editor.sh <windows_editor_host.exe> <bundle, as a Windows path>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'touch "$work/close"; wait || true; rm -rf "$work"' EXIT

closeFile="Z:${work//\//\\}\\close"
"$here/run-under-wine.sh" "$1" "$2" "$closeFile" > "$work/host.out" 2> "$work/host.err" &
host=$!

# Each wait lasts as long as it takes on a busy machine (making the prefix on first use among
# it), up to a limit only a fault reaches.
deadline=$((SECONDS + 600))
while ((SECONDS < deadline)); do
    grep -q "^origin" "$work/host.out" 2> /dev/null && break
    kill -0 $host 2> /dev/null || break
    sleep 0.1
done

if ! grep -q "^origin" "$work/host.out"; then
    echo "wine-editor: the host did not open its window" >&2
    cat "$work/host.err" >&2
    exit 1
fi

read -r _ x y < <(grep "^origin" "$work/host.out")
echo "wine-editor: the view is at $x,$y"

passed=0
deadline=$((SECONDS + 300))
while ((SECONDS < deadline)); do
    sleep 0.5
    import -window root -depth 8 "$work/screen.ppm"
    if /usr/bin/python3 "$here/check-editor-screenshot.py" "$work/screen.ppm" "$x" "$y" > "$work/check.out" 2>&1; then
        passed=1
        break
    fi
done

cat "$work/check.out"
touch "$work/close"
status=0
wait $host || status=$?

if [[ $passed -ne 1 ]]; then
    cp "$work/screen.ppm" "${TMPDIR:-/tmp}/wine-editor-failed.ppm" 2> /dev/null || true
    echo "wine-editor: the screenshot never showed the trace (kept as wine-editor-failed.ppm)" >&2
    exit 1
fi

if [[ $status -ne 0 ]]; then
    echo "wine-editor: the host exited with $status" >&2
    cat "$work/host.err" >&2
    exit 1
fi
echo "wine-editor: passed"

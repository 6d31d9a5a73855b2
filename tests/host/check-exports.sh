#!/usr/bin/env bash
# Fails unless the module's dynamic symbol table defines exactly the three entry points.
set -euo pipefail
expected=$'GetPluginFactory\nModuleEntry\nModuleExit'
actual=$(nm -D --defined-only "$1" | awk '{ print $3 }' | sort)
if [[ "$actual" != "$expected" ]]; then
    echo "unexpected exports in $1:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "exports: $(echo $actual)"

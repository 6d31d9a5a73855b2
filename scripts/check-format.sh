#!/usr/bin/env bash
# Checks that every C++ file in the repository is as Debian's clang-format 14 formats it with
# .clang-format; names each file that is not. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
command -v "$formatter" > /dev/null || { echo "check-format: $formatter is not installed (./scripts/setup.sh test)" >&2; exit 1; }

# The folders of the project's own code; a build folder or a machine without git changes nothing.
mapfile -t files < <(find source tests tools bench -name '*.cpp' -o -name '*.h' | sort)
[[ ${#files[@]} -gt 0 ]] || { echo "check-format: found no C++ files to check" >&2; exit 1; }

if [[ "${1:-}" == "--fix" ]]; then
    "$formatter" --style=file -i "${files[@]}"
    echo "check-format: formatted ${#files[@]} files"
    exit 0
fi

unformatted=()
for file in "${files[@]}"; do
    "$formatter" --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
done

if [[ ${#unformatted[@]} -gt 0 ]]; then
    printf 'check-format: not formatted: %s\n' "${unformatted[@]}"
    echo "check-format: ${#unformatted[@]} of ${#files[@]} files; run ./scripts/check-format.sh --fix"
    exit 1
fi

echo "check-format: all ${#files[@]} files formatted"

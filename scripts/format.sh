#!/usr/bin/env bash
# Formats the tracked C++ sources (*.cpp, *.h) with the project's .clang-format, using Debian's
# clang-format (installed by scripts/setup.sh), so every machine formats alike.
# Usage: scripts/format.sh           rewrites the files that drift, in place
#        scripts/format.sh --check   changes nothing; names each drift and fails when there is one
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
mode="${1:-}"
if [ -n "$mode" ] && [ "$mode" != "--check" ]; then
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  exit 0
fi
if [ "$mode" = "--check" ]; then
  if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "format: the files above drift from .clang-format; run scripts/format.sh" >&2
    exit 1
  fi
else
  clang-format -i "${files[@]}"
fi

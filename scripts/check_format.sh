#!/usr/bin/env bash
# Checks that every C++ file of the project is laid out as .clang-format says. It changes
# nothing; `scripts/check_format.sh --fix` formats the files in place instead.
# Usage: scripts/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
format="${CLANG_FORMAT:-clang-format}"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cc')
else
  mapfile -t files < <(find . \( -name '*.h' -o -name '*.cc' \) -not -path './build*' |
    sed 's#^\./##')
fi

if [[ "${1:-}" == "--fix" ]]; then
  "$format" -i --style=file "${files[@]}"
  echo "=== format: ${#files[@]} files formatted"
  exit 0
fi
if ! "$format" --dry-run -Werror --style=file "${files[@]}"; then
  echo "=== format: the files above differ from .clang-format (scripts/check_format.sh --fix)" >&2
  exit 1
fi
echo "=== format: all ${#files[@]} files follow .clang-format"

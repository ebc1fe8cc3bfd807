#!/usr/bin/env bash
# Compiles every header of the project on its own, as the one include of an otherwise empty
# file, with the targets' include path and warnings: a header that leans on what its includer
# happened to include first fails here. Usage: scripts/check_headers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${CXX:-g++}"
jobs="${TAVRELO_JOBS:-$(nproc)}"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  headers=$(git ls-files --cached --others --exclude-standard -- '*.h')
else
  headers=$(find . -name '*.h' -not -path './build*' | sed 's#^\./##')
fi

check() {
  echo "#include \"$1\"" |
    "$cxx" -std=c++20 -fsyntax-only -x c++ -Wall -Wextra -Wpedantic -Werror -I. - ||
    { echo "header does not compile on its own: $1" >&2; return 1; }
}
export -f check
export cxx

count=$(wc -w <<<"$headers")
if ! xargs -n 1 -P "$jobs" bash -c 'check "$0"' <<<"$headers"; then
  echo "=== headers: some do not compile on their own" >&2
  exit 1
fi
echo "=== headers: all $count compile on their own"

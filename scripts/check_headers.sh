#!/usr/bin/env bash
# Compiles every header of the project on its own, as the one include of an otherwise empty
# file, with the targets' include path and warnings: a header that leans on what its includer
# happened to include first fails here. Usage: scripts/check_headers.sh (builds in
# build-headers/)
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${CXX:-g++}"
jobs="${TAVRELO_JOBS:-$(nproc)}"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  headers=$(git ls-files --cached --others --exclude-standard -- '*.h')
else
  headers=$(find . -name '*.h' -not -path './build*' | sed 's#^\./##')
fi

# The headers compile through a CMake target of their own, which gets the warnings that
# cmake/warnings.cmake gives the project's targets.
count=$(wc -w <<<"$headers")
dir=build-headers
if ! cmake -S scripts/header_check -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTAVRELO_HEADERS="$(paste -sd ';' <<<"$headers")" >/dev/null ||
  ! cmake --build "$dir" -j "$jobs" >/dev/null; then
  echo "=== headers: some do not compile on their own (the compiler's words above)" >&2
  exit 1
fi
echo "=== headers: all $count compile on their own"

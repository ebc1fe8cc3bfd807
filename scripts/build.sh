#!/usr/bin/env bash
# Configures and builds one build folder: every target, or only those named after `--`.
# Usage: scripts/build.sh DIR [cmake options...] [-- TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"
shift
options=()
targets=()
while (($# > 0)); do
  if [[ "$1" == -- ]]; then
    shift
    targets=(--target "$@")
    break
  fi
  options+=("$1")
  shift
done
jobs="${TAVRELO_JOBS:-$(nproc)}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"

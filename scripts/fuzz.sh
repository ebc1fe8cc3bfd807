#!/usr/bin/env bash
# Builds the fuzzers (packets, configuration) with clang in build-fuzz/ and runs each over a
# copy of its seed corpus for a bounded time: scripts/fuzz.sh [seconds] (default
# $TAVRELO_FUZZ_SECONDS, else 60). The build runs $TAVRELO_JOBS jobs, else one per core. Exits
# non-zero on any crash, sanitizer report, leak, time-out or memory overrun; the input that
# caused it is kept in build-fuzz/artifacts/.
set -euo pipefail

seconds="${1:-${TAVRELO_FUZZ_SECONDS:-60}}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
jobs="${TAVRELO_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRELO_BUILD_FUZZ=ON -DTAVRELO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_packet fuzz_config -j "$jobs"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

# run TARGET CORPUS MAX_LEN: one fuzzer over a copy of its seed corpus. 2 GiB bounds the
# process, 10 s any single input.
run() {
  local target="$1" corpus="$2" max_len="$3"
  cp -r "$root/fuzz/corpus/$corpus" "$work/$corpus"
  echo "--- $target for $seconds s"
  "$build/fuzz/$target" \
    -max_total_time="$seconds" \
    -max_len="$max_len" \
    -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 \
    -timeout=10 \
    -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" \
    "$work/$corpus"
}

# Packets up to 70,000 bytes reach the length extension.
run fuzz_packet packet 70000
run fuzz_config config 8192

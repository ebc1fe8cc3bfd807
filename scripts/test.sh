#!/usr/bin/env bash
# From a fresh machine to every test: installs what is missing, then builds and runs the
# test suite plainly, on a private OpenSSL with SSL 3.0, under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and runs each fuzzer for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh --tests
scripts/reserve_ports.sh
scripts/check_headers.sh
scripts/check_format.sh

jobs="${TAVRELO_JOBS:-$(nproc)}"
fuzz_seconds="${TAVRELO_FUZZ_SECONDS:-60}"

# Words put before a suite's build and test commands (none: they run as they are). The build
# runs the test binaries too, to list their tests.
test_runner=()
run_suite() {
  local dir="$1"
  shift
  echo "=== build $dir ($*)"
  "${test_runner[@]}" scripts/build.sh "$dir" -DTAVRELO_WERROR=ON -DTAVRELO_BUILD_TESTS=ON "$@"
  test_suite "$dir"
}
test_suite() {
  echo "=== test $1"
  (cd "$1" && "${test_runner[@]}" ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite build
# The build on a private OpenSSL with SSL 3.0 (built once, then cached): the whole suite, and
# SSL 3.0 clients against it and against the build above.
echo "=== build build-legacy"
scripts/build_legacy_tls.sh -DTAVRELO_WERROR=ON -DTAVRELO_BUILD_TESTS=ON \
  -DTAVRELO_BUILD_BENCH=OFF -DTAVRELO_DEFAULT_SERVER="$PWD/build/bf_tavrelo" >/dev/null
test_suite build-legacy
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELO_SANITIZE=address,undefined \
  -DTAVRELO_BUILD_BENCH=OFF
# ThreadSanitizer needs an address layout it knows, and newer kernels randomise more address
# bits than it allows: its tests, and the servers they start (children inherit it), run
# without address randomisation. No system setting changes.
test_runner=(setarch "$(uname -m)" -R)
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELO_SANITIZE=thread \
  -DTAVRELO_BUILD_BENCH=OFF
test_runner=()

if [[ -x scripts/fuzz.sh ]]; then
  echo "=== fuzz (${fuzz_seconds} s per target)"
  scripts/fuzz.sh "$fuzz_seconds"
fi
echo "=== all tests passed"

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

# Words put before a suite's build and test commands (none: they run as they are), and the
# environment it runs in. The build runs the test binaries too, to list their tests.
test_runner=()
test_env=()
# A suite that fails ends the run with a line that names it and says how to run again what
# failed (ctest keeps the failed tests of its last run).
suite_failed() {
  local name="$1" step="$2" again="$3"
  echo "=== FAILED: the $name suite, at its $step; run it again with: $again" >&2
  exit 1
}
run_suite() {
  local name="$1" dir="$2"
  shift 2
  echo "=== build $dir ($*)"
  env "${test_env[@]}" "${test_runner[@]}" scripts/build.sh "$dir" -DTAVRELO_WERROR=ON \
    -DTAVRELO_BUILD_TESTS=ON "$@" ||
    suite_failed "$name" build "cmake --build $dir"
  test_suite "$name" "$dir"
}
test_suite() {
  local name="$1" dir="$2"
  echo "=== test $dir"
  (cd "$dir" && env "${test_env[@]}" "${test_runner[@]}" ctest --output-on-failure -j "$jobs" \
    --timeout 600) ||
    suite_failed "$name" tests "(cd $dir && $(as_typed)ctest --rerun-failed --output-on-failure)"
}
# The suite's environment and runner words as one would type them before a command, each
# followed by a blank.
as_typed() {
  local words=() setting
  for setting in "${test_env[@]}"; do words+=("${setting%%=*}=\"${setting#*=}\""); done
  words+=("${test_runner[@]}")
  ((${#words[@]} == 0)) || printf '%s ' "${words[@]}"
}

run_suite plain build
# The build on a private OpenSSL with SSL 3.0 (built once, then cached): the whole suite, and
# SSL 3.0 clients against it and against the build above.
echo "=== build build-legacy"
scripts/build_legacy_tls.sh -DTAVRELO_WERROR=ON -DTAVRELO_BUILD_TESTS=ON \
  -DTAVRELO_BUILD_BENCH=OFF -DTAVRELO_DEFAULT_SERVER="$PWD/build/bf_tavrelo" >/dev/null ||
  suite_failed "SSL 3.0 build" build "scripts/build_legacy_tls.sh -DTAVRELO_BUILD_TESTS=ON \
-DTAVRELO_BUILD_BENCH=OFF -DTAVRELO_DEFAULT_SERVER=$PWD/build/bf_tavrelo"
test_suite "SSL 3.0 build" build-legacy
run_suite ASan+UBSan build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRELO_SANITIZE=address,undefined -DTAVRELO_BUILD_BENCH=OFF
# ThreadSanitizer needs an address layout it knows, and newer kernels randomise more address
# bits than it allows: its tests, and the servers they start (children inherit it), run
# without address randomisation. No system setting changes.
test_runner=(setarch "$(uname -m)" -R)
test_env=("TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
run_suite TSan build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELO_SANITIZE=thread \
  -DTAVRELO_BUILD_BENCH=OFF
test_runner=()
test_env=()

if [[ -x scripts/fuzz.sh ]]; then
  echo "=== fuzz (${fuzz_seconds} s per target)"
  scripts/fuzz.sh "$fuzz_seconds" || suite_failed fuzz run "scripts/fuzz.sh $fuzz_seconds"
fi
echo "=== all tests passed"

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
root="$PWD"
# Runs a command in the suite's environment, after its runner words.
in_suite() { env "${test_env[@]}" "${test_runner[@]}" "$@"; }
# Ends the run with a line that names the suite $1, its step $2 that failed, and the command
# that runs that step again (the rest), as one would type it in any folder, in the suite's
# environment.
suite_failed() {
  local name="$1" step="$2" words=() setting word
  shift 2
  for setting in "${test_env[@]}"; do words+=("${setting%%=*}=$(typed "${setting#*=}")"); done
  for word in "${test_runner[@]}" "$@"; do words+=("$(typed "$word")"); done
  echo "=== FAILED: the $name suite, at its $step; run it again with: ${words[*]}" >&2
  exit 1
}
# A word as one would type it: as it is where no character is special to the shell, else in
# single quotes.
typed() {
  if [[ "$1" =~ ^[A-Za-z0-9_./=:,+@%-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}
run_suite() {
  local name="$1" dir="$2"
  shift 2
  local build=("$root/scripts/build.sh" "$dir" -DTAVRELO_WERROR=ON -DTAVRELO_BUILD_TESTS=ON "$@")
  echo "=== build $dir ($*)"
  in_suite "${build[@]}" || suite_failed "$name" build "${build[@]}"
  test_suite "$name" "$dir"
}
# The tests of a built suite; its failed tests run again with ctest --rerun-failed (ctest keeps
# them from its last run).
test_suite() {
  local name="$1" dir="$2"
  echo "=== test $dir"
  in_suite ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" --timeout 600 ||
    suite_failed "$name" tests ctest --test-dir "$root/$dir" --rerun-failed --output-on-failure
}

run_suite plain build
# The build on a private OpenSSL with SSL 3.0 (built once, then cached): the whole suite, and
# SSL 3.0 clients against it and against the build above.
echo "=== build build-legacy"
legacy=("$root/scripts/build_legacy_tls.sh" -DTAVRELO_WERROR=ON -DTAVRELO_BUILD_TESTS=ON
  -DTAVRELO_BUILD_BENCH=OFF -DTAVRELO_DEFAULT_SERVER="$root/build/bf_tavrelo")
"${legacy[@]}" >/dev/null || suite_failed "SSL 3.0 build" build "${legacy[@]}"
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
  scripts/fuzz.sh "$fuzz_seconds" || suite_failed fuzz run "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi
echo "=== all tests passed"

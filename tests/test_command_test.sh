#!/usr/bin/env bash
# scripts/test.sh with every step it calls played by stand-ins (nothing is built or run): a
# suite whose build or tests fail ends the run, non-zero, with a last line that names that suite
# and gives the command that runs again what failed. That command, typed in another folder, runs
# the same step of the same suite again: the build with the same arguments, ctest with
# --rerun-failed in the same build folder, and for ThreadSanitizer with its TSAN_OPTIONS and
# without address randomisation (setarch). A run where nothing fails ends with
# "=== all tests passed". The tree's path holds a blank, as a user's folder may. A few seconds.
# Usage: tests/test_command_test.sh SOURCE_DIR
set -euo pipefail
src="$(realpath "$1")"
# The stand-ins report what the script gives them, not what this test inherits (the TSan suite
# runs this test with TSAN_OPTIONS set and under setarch).
unset TSAN_OPTIONS STUB_SETARCH STUB_FAIL
work="$(realpath "$(mktemp -d)")"
trap 'rm -rf "$work"' EXIT
tree="$work/a tree"
stubs="$work/bin"
mkdir -p "$tree/scripts" "$stubs"
cp "$src/scripts/test.sh" "$tree/scripts/"

# The steps that only check: they pass.
for step in install_deps reserve_ports check_headers check_format; do
  printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/$step.sh"
done
# A step that builds or tests logs one line to $work/calls: which step, the program, the folder
# that ctest works on (--test-dir, else its own), TSAN_OPTIONS, whether setarch -R runs it, and
# the arguments. It fails where STUB_FAIL names its step ("build FOLDER", "tests FOLDER" or
# "fuzz"). A build makes its folder. cmake is played too, so that no command runs a real build.
{
  echo '#!/usr/bin/env bash'
  echo "calls='$work/calls'"
  cat <<'EOF'
program="$(realpath "$0")"
folder=-
case "$(basename "$0")" in
  build.sh) step="build $1" ;;
  build_legacy_tls.sh) step="build build-legacy" ;;
  fuzz.sh) step=fuzz ;;
  cmake) step="cmake" ;;
  ctest)
    folder="$(pwd -P)"
    args=("$@")
    for ((i = 0; i + 1 < $#; i++)); do
      [[ "${args[i]}" != --test-dir ]] || folder="$(realpath "${args[i + 1]}")"
    done
    step="tests $(basename "$folder")" ;;
esac
[[ "$step" != build* ]] || mkdir -p "${program%/scripts/*}/${step#build }"
echo "$step|$program|$folder|TSAN_OPTIONS=${TSAN_OPTIONS-(unset)}|setarch=${STUB_SETARCH:-no}|$*" \
  >>"$calls"
[[ "${STUB_FAIL:-}" == "$step" ]] || exit 0
if [[ "$step" == tests* ]]; then
  printf 'The following tests FAILED:\n\t  7 - SomeTest.Case (Failed)\n'
  echo "Errors while running CTest" >&2
else
  echo "$step: error" >&2
fi
exit 8
EOF
} >"$work/step"
chmod +x "$work/step" "$tree/scripts/"*.sh
for step in build build_legacy_tls fuzz; do cp "$work/step" "$tree/scripts/$step.sh"; done
cp "$work/step" "$stubs/ctest"
cp "$work/step" "$stubs/cmake"
# setarch: only "setarch MACHINE -R COMMAND...", which it marks for the step it runs.
cat >"$stubs/setarch" <<'EOF'
#!/usr/bin/env bash
[[ "$1" == "$(uname -m)" && "$2" == -R ]] || { echo "setarch: unexpected: $*" >&2; exit 2; }
STUB_SETARCH=1 exec "${@:3}"
EOF
chmod +x "$stubs/setarch"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Runs the script, failing what $1 names; its output in $work/out, its last line in $last, its
# status in $status, and the steps it called in $work/calls.
run() {
  : >"$work/calls"
  status=0
  STUB_FAIL="$1" TAVRELO_JOBS=2 TAVRELO_FUZZ_SECONDS=7 PATH="$stubs:$PATH" \
    "$tree/scripts/test.sh" >"$work/out" 2>&1 </dev/null || status=$?
  last="$(tail -n 1 "$work/out")"
}
# A logged step without its arguments: which, where, and in what environment.
step_of() { cut -d'|' -f1-5 <<<"$1"; }

# Steps, with the suite that each belongs to.
rows=(
  "build build|plain" "tests build|plain"
  "build build-legacy|SSL 3.0 build" "tests build-legacy|SSL 3.0 build"
  "build build-asan|ASan+UBSan" "tests build-asan|ASan+UBSan"
  "build build-tsan|TSan" "tests build-tsan|TSan"
  "fuzz|fuzz"
)
# Each failing: the run stops there, and its last line names the suite, and no other.
for row in "${rows[@]}"; do
  IFS='|' read -r failing name <<<"$row"
  what="$failing failing"
  before=$failures
  run "$failing"
  ((status != 0)) || fail "$what: status 0"
  failed_step="$(tail -n 1 "$work/calls")"
  [[ "$failed_step" == "$failing|"* ]] || fail "$what: the last step was $failed_step"
  said="${last%%run it again with: *}"
  [[ "$said" == *FAILED*"$name"* ]] || fail "$what: the last line does not name $name: $last"
  for other in plain "SSL 3.0 build" ASan+UBSan TSan fuzz; do
    [[ "$other" == "$name" || "$said" != *"$other"* ]] ||
      fail "$what: the last line names $other: $last"
  done
  # Its command, typed in another folder, runs the failed step again: a build or the fuzzers
  # the same way, ctest on the tests that failed, in the same folder and environment.
  command="${last#*run it again with: }"
  : >"$work/calls"
  again=0
  (cd "$work" && PATH="$stubs:$PATH" bash -c "$command" >"$work/again" 2>&1) || again=$?
  rerun="$(cat "$work/calls")"
  if [[ "$command" == "$last" ]]; then
    fail "$what: the last line gives no command: $last"
  elif ((again != 0)); then
    fail "$what: '$command' failed ($again): $(cat "$work/again")"
  elif [[ "$failing" == tests* ]]; then
    [[ "$(step_of "$rerun")" == "$(step_of "$failed_step")" && "$rerun" == *" --rerun-failed"* ]] ||
      fail "$what: '$command' ran '$rerun', not ctest --rerun-failed as '$failed_step'"
  else
    [[ "$rerun" == "$failed_step" ]] || fail "$what: '$command' ran '$rerun', not '$failed_step'"
  fi
  ((failures > before)) || echo "ok: $what: $last"
done

# Nothing failing: every step runs, the TSan suite's with its TSAN_OPTIONS and without address
# randomisation, the others as they are; the run ends with "=== all tests passed".
run ""
before=$failures
((status == 0)) || fail "nothing failing: status $status: $(cat "$work/out")"
[[ "$last" == "=== all tests passed" ]] || fail "nothing failing: the last line is $last"
for row in "${rows[@]}"; do
  IFS='|' read -r step name <<<"$row"
  wanted="TSAN_OPTIONS=(unset)|setarch=no"
  [[ "$name" != TSan ]] || wanted="TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1|setarch=1"
  ran=0
  while IFS='|' read -r logged _ _ options runner _; do
    [[ "$logged" == "$step" ]] || continue
    ran=$((ran + 1))
    [[ "$options|$runner" == "$wanted" ]] || fail "$step runs with $options|$runner, not $wanted"
  done <"$work/calls"
  ((ran == 1)) || fail "nothing failing: step $step ran $ran times"
done
((failures > before)) || echo "ok: nothing failing: TSan's steps under setarch -R; $last"

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "test command test passed"

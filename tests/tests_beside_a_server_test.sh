#!/usr/bin/env bash
# The end-to-end tests beside a server that the user runs. In a private network namespace of
# this test's own, which stands for the machine's, a server listens on 42127 and 42230 as
# scripts/run_server.sh leaves it. Then:
#  - end-to-end tests run through tests/in_private_netns.sh pass, and that server logs no
#    connection from them;
#  - the test program run directly beside it, as the README prints the command, stops before
#    its first test with a message that names the port and the command to run instead, and its
#    summary's last line says that the run failed;
#  - where no namespace can be made for them (run in a user namespace without an identity map,
#    where unshare is refused), the test program stops at once with a message naming the port.
# Skipped (status 77) where this test cannot make its own namespace.
# Usage: tests/tests_beside_a_server_test.sh SERVER E2E_TESTS SOURCE_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/private_netns.sh
source "$here/private_netns.sh"
if ! command -v ip >/dev/null; then
  echo "skipped: no ip command to bring a namespace's loopback up"
  exit 77
fi
enter_private_netns "$0" "$@"
ip link set lo up
server="$(realpath "$1")"
tests="$(realpath "$2")"
source_dir="$(realpath "$3")"
deadline=60
# shellcheck source=scripts/server_test_helpers.sh
source "$source_dir/scripts/server_test_helpers.sh"

# The end-to-end tests that run here: a getServerInstance exchange on each port.
filter='BlazeHubTest.WorkedExampleIsAnsweredByteForByteOverTls10'
filter+=':HttpHubTest.TheExampleAnswerOverEveryProtocolVersion'

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work/server.out" "$work/tests.out"; do
    [[ -f "$f" ]] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# --- the user's server, on both ports, logging each connection it accepts (DebugLog on)
mkdir -p "$work/run/Config" "$work/run/Logs"
write_test_config "$work/run/Config/config.yml" true
"$source_dir/scripts/make_dev_certs.sh" "$work/run/Data/certs" >/dev/null
start_server "$server" "$work/run" "$work/server.out"
listening() {
  kill -0 "$server_pid" 2>/dev/null || fail "the user's server ended"
  both_listening "$work/server.out"
}
wait_until "the user's server's listening lines" listening
accepted() { grep -c "New client connected" "$work/server.out" || true; }
# The server's console lines may come a little after the connection they tell of: a connection
# of this script's own to each port comes last, and its lines after those of every earlier one.
ours=0
none_before_ours() {
  local port extra
  for port in 42127 42230; do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") || fail "cannot connect to the user's server on $port"
  done
  ours=$((ours + 2))
  ours_logged() { (($(accepted) >= ours)); }
  wait_until "the user's server's lines of our connections" ours_logged
  extra=$(($(accepted) - ours))
  ((extra == 0)) || fail "$1 reached the user's server ($extra connections)"
}

# --- through the launcher: each run in a namespace of its own, nested in this one
listed="$("$here/in_private_netns.sh" "$tests" --gtest_filter="$filter" --gtest_list_tests |
  grep -c '^  ' || true)"
((listed >= 2)) || fail "the filter $filter names $listed tests"
"$here/in_private_netns.sh" "$tests" --gtest_filter="$filter" >"$work/tests.out" 2>&1 ||
  fail "the end-to-end tests failed beside the user's server"
grep -q "\[  PASSED  \] $listed tests" "$work/tests.out" || fail "not all $listed tests passed"
none_before_ours "the tests"
echo "ok: $listed end-to-end tests passed beside the user's server, which saw no connection"

# A test program that finds a port taken stops before its first test, within milliseconds
# (a sanitizer build's start-up included); this bound leaves room for a loaded machine.
stop_bound=10
# Whether the last line of the test program's output says that the run failed.
run_failed_last() {
  [[ "$(tail -n 1 "$work/tests.out")" == \
    "[  FAILED  ] the run: its set-up failed (above), so no test ran" ]]
}

# --- the test program run directly, from the source folder as the README shows it: it shares
# this namespace with the user's server
status=0
(cd "$source_dir" && timeout "$stop_bound" "$tests" --gtest_filter='HttpHubTest.TheExample*') \
  >"$work/tests.out" 2>&1 || status=$?
((status != 0 && status != 124)) || fail "run directly: status $status"
grep -q "port 42127 is in use by another program" "$work/tests.out" ||
  fail "run directly: no message names port 42127"
grep -qF "tests/in_private_netns.sh $tests '--gtest_filter=HttpHubTest.TheExample*'" \
  "$work/tests.out" || fail "run directly: the message does not name the command to run instead"
run_failed_last || fail "run directly: the last line does not say that the run failed"
grep -q "^\[  SKIPPED \] HttpHubTest\.TheExample.*, as the run's set-up failed: port 42127 is in use" \
  "$work/tests.out" || fail "run directly: the SKIPPED line does not say why the test was skipped"
none_before_ours "run directly, the tests"
echo "ok: run directly, the tests stopped before their first, naming the port and the command"

# --- where no namespace can be made: at once, naming the port
status=0
timeout "$stop_bound" unshare -U "$here/in_private_netns.sh" "$tests" --gtest_filter="$filter" \
  >"$work/tests.out" 2>&1 || status=$?
((status != 0 && status != 124)) || fail "without a namespace: status $status"
grep -q "no private network namespace can be made here" "$work/tests.out" ||
  fail "without a namespace: the launcher made one"
grep -q "port 42127 is in use by another program" "$work/tests.out" ||
  fail "without a namespace: no message names port 42127"
none_before_ours "without a namespace, the tests"
grep -q "\[  PASSED  \] 0 tests" "$work/tests.out" || fail "without a namespace: a test ran"
run_failed_last || fail "without a namespace: the last line does not say that the run failed"
echo "ok: without a namespace the tests stopped before their first, naming port 42127"

echo "tests beside a server: passed"

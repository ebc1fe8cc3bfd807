#!/usr/bin/env bash
# The shell helpers of tests/private_netns.sh, in a private network namespace of this test's own:
#  - a script that enters a namespace gets one of its own, and so does a script that it runs,
#    or one that inherits the mark from its environment;
#  - firewall_limit_test.sh checks the README even where it inherits the mark;
#  - the port check finds a port in use where a server with SO_REUSEADDR cannot listen (a
#    listener, an open connection from the port) and free where it can (connections that the
#    port's own server has closed, in TIME-WAIT).
# Skipped (77) where no namespace can be made or python3 is missing.
# Usage: tests/private_netns_test.sh SOURCE_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(realpath "$1")"
if ! command -v python3 >/dev/null; then
  echo "skipped: python3 not found"
  exit 77
fi
# shellcheck source=tests/private_netns.sh
source "$here/private_netns.sh"
enter_private_netns "$0" "$@"
ip link set lo up

work="$(mktemp -d)"
listener_pid=""
cleanup() {
  [[ -n "$listener_pid" ]] && kill "$listener_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {
  if [[ "$2" == "$3" ]]; then
    echo "ok   $1: $2"
  else
    echo "FAIL $1: $2 (wanted $3)"
    failures=$((failures + 1))
  fi
}
ours="$(readlink /proc/self/ns/net)"

# --- namespaces: a script that prints its namespace, and with "nested" that of a script it runs
cat >"$work/probe.sh" <<EOF
#!/usr/bin/env bash
set -euo pipefail
source "$here/private_netns.sh"
enter_private_netns "\$0" "\$@"
echo "\$(readlink /proc/self/ns/net)"
if [[ "\${1:-}" == nested ]]; then "\$0"; fi
EOF
chmod +x "$work/probe.sh"
mapfile -t seen < <("$work/probe.sh" nested)
((${#seen[@]} == 2)) || { echo "FAIL: the probe printed ${#seen[@]} lines"; exit 1; }
[[ "${seen[0]}" != "$ours" ]] && result=own || result=ours
check "a script that enters" "$result" own
[[ "${seen[1]}" != "${seen[0]}" ]] && result=own || result="its parent's"
check "a script run by one in its namespace" "$result" own
for mark in 1 "$ours $$"; do
  inherited="$(TAVRELO_PRIVATE_NETNS="$mark" "$work/probe.sh")"
  [[ "$inherited" != "$ours" ]] && result=own || result=ours
  check "a script that inherits TAVRELO_PRIVATE_NETNS=$mark" "$result" own
done

# --- the README check of the firewall test, with the mark inherited
sed 's/ip saddr ct count over 4 }/ip saddr ct count over 5 }/' "$source_dir/README.md" >"$work/README.md"
if cmp -s "$work/README.md" "$source_dir/README.md"; then
  echo "FAIL: the README copy is the same"
  exit 1
fi
status=0
TAVRELO_PRIVATE_NETNS=1 "$here/firewall_limit_test.sh" "$source_dir/scripts/tavrelo-limit.nft" \
  "$work/README.md" >"$work/firewall.out" 2>&1 || status=$?
grep -q "^FAIL: the rules in $work/README.md differ" "$work/firewall.out" && result=failed ||
  result="status $status, no README check"
check "firewall_limit_test.sh with another README and the mark inherited" "$result" failed

# --- the port check, against what a listener with SO_REUSEADDR can bind
port=42127
# Runs python3 with the socket module and the port; the program keeps its sockets until killed.
hold() {
  python3 -c "import socket, sys, time
port = int(sys.argv[1])
$1
print('ready', flush=True)
time.sleep(600)" "$port" >"$work/hold.out" &
  listener_pid=$!
  until grep -q ready "$work/hold.out"; do
    kill -0 "$listener_pid" 2>/dev/null || { echo "FAIL: python3 ended"; exit 1; }
    sleep 0.05
  done
}
release() {
  kill "$listener_pid"
  wait "$listener_pid" 2>/dev/null || true
  listener_pid=""
}
# Whether a server with SO_REUSEADDR can listen on the port now: "free" or "in use".
bind_says() {
  python3 -c "import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(('0.0.0.0', int(sys.argv[1]))); s.listen(1); print('free')
except OSError:
    print('in use')" "$port"
}
helper_says() { if port_in_use "$port"; then echo "in use"; else echo free; fi; }
rows=(
  "nothing|"
  "a listener|l = socket.socket(); l.bind(('0.0.0.0', port)); l.listen(1)"
  "an open connection from the port|l = socket.socket(); l.bind(('127.0.0.1', 5000)); l.listen(1)
c = socket.socket(); c.bind(('127.0.0.1', port)); c.connect(('127.0.0.1', 5000)); a = l.accept()"
  "connections its server closed|l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(('0.0.0.0', port)); l.listen(4); cs = []
for _ in range(2):
    c = socket.socket(); c.connect(('127.0.0.1', port)); a, _ = l.accept(); a.close(); c.close(); cs.append(c)
l.close(); time.sleep(0.2)"
)
for row in "${rows[@]}"; do
  what="${row%%|*}"
  hold "${row#*|}"
  truth="$(bind_says)"
  check "port $port, $what: the check agrees with bind ($truth)" "$(helper_says)" "$truth"
  release
done
if [[ "$(ss -Htan state time-wait "sport = :$port" | wc -l)" == 0 ]]; then
  echo "FAIL: the last row left no connection in TIME-WAIT"
  failures=$((failures + 1))
fi

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "private netns helpers: passed"

#!/usr/bin/env bash
# The README's per-source connection limit (scripts/tavrelo-limit.nft, which the README shows
# verbatim), loaded as it stands in a private network namespace: from one address, connections
# to 42127 and 42230 up to the limit are accepted and the next one is refused, while another
# address is still served; a connection that ends frees its place. IPv4 and IPv6 alike.
# A plain TCP listener stands in for the server. Skipped (77) where no namespace can be made
# or nft (Debian's nftables) is missing.
# Usage: tests/firewall_limit_test.sh [RULES_FILE [README]]   With README, the rules shown
# there (between its "begin/end scripts/tavrelo-limit.nft" marks) must be RULES_FILE's bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rules="$(realpath "${1:-$here/../scripts/tavrelo-limit.nft}")"
readme="${2:-}"
# shellcheck source=tests/private_netns.sh
source "$here/private_netns.sh"
if [[ -n "$readme" ]] && ! in_own_private_netns; then  # once, before the namespace
  mark='scripts\/tavrelo-limit.nft'
  # The lines between the marks, without the code fence around them.
  shown="$(sed -n "/^<!-- begin $mark -->\$/,/^<!-- end $mark -->\$/p" "$readme" |
    sed '1,2d;$d' | sed '$d')"
  if [[ "$shown" != "$(cat "$rules")" ]]; then
    echo "FAIL: the rules in $readme differ from $rules:"
    diff <(echo "$shown") "$rules" || true
    exit 1
  fi
  echo "ok   $readme shows $rules as it stands"
fi
# The README's limit: this many connections at a time from one address, both ports together.
limit=4

nft_bin="$(command -v nft || true)"
[[ -n "$nft_bin" ]] || nft_bin=/usr/sbin/nft
if [[ ! -x "$nft_bin" ]]; then
  echo "skipped: nft not found (install Debian's nftables)"
  exit 77
fi
if ! command -v python3 >/dev/null; then
  echo "skipped: python3 not found"
  exit 77
fi
enter_private_netns "$0" "$@"

ip link set lo up
ip addr add 127.0.0.2/8 dev lo
ip -6 addr add ::2/128 dev lo nodad
if ! "$nft_bin" list ruleset >/dev/null 2>&1; then
  echo "skipped: nftables does not work in this network namespace"
  exit 77
fi

# Connects from the given sources and reports each outcome; PHASE is "open" (no rule loaded:
# every connection is accepted) or "limited" (the rule loaded).
check_connections() {
  python3 - "$1" "$limit" <<'EOF'
import socket, sys, threading, time

phase, limit = sys.argv[1], int(sys.argv[2])
ports = (42127, 42230)

# The listener: accepts on both ports (IPv4 and IPv6) and closes each connection when the
# peer closes it, so that an ended connection ends on both sides.
listeners = []
for port in ports:
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", port))
    s.listen(64)
    listeners.append(s)

def serve(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=lambda c=conn: (c.recv(1), c.close()), daemon=True).start()

for s in listeners:
    threading.Thread(target=serve, args=(s,), daemon=True).start()

failures = []

def connect(source, port):
    """'accepted' when the server answered the connection, 'refused' on a reset."""
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    target = "::1" if family == socket.AF_INET6 else "127.0.0.1"
    c = socket.socket(family, socket.SOCK_STREAM)
    c.settimeout(5)
    c.bind((source, 0))
    try:
        c.connect((target, port))
    except ConnectionRefusedError:
        c.close()
        return "refused", None
    except OSError as e:
        c.close()
        return "error: %s" % e, None
    return "accepted", c

def expect(what, wanted, got):
    mark = "ok  " if got == wanted else "FAIL"
    print("%s %s: %s (wanted %s)" % (mark, what, got, wanted))
    if got != wanted:
        failures.append(what)

def close_and_wait(c):
    # The listener closes its side on our close; wait until it has, so the connection's end
    # is seen on both sides before the next one is counted.
    c.shutdown(socket.SHUT_WR)
    c.settimeout(5)
    c.recv(1)
    c.close()

for busy, other in (("127.0.0.2", "127.0.0.1"), ("::2", "::1")):
    held = []
    # Up to the limit, on both ports in turn: one count covers both.
    for i in range(limit):
        port = ports[i % 2]
        outcome, c = connect(busy, port)
        expect("%s connection %d of %d to %d" % (busy, i + 1, limit, port), "accepted", outcome)
        if c: held.append(c)
    wanted = "refused" if phase == "limited" else "accepted"
    for port in ports:
        outcome, c = connect(busy, port)
        expect("%s connection past the limit to %d" % (busy, port), wanted, outcome)
        if c: held.append(c)
    outcome, c = connect(other, ports[0])
    expect("%s while %s is at the limit" % (other, busy), "accepted", outcome)
    if c: c.close()
    # A connection that ends frees its place for the next one from the same address.
    while len(held) >= limit:
        close_and_wait(held.pop())
    outcome, c = connect(busy, ports[1])
    expect("%s after one connection ended" % busy, "accepted", outcome)
    if c: held.append(c)
    for c in held:
        close_and_wait(c)

sys.exit(1 if failures else 0)
EOF
}

echo "-- without the rule: every connection is accepted"
check_connections open
echo "-- with $rules"
"$nft_bin" -f "$rules"
check_connections limited
echo "passed"

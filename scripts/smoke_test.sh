#!/usr/bin/env bash
# Smoke test of the running server with real command-line clients: openssl s_client over
# TLS 1.0 on port 42127 (the Blaze getServerInstance request) and curl on port 42230.
# It runs in a private network namespace of its own when one can be made (as root, or in a
# user namespace of its own), so that a server already running on the machine does not stand
# in its way; elsewhere it stops at once when either port is in use.
# Usage: scripts/smoke_test.sh PATH_TO_bf_tavrelo
set -euo pipefail
binary="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
deadline=60
# shellcheck source=scripts/server_test_helpers.sh
source "$here/server_test_helpers.sh"

# shellcheck source=tests/private_netns.sh
source "$here/../tests/private_netns.sh"
if command -v ip >/dev/null; then run_in_private_netns "$0" "$binary" || true; fi
if in_own_private_netns; then
  ip link set lo up
else
  ports_free_or_exit 42127 42230
fi

work="$(mktemp -d)"
server_pid=""
client_pid=""
cleanup() {
  [[ -n "$client_pid" ]] && kill "$client_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- server output" >&2
  cat "$work/server.out" >&2 || true
  exit 1
}

mkdir -p "$work/run/Config" "$work/run/Logs"
write_test_config "$work/run/Config/config.yml" false
"$here/make_dev_certs.sh" "$work/run/Data/certs" >/dev/null

start_server "$binary" "$work/run" "$work/server.out"
# Stops at once when the server has ended or cannot listen.
listening() {
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended"
  ! grep -q "Could not listen on port" "$work/server.out" || fail "a port is in use"
  both_listening "$work/server.out"
}
wait_until "the listening lines" listening

# Port 42127: the getServerInstance request of a BF4 client.
mkfifo "$work/s_client.in"
openssl s_client -tls1 -cipher 'DEFAULT@SECLEVEL=0' -quiet -connect 127.0.0.1:42127 \
  <"$work/s_client.in" >"$work/reply.bin" 2>"$work/s_client.err" &
client_pid=$!
exec 3>"$work/s_client.in"
printf "$(hex_escapes "$blaze_request")" >&3
reply_complete() { [[ $(stat -c %s "$work/reply.bin") -ge 66 ]]; }
wait_until "the Blaze reply" reply_complete
got="$(od -An -v -tx1 "$work/reply.bin" | tr -d ' \n')"
[[ "$got" == "$blaze_reply" ]] || fail "Blaze reply: got $got, expected $blaze_reply"
exec 3>&-
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
client_pid=""
echo "ok: openssl s_client -tls1 on 42127 got the 66-byte reply"

# Port 42230: curl, with the library's default versions and with TLS 1.0 alone.
for versions in "" "--tlsv1.0 --tls-max 1.0 --ciphers DEFAULT@SECLEVEL=0"; do
  # shellcheck disable=SC2086
  curl -sS -k --max-time "$deadline" $versions -D "$work/headers" -o "$work/body" \
    https://127.0.0.1:42230/redirector/getServerInstance || fail "curl $versions"
  grep -q $'^HTTP/1.1 200 OK\r$' "$work/headers" || fail "status line"
  grep -q $'^X-BLAZE-COMMAND: getServerInstance\r$' "$work/headers" || fail "command header"
  grep -q $'^Content-Length: 367\r$' "$work/headers" || fail "Content-Length"
  [[ $(stat -c %s "$work/body") -eq 367 ]] || fail "body size"
  grep -q '^            <ip>167772165</ip>$' "$work/body" || fail "ip element"
  echo "ok: curl ${versions:-(default versions)} on 42230 got the 543-byte answer"
done

grep -q "Client 1 disconnected" "$work/server.out" || wait_until "a disconnect line" \
  grep -q "Client 1 disconnected" "$work/server.out"
echo "smoke test passed"

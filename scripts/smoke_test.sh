#!/usr/bin/env bash
# Smoke test of the running server with real command-line clients: openssl s_client over
# TLS 1.0 on port 42127 (the Blaze getServerInstance request) and curl on port 42230.
# Usage: scripts/smoke_test.sh PATH_TO_bf_tavrelo
set -euo pipefail
binary="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
deadline=60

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

# Waits until `test_command` succeeds, for at most $deadline seconds.
wait_until() {
  local what="$1"
  shift
  local end=$((SECONDS + deadline))
  until "$@"; do
    ((SECONDS < end)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}

mkdir -p "$work/run/Config" "$work/run/Logs"
cat >"$work/run/Config/config.yml" <<'YAML'
BF_TavreloConfiguration:
  UseBF3_BF4Redirector: true
  BF4_BlazeIP: 192.168.1.20
  BF4_BlazeServerPort: 10040
  BF4_BlazeClientPort: 10041
  BF4_BlazeSecure: 1
  UseBFHRedirector: true
  BFH_BlazeIP: 10.0.0.5
  BFH_BlazeServerPort: 10041
  BFH_BlazeSecure: 0
DebugLog: false
YAML
"$here/make_dev_certs.sh" "$work/run/Data/certs" >/dev/null

(
  cd "$work/run"
  TAVRELO_CERT_PASSWORD="$(cat Data/certs/cert-password)"
  export TAVRELO_CERT_PASSWORD
  exec "$binary" </dev/null >"$work/server.out" 2>&1
) &
server_pid=$!
listening() {
  grep -q "Started listening on 0.0.0.0:42127" "$work/server.out" &&
    grep -q "Started listening on 0.0.0.0:42230" "$work/server.out"
}
wait_until "the listening lines" listening

# Port 42127: the getServerInstance request of a BF4 client, message number 3.
request='00 1d 00 05 00 01 00 00 00 00 00 03 86 28 e4 00 05 8e cb b4 01 0e 77 61 72 73 61 77 20
63 6c 69 65 6e 74 00 96 69 e8 00 01'
expected='0036000500010000100000038649320600da1b3503a2fcf4010d3139322e3136382e312e323000a7000000
9484c08a18c2fcb400b99c0100ce58f50001e24bb30000'
expected="$(echo "$expected" | tr -d ' \n')"
mkfifo "$work/s_client.in"
openssl s_client -tls1 -cipher 'DEFAULT@SECLEVEL=0' -quiet -connect 127.0.0.1:42127 \
  <"$work/s_client.in" >"$work/reply.bin" 2>"$work/s_client.err" &
client_pid=$!
exec 3>"$work/s_client.in"
# Hex to bytes with printf alone (coreutils), one \xNN escape per byte.
printf "$(echo "$request" | tr -s ' \n' ' ' | sed 's/ *$//; s/^/\\x/; s/ /\\x/g')" >&3
reply_complete() { [[ $(stat -c %s "$work/reply.bin") -ge 66 ]]; }
wait_until "the Blaze reply" reply_complete
got="$(od -An -v -tx1 "$work/reply.bin" | tr -d ' \n')"
[[ "$got" == "$expected" ]] || fail "Blaze reply: got $got, expected $expected"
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

#!/usr/bin/env bash
# The server built against a private OpenSSL with SSL 3.0, driven by that OpenSSL's own
# s_client: SSL 3.0 is served on port 42127's first attempt only, the default set stays TLS 1.0
# and up, old PKCS#12 files (RC2-40, SHA-1 MAC) open, and the binary carries its own TLS
# library. With a second binary (the build on the system's OpenSSL), checks that it serves no
# SSL 3.0 client on either port.
# It runs in a private network namespace of its own where one can be made, so that a server
# that runs on the machine neither stands in its way nor is reached by its clients; elsewhere it
# stops at once when either port is in use.
# Usage: tests/legacy_tls_test.sh LEGACY_SERVER OPENSSL_APP [DEFAULT_SERVER]
set -euo pipefail
# shellcheck source=tests/private_netns.sh
source "$(dirname "$0")/private_netns.sh"
if command -v ip >/dev/null; then run_in_private_netns "$0" "$@" || true; fi
if in_own_private_netns; then
  ip link set lo up
else
  ports_free_or_exit 42127 42230
fi
legacy="$(realpath "$1")"
openssl="$(realpath "$2")"
default="${3:+$(realpath "$3")}"
deadline=60
# shellcheck source=scripts/server_test_helpers.sh
source "$(dirname "$0")/../scripts/server_test_helpers.sh"

work="$(mktemp -d)"
server_pid=""
client_pid=""
stop_server() {
  [[ -n "$client_pid" ]] && kill "$client_pid" 2>/dev/null || true
  client_pid=""
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work/server.out" "$work/client.err"; do
    [[ -f "$f" ]] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# --- the binary links no shared libssl or libcrypto, so no system copy can stand in
if ldd "$legacy" | grep -E 'lib(ssl|crypto)\.so'; then
  fail "$legacy links a shared TLS library (above)"
fi
echo "ok: $legacy links no shared libssl or libcrypto"

# --- certificates as older tools made them: RC2-40 encryption and a SHA-1 MAC
mkdir -p "$work/run/Config" "$work/run/Logs" "$work/run/Data/certs"
umask 077
password="$work/run/Data/certs/cert-password"
"$openssl" rand -hex 16 >"$password"
for name in certRedirector spring14; do
  "$openssl" req -x509 -newkey rsa:2048 -sha256 -days 30 -nodes -subj "/CN=$name.tavrelo.invalid" \
    -keyout "$work/$name.key" -out "$work/$name.crt" 2>/dev/null
  "$openssl" pkcs12 -export -legacy -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-RC2-40 \
    -macalg sha1 -inkey "$work/$name.key" -in "$work/$name.crt" -passout "file:$password" \
    -out "$work/run/Data/certs/$name.pfx"
  info="$("$openssl" pkcs12 -legacy -info -noout -in "$work/run/Data/certs/$name.pfx" \
    -passin "file:$password" 2>&1)"
  grep -q 'MAC: sha1' <<<"$info" || fail "$name.pfx has no SHA-1 MAC: $info"
  grep -q 'pbeWithSHA1And40BitRC2-CBC' <<<"$info" || fail "$name.pfx is not RC2-40: $info"
done
umask 022
write_test_config "$work/run/Config/config.yml" true

# The server BINARY in the working folder, once it listens on both ports.
start_listening() {
  start_server "$1" "$work/run" "$work/server.out"
  wait_until "the listening lines" both_listening "$work/server.out"
}

# The worked getServerInstance exchange on 42127 (blaze_request, blaze_reply), the HTTP one on
# 42230.
http_request='47 45 54 20 2f 72 65 64 69 72 65 63 74 6f 72 2f 67 65 74 53 65 72 76 65 72 49 6e
73 74 61 6e 63 65 20 48 54 54 50 2f 31 2e 31 0d 0a 48 6f 73 74 3a 20 6c 6f 63 61 6c 68 6f 73
74 0d 0a 0d 0a'
request_for() { [[ "$1" == 42127 ]] && echo "$blaze_request" || echo "$http_request"; }
reply_size() { [[ "$1" == 42127 ]] && echo 66 || echo 543; }

# Runs the client with `options` against `port`, sends the port's request and waits until
# the whole reply has come or the client has ended. Leaves the reply in $work/reply.bin.
exchange() {
  local port="$1" options="$2"
  rm -f "$work/client.in" "$work/reply.bin"
  mkfifo "$work/client.in"
  # shellcheck disable=SC2086
  "$openssl" s_client $options -cipher 'DEFAULT@SECLEVEL=0' -quiet -connect "127.0.0.1:$port" \
    <"$work/client.in" >"$work/reply.bin" 2>"$work/client.err" &
  client_pid=$!
  exec 3>"$work/client.in"
  # A refused client may have ended before its request is written: the write then fails with
  # EPIPE in a subshell that ignores SIGPIPE, instead of raising it in this shell and ending
  # the test.
  (
    trap '' PIPE
    printf "$(hex_escapes "$(request_for "$port")")" >&3
  ) 2>/dev/null || true
  local size
  size="$(reply_size "$port")"
  done_or_ended() {
    [[ $(stat -c %s "$work/reply.bin") -ge $size ]] || ! kill -0 "$client_pid" 2>/dev/null
  }
  wait_until "the reply or the client's end on $port ($options)" done_or_ended
  exec 3>&-
  kill "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  client_pid=""
}

served() {
  local port="$1"
  if [[ "$port" == 42127 ]]; then
    [[ "$(od -An -v -tx1 "$work/reply.bin" | tr -d ' \n')" == "$blaze_reply" ]]
  else
    [[ $(stat -c %s "$work/reply.bin") -eq 543 ]] &&
      head -c 17 "$work/reply.bin" | grep -q '^HTTP/1.1 200 OK'
  fi
}

# One row: port, s_client's version options, what the client must get (served: the whole
# worked reply; refused: no byte of a reply and the version refusal, which SSL 3.0, having no
# protocol_version alert, receives as a handshake_failure alert).
check() {
  local port="$1" options="$2" expect="$3"
  exchange "$port" "$options"
  case "$expect" in
    served) served "$port" || fail "$port $options: the worked reply did not come" ;;
    refused)
      [[ ! -s "$work/reply.bin" ]] || fail "$port $options: a refused client got a reply"
      grep -q 'sslv3 alert handshake failure' "$work/client.err" ||
        fail "$port $options: no handshake_failure alert"
      ;;
  esac
  echo "ok: $port $options: $expect"
}

# The log line of a failed first attempt, counted so far.
first_failures() { grep -c "ERROR al autenticar al cliente en el servidor!, probando" \
  "$work/server.out" || true; }
first_failures_above() { (($(first_failures) > $1)); }

start_listening "$legacy"
# Port 42127 tries SSL 3.0 with TLS 1.0 first; port 42230 the default set, TLS 1.0 and up.
rows=(
  "42127|-ssl3|served"
  "42127|-tls1|served"
  "42230|-ssl3|refused"
  "42230|-tls1|served"
  "42230|-tls1_2|served"
)
for row in "${rows[@]}"; do
  IFS='|' read -r port options expect <<<"$row"
  before="$(first_failures)"
  check "$port" "$options" "$expect"
  after="$(first_failures)"
  # Served rows met the first attempt; the refusal on 42230 came from the default set.
  if [[ "$expect" == served ]]; then
    ((after == before)) || fail "$port $options needed a second attempt"
  else
    wait_until "the first attempt's failure line" first_failures_above "$before"
  fi
done
stop_server

if [[ -n "$default" ]]; then
  # The build on the system's OpenSSL: no SSL 3.0 on either port, TLS 1.0 as before.
  # The same old certificate files: this build opens them with the system's legacy module.
  start_listening "$default"
  for row in "42127|-ssl3|refused" "42230|-ssl3|refused" "42127|-tls1|served"; do
    IFS='|' read -r port options expect <<<"$row"
    check "$port" "$options" "$expect"
  done
  stop_server
fi
echo "legacy TLS test passed"

# shellcheck shell=bash
# Shell helpers of the scripts that start the server and talk to it with command-line clients
# (sourced). The sourcing script defines `fail MESSAGE` and may set `deadline` (seconds).

# Waits until the command succeeds, for at most $deadline seconds (60 when unset).
wait_until() {
  local what="$1"
  shift
  local end=$((SECONDS + ${deadline:-60}))
  until "$@"; do
    ((SECONDS < end)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# Writes a configuration with both hubs on: BF4 behind 192.168.1.20 (ports 10040/10041, secure
# 1) and BFH behind 10.0.0.5:10041. Usage: write_test_config FILE DEBUGLOG(true|false)
write_test_config() {
  cat >"$1" <<YAML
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
DebugLog: $2
YAML
}

# Starts the server BINARY (an absolute path) in the working folder DIR, whose Data/certs/ holds
# what scripts/make_dev_certs.sh makes, with no standard input and its output in FILE; sets
# server_pid. Usage: start_server BINARY DIR FILE
# The sourcing script may set server_runner, words put before the binary (as in
# `server_runner=(taskset -c 1)`, the process being the server's still), and server_console=pipe
# for an output that reaches FILE through a pipe that cat reads, as a console that someone reads.
start_server() {
  local binary="$1" dir="$2" out="$3"
  local runner=("${server_runner[@]}")
  : >"$out"
  (
    cd "$dir"
    TAVRELO_CERT_PASSWORD="$(cat Data/certs/cert-password)"
    export TAVRELO_CERT_PASSWORD
    if [[ "${server_console:-file}" == pipe ]]; then
      exec "${runner[@]}" "$binary" </dev/null > >(exec cat >"$out") 2>&1
    fi
    exec "${runner[@]}" "$binary" </dev/null >"$out" 2>&1
  ) &
  server_pid=$!
}

# Whether the server output FILE holds the listening lines of both ports.
both_listening() {
  grep -q "Started listening on 0.0.0.0:42127" "$1" &&
    grep -q "Started listening on 0.0.0.0:42230" "$1"
}

# The getServerInstance request of a BF4 client, message number 3, and the 66-byte reply that
# the configuration above gives it (hexadecimal).
# shellcheck disable=SC2034  # used by the sourcing scripts
blaze_request='00 1d 00 05 00 01 00 00 00 00 00 03 86 28 e4 00 05 8e cb b4 01 0e 77 61 72 73 61
77 20 63 6c 69 65 6e 74 00 96 69 e8 00 01'
blaze_reply='0036000500010000100000038649320600da1b3503a2fcf4010d3139322e3136382e312e323000a7000000
9484c08a18c2fcb400b99c0100ce58f50001e24bb30000'
blaze_reply="$(echo "$blaze_reply" | tr -d ' \n')"

# Hexadecimal bytes (blank-separated) as printf escapes, one \xNN a byte: bytes with coreutils
# alone, as in: printf "$(hex_escapes "$hex")"
hex_escapes() { echo "$1" | tr -s ' \n' ' ' | sed 's/ *$//; s/^/\\x/; s/ /\\x/g'; }

#!/usr/bin/env bash
# What one handshake at a time costs a real client: starts the server in a network namespace
# of its own, in a working folder like the one scripts/run_server.sh prepares (the sample
# configuration, development certificates), and runs bench/exposure.py against it.
# Usage: bench/exposure.sh [exposure.py arguments]   (as root; e.g. `silent partial --runs 3`)
# Settings, from the environment:
#   EXPOSURE_BUILD=build   the build folder with bf_tavrelo
#   EXPOSURE_SERVER=PATH   the server binary itself, instead
#   EXPOSURE_RUNNER=WORDS  words put before the server's binary, the process being the
#                          server's still (e.g. `prlimit --nofile=1024:20000`)
#   EXPOSURE_NFT=FILE      nftables rules loaded in the namespace first (e.g.
#                          scripts/tavrelo-limit.nft; flood peers then need --peer-sources)
#   EXPOSURE_LOG=FILE      the server's log (with its Debug lines) is copied there at the end
#   EXPOSURE_CLIENT=FILE   the client run instead of bench/exposure.py (e.g. bench/body_burst.py);
#                          it finds the server's process id in EXPOSURE_SERVER_PID and its
#                          console output in the file EXPOSURE_SERVER_OUT
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
server="${EXPOSURE_SERVER:-$repo/${EXPOSURE_BUILD:-build}/bf_tavrelo}"
[[ -x "$server" ]] || {
  echo "missing $server: scripts/build.sh ${EXPOSURE_BUILD:-build} -- bf_tavrelo" >&2
  exit 1
}
if [[ -z "${EXPOSURE_IN_NETNS:-}" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "run as root: the server's namespace is made with unshare -n" >&2
    exit 1
  fi
  scripts/install_deps.sh --bench
  exec unshare -n env EXPOSURE_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up
if [[ -n "${EXPOSURE_NFT:-}" ]]; then
  nft -f "$EXPOSURE_NFT"
  echo "nft_rules=$EXPOSURE_NFT"
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [[ -z "${EXPOSURE_LOG:-}" ]] || cp "$work/Logs/Tavrelo.log" "$EXPOSURE_LOG" || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/Config" "$work/Logs" "$work/Data/certs"
cp scripts/config.sample.yml "$work/Config/config.yml"
if [[ -n "${EXPOSURE_LOG:-}" ]]; then
  sed -i 's/^DebugLog: false/DebugLog: true/' "$work/Config/config.yml"
fi
scripts/make_dev_certs.sh "$work/Data/certs" >/dev/null
# shellcheck source=scripts/server_test_helpers.sh
source scripts/server_test_helpers.sh
read -ra server_runner <<<"${EXPOSURE_RUNNER:-}"
start_server "$(realpath "$server")" "$work" "$work/server.out"
for _ in $(seq 100); do
  if ss -ltnH 'sport = :42127' | grep -q . && ss -ltnH 'sport = :42230' | grep -q .; then break; fi
  sleep 0.1
done
ss -ltnH 'sport = :42127' | grep -q . || { cat "$work/server.out" >&2; exit 1; }

echo "server=$server"
echo "somaxconn=$(cat /proc/sys/net/core/somaxconn)"
status=0
export EXPOSURE_SERVER_PID="$server_pid" EXPOSURE_SERVER_OUT="$work/server.out"
python3 "$repo/${EXPOSURE_CLIENT:-bench/exposure.py}" "$@" || status=$?
# Figures are only worth something if the server lived through the whole run.
if ! kill -0 "$server_pid" 2>/dev/null; then
  wait "$server_pid" || echo "the server ended during the run (status $?)" >&2
  server_pid=""
  exit 1
fi
exit "$status"

#!/usr/bin/env bash
# A/B of two server binaries on full TLS handshakes (port 42127, TLS 1.0): the server's CPU per
# handshake and its system calls per connection, in alternating rounds, with medians.
#
# Each round starts A and B in turn (the order flips every round, so that a drift of the
# machine's load falls on both alike), each pinned to one core, with the working folder that
# scripts/run_server.sh prepares (scripts/config.sample.yml, scripts/make_dev_certs.sh), and
# runs AB_COUNT handshakes of AB_CLIENTS parallel clients against it. CPU per handshake is the
# server's user + system time over those handshakes (/proc/PID/stat, read by tavrelo_load)
# divided by their number. Then, once per binary, `strace -f -c` attached to the running
# server counts the system calls of AB_STRACE_COUNT handshakes (start-up left out).
#
# Usage: bench/ab_handshake.sh A_BINARY B_BINARY   (as root: it runs in a network namespace
#        of its own, so that the fixed ports meet no other server)
# Settings, from the environment:
#   AB_ROUNDS=5           rounds (each runs A and B once)
#   AB_COUNT=4000         handshakes per run
#   AB_CLIENTS=16         parallel clients
#   AB_CORE=1             the core of the server; the client runs on the others
#   AB_STRACE_COUNT=1000  handshakes counted under strace (0: no strace)
#   AB_CONSOLE=file       the server's standard output: file, or pipe (read by cat)
#   AB_LOAD=build/bench/tavrelo_load   the load client
#   AB_OUT=               a folder for the raw results (default: a temporary one)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [[ $# -ne 2 ]]; then
  echo "usage: $0 A_BINARY B_BINARY" >&2
  exit 2
fi
bin_a=$(realpath "$1")
bin_b=$(realpath "$2")
rounds=${AB_ROUNDS:-5}
count=${AB_COUNT:-4000}
clients=${AB_CLIENTS:-16}
core=${AB_CORE:-1}
strace_count=${AB_STRACE_COUNT:-1000}
console=${AB_CONSOLE:-file}
load_bin=$(realpath "${AB_LOAD:-build/bench/tavrelo_load}")
port=42127

for b in "$bin_a" "$bin_b" "$load_bin"; do
  [[ -x "$b" ]] || { echo "missing $b" >&2; exit 1; }
done
if [[ "$strace_count" != 0 ]] && ! command -v strace >/dev/null; then
  echo "strace is missing (apt-get install strace), or set AB_STRACE_COUNT=0" >&2
  exit 1
fi

if [[ -z "${AB_IN_NETNS:-}" ]]; then
  scripts/install_deps.sh --bench
  exec unshare -n env AB_IN_NETNS=1 "$repo/bench/ab_handshake.sh" "$@"
fi
ip link set lo up
sysctl -q -w net.ipv4.ip_local_port_range="10000 65000"
ulimit -n 65536 2>/dev/null || true

ncpu=$(nproc)
others=()
for ((i = 0; i < ncpu; i++)); do [[ $i == "$core" ]] || others+=("$i"); done
client_cpus=$(IFS=,; echo "${others[*]}")

tmp=$(mktemp -d /tmp/tavrelo-ab.XXXXXX)
out=${AB_OUT:-$tmp/results}
mkdir -p "$out"
srv="$tmp/server"
mkdir -p "$srv/Config" "$srv/Logs"
cp scripts/config.sample.yml "$srv/Config/config.yml"
scripts/make_dev_certs.sh "$srv/Data/certs" >/dev/null
# shellcheck source=scripts/server_test_helpers.sh
source scripts/server_test_helpers.sh
server_runner=(taskset -c "$core")
server_console=$console

server_pid=""
stop_server() {
  [[ -n "$server_pid" ]] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
trap 'stop_server; rm -rf "$tmp/server"' EXIT

# start_pinned BINARY: the server in its working folder, pinned, standard input empty; returns
# once it listens on both ports.
start_pinned() {
  rm -f "$srv/Logs/"*
  start_server "$1" "$srv" "$tmp/console.log"
  for _ in $(seq 1 150); do
    if ss -ltnH "sport = :$port" | grep -q . && ss -ltnH "sport = :42230" | grep -q .; then
      sleep 0.5
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the server $1 did not start:" >&2
  tail -20 "$tmp/console.log" >&2
  exit 1
}

# load N: N handshakes against the running server; key=value lines on standard output.
load() {
  taskset -c "$client_cpus" "$load_bin" --port "$port" --mode handshake --tls tls1 \
    --clients "$clients" --count "$1" --pid "$server_pid"
}

get() { grep -m1 "^$2=" "$1" | cut -d= -f2-; }

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)]; else print "n/a" }'; }

echo "A: $bin_a"
echo "B: $bin_b"
echo "$rounds rounds of $count handshakes, $clients clients, server on core $core," \
  "console to a $console; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2 == 1)); then order=(a b); else order=(b a); fi
  for which in "${order[@]}"; do
    if [[ $which == a ]]; then bin=$bin_a; else bin=$bin_b; fi
    start_pinned "$bin"
    load "$count" > "$out/$which-r$r" 2> "$out/$which-r$r.err" || echo "  ($which round $r: failures)" >&2
    stop_server
    printf '  round %d %s: %s us/handshake (%s/s, %s failed)\n' "$r" "$which" \
      "$(get "$out/$which-r$r" server_cpu_us_per_op)" "$(get "$out/$which-r$r" rate_per_s)" \
      "$(get "$out/$which-r$r" errors)"
  done
done

# Syscalls per connection: strace attached after start-up, AB_STRACE_COUNT handshakes.
declare -A calls=()
if [[ "$strace_count" != 0 ]]; then
  for which in a b; do
    if [[ $which == a ]]; then bin=$bin_a; else bin=$bin_b; fi
    start_pinned "$bin"
    strace -f -c -q -o "$out/$which-strace" -p "$server_pid" &
    strace_pid=$!
    sleep 1
    load "$strace_count" > "$out/$which-strace-load" 2>&1 || true
    sleep 0.5
    kill -INT "$strace_pid"
    wait "$strace_pid" 2>/dev/null || true
    stop_server
  done
fi

cpu_a=$(for ((r = 1; r <= rounds; r++)); do get "$out/a-r$r" server_cpu_us_per_op; done | median)
cpu_b=$(for ((r = 1; r <= rounds; r++)); do get "$out/b-r$r" server_cpu_us_per_op; done | median)
spread() {
  for ((r = 1; r <= rounds; r++)); do get "$out/$1-r$r" server_cpu_us_per_op; done | sort -g |
    awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'
}
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| | server CPU µs per handshake, median (lowest-highest) |"
echo "|---|---|"
echo "| A | $cpu_a ($(spread a)) |"
echo "| B | $cpu_b ($(spread b)) |"
awk -v a="$cpu_a" -v b="$cpu_b" 'BEGIN { if (a + 0 > 0) printf "\nB / A: %.3f\n", b / a }'
if [[ "$strace_count" != 0 ]]; then
  echo
  echo "System calls per connection ($strace_count handshakes under strace -f -c):"
  echo
  echo "| syscall | A | B |"
  echo "|---|---|---|"
  # strace -c lines: % time, seconds, usecs/call, calls, [errors], syscall.
  summary() { awk '$1 ~ /^[0-9.]+$/ && NF >= 5 { print $NF, $4 }' "$out/$1-strace"; }
  join -a1 -a2 -e 0 -o 0,1.2,2.2 <(summary a | sort) <(summary b | sort) |
    awk -v n="$strace_count" '$1 != "total" { printf "| %s | %.2f | %.2f |\n", $1, $2 / n, $3 / n;
                                              ta += $2; tb += $3 }
                              END { printf "| all | %.2f | %.2f |\n", ta / n, tb / n }'
fi
echo
echo "Raw results in $out"

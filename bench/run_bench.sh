#!/usr/bin/env bash
# The redirector's benchmark, in one run on this machine:
#  - full TLS handshakes on its two listeners (42127: TLS 1.0; 42230: every version) against
#    nginx doing the same work (one worker, the same RSA-2048 certificate, security level 0,
#    no session cache, no tickets) and against the one-core limit of RSA-2048 signatures, with
#    the server pinned to one core, at 1, 4 and 16 parallel clients;
#  - the time from a whole getServerInstance request (and HTTP request) to its whole reply;
#  - capacity: BENCH_HOLD connections held idle on 42127, the server's memory and CPU while
#    they wait, then every one answered and checked byte for byte.
# It prints the table and writes it to bench/RESULTS.md, with the commands behind each figure.
#
# Usage: bench/run_bench.sh   (as root, or as a user with sudo for the install step)
# Settings, from the environment:
#   BENCH_SECONDS=10      length of each measurement
#   BENCH_REPEAT=3        repetitions of each handshake measurement (the table shows medians)
#   BENCH_CORE=1          the core that the server (ours or nginx) and `openssl speed` run on;
#                         the load client runs on the other cores
#   BENCH_HOLD=1000       connections of the capacity run; BENCH_IDLE=10 seconds held idle
#   BENCH_BUILD=build-bench, BENCH_JOBS=4   build folder and parallel compile jobs
#   NGINX_TLS1_PORT=44127, NGINX_DEFAULT_PORT=44230   nginx's two ports
#   BENCH_NETNS=1         run inside a network namespace of its own (root only), so that the
#                         server's fixed ports never meet another program's; 0 to use the
#                         machine's loopback, after checking that the ports are free
#   BENCH_NICE=-10        niceness of the servers, the client and `openssl speed`, so that
#                         other work on this machine takes less of their cores (0: as is)
#   BENCH_PROFILE=0       1: also record perf profiles of our server (handshakes, idle hold)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=${BENCH_SECONDS:-10}
repeat=${BENCH_REPEAT:-3}
hold=${BENCH_HOLD:-1000}
idle=${BENCH_IDLE:-10}
build=${BENCH_BUILD:-build-bench}
jobs=${BENCH_JOBS:-4}
nginx_tls1_port=${NGINX_TLS1_PORT:-44127}
nginx_default_port=${NGINX_DEFAULT_PORT:-44230}
profile=${BENCH_PROFILE:-0}
niceness=${BENCH_NICE:--10}
blaze_port=42127
http_port=42230

# ---- Install step: what the run needs, from Debian's packages ----
if [[ -z "${BENCH_IN_NETNS:-}" ]]; then
  scripts/install_deps.sh --bench

  # ---- Build (before the namespace: nothing below needs the network) ----
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRELO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target bf_tavrelo tavrelo_load

  if [[ "${BENCH_NETNS:-1}" == 1 && $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    exec unshare -n env BENCH_IN_NETNS=1 "$repo/bench/run_bench.sh" "$@"
  fi
fi

server_bin="$repo/$build/bf_tavrelo"
load_bin="$repo/$build/bench/tavrelo_load"
[[ -x "$server_bin" && -x "$load_bin" ]] || { echo "missing $server_bin or $load_bin" >&2; exit 1; }

if [[ -n "${BENCH_IN_NETNS:-}" ]]; then
  ip link set lo up
  # This namespace's own settings: a wide range of client ports, and the servers' ports kept
  # out of it.
  sysctl -q -w net.ipv4.ip_local_port_range="10000 65000"
  sysctl -q -w net.ipv4.ip_local_reserved_ports="$blaze_port,$http_port,$nginx_tls1_port,$nginx_default_port"
  where="its own network namespace (loopback)"
else
  scripts/reserve_ports.sh
  where="the machine's loopback"
fi

# Thousands of connections on both ends.
ulimit -Hn 65536 2>/dev/null || true
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# ---- Cores: the server on one, the client on the others ----
ncpu=$(nproc)
core=${BENCH_CORE:-$((ncpu > 1 ? 1 : 0))}
siblings=$(cat "/sys/devices/system/cpu/cpu$core/topology/thread_siblings_list" 2>/dev/null || echo "$core")
declare -A used=()
IFS=, read -ra parts <<< "$siblings"
for part in "${parts[@]}"; do
  for ((i = ${part%-*}; i <= ${part#*-}; i++)); do used[$i]=1; done
done
others=()
for ((i = 0; i < ncpu; i++)); do [[ -n "${used[$i]:-}" ]] || others+=("$i"); done
client_cpus=$(IFS=,; echo "${others[*]}")
if [[ -z "$client_cpus" ]]; then client_cpus=$(seq -s, 0 $((ncpu - 1))); fi
cpu_mask="1$(printf '%*s' "$core" '' | tr ' ' 0)"

tmp=$(mktemp -d /tmp/tavrelo-bench.XXXXXX)
results="$tmp/results"
mkdir -p "$results"
server_pid=""
nginx_pid=""
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then kill -TERM "$server_pid"; fi
  if [[ -n "$nginx_pid" ]] && kill -0 "$nginx_pid" 2>/dev/null; then kill -QUIT "$nginx_pid"; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT

# ---- One certificate for everyone: RSA 2048, self-signed; PEM for nginx, PKCS#12 for us ----
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" \
  -days 30 -subj "/CN=localhost" 2>/dev/null
password=$(openssl rand -hex 16)
srv="$tmp/server"
mkdir -p "$srv/Config" "$srv/Logs" "$srv/Data/certs"
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" \
  -out "$srv/Data/certs/certRedirector.pfx" -passout "pass:$password"
cp "$srv/Data/certs/certRedirector.pfx" "$srv/Data/certs/spring14.pfx"

# The back-ends that the load client's expected replies are built for.
cat > "$srv/Config/config.yml" <<'EOF'
BF_TavreloConfiguration:
  UseBF3_BF4Redirector: true
  BF3_BlazeIP: 127.0.0.1
  BF3_BlazeServerPort: 10003
  BF3_BlazeClientPort: 10004
  BF3_BlazeSecure: 0
  BF4_BlazeIP: 192.168.1.20
  BF4_BlazeServerPort: 10040
  BF4_BlazeClientPort: 10041
  BF4_BlazeSecure: 1
  MOHW_BlazeIP: 127.0.0.1
  MOHW_BlazeServerPort: 10060
  MOHW_BlazeClientPort: 10061
  MOHW_BlazeSecure: 0
  UseBFHRedirector: true
  BFH_BlazeIP: 10.0.0.5
  BFH_BlazeServerPort: 10041
  BFH_BlazeClientPort: 10081
  BFH_BlazeSecure: 0
DebugLog: false
EOF

# ---- Helpers ----
commands="$tmp/commands.txt"
: > "$commands"

# run NAME ARGS...: one load-client run, its key=value lines kept in results/NAME.
run() {
  local name=$1
  shift
  echo "nice -n $niceness taskset -c $client_cpus tavrelo_load $*" >> "$commands"
  local rc=0
  nice -n "$niceness" taskset -c "$client_cpus" "$load_bin" --label "$name" "$@" > "$results/$name" || rc=$?
  if [[ $rc -ne 0 ]]; then echo "  ($name: the client reported failures, exit $rc)" >&2; fi
}

# get NAME KEY: one figure of a run, or "n/a".
get() {
  local v
  v=$(grep -m1 "^$2=" "$results/$1" 2>/dev/null | cut -d= -f2-) || true
  echo "${v:-n/a}"
}

# calc EXPR with a, b: a figure, or "n/a" when an operand is missing or the divisor is zero.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "n/a" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'
}

# verdict VALUE OP LIMIT: "met" or "NOT met" (or "n/a").
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    if (v == "n/a" || l == "n/a") { print "n/a"; exit }
    ok = (op == "<=") ? (v + 0 <= l + 0) : (op == ">=") ? (v + 0 >= l + 0) : (op == "<") ? (v + 0 < l + 0) : (v + 0 > l + 0)
    print ok ? "met" : "NOT met" }'
}

port_busy() { ss -ltnH "sport = :$1" | grep -q .; }

wait_listening() {
  local pid=$1
  shift
  for _ in $(seq 1 150); do
    local all=1
    for p in "$@"; do port_busy "$p" || all=0; done
    [[ $all == 1 ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_server() {
  for p in $blaze_port $http_port; do
    if port_busy "$p"; then
      echo "port $p is in use (another server or test is running); not starting ours" >&2
      exit 1
    fi
  done
  rm -f "$srv/Logs/"*
  (cd "$srv" && TAVRELO_CERT_PASSWORD="$password" exec nice -n "$niceness" taskset -c "$core" "$server_bin" \
     < /dev/null > "$tmp/server-console.log" 2>&1) &
  server_pid=$!
  if ! wait_listening "$server_pid" $blaze_port $http_port; then
    echo "our server did not start listening on $blaze_port and $http_port:" >&2
    tail -20 "$tmp/server-console.log" >&2
    exit 1
  fi
}

stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

clients_list=(1 4 16)

# med NAME KEY: the median of a figure over the repetitions NAME-r1, NAME-r2, ...
med() {
  local values=() v r
  for ((r = 1; r <= repeat; r++)); do
    v=$(get "$1-r$r" "$2")
    [[ $v != n/a ]] && values+=("$v")
  done
  if [[ ${#values[@]} -eq 0 ]]; then echo n/a; return; fi
  printf '%s\n' "${values[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# spread NAME KEY: "lowest-highest" of a figure over the repetitions.
spread() {
  local r
  for ((r = 1; r <= repeat; r++)); do get "$1-r$r" "$2"; done | grep -v n/a | sort -g |
    awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%s-%s", lo, hi; else print "n/a" }'
}

# total NAME KEY: the sum of a count over the repetitions.
total() {
  local r
  for ((r = 1; r <= repeat; r++)); do get "$1-r$r" "$2"; done |
    awk '$1 != "n/a" { s += $1; n++ } END { if (n) print s; else print "n/a" }'
}

# ---- The one-core limit ----
echo "== one-core limit: openssl speed -seconds 5 rsa2048 on core $core"
limit=$(nice -n "$niceness" taskset -c "$core" openssl speed -seconds 5 rsa2048 2>/dev/null | awk '/^rsa 2048 bits/ { print $6 }')
limit=${limit:-n/a}
echo "   $limit signatures/s"

# ---- Handshakes: nginx and ours side by side, measured in turn ----
# Both servers run for the whole section, each idle while the other is measured, and every
# measurement is repeated BENCH_REPEAT times in alternation: whatever else this machine does
# in the meantime falls on both alike. The table gives the median of the repetitions.
echo "== nginx: one worker on core $core, ports $nginx_tls1_port (TLS 1.0) and $nginx_default_port (default)"
ng="$tmp/nginx"
mkdir -p "$ng"
cp "$tmp/key.pem" "$tmp/cert.pem" "$ng/"
sed -e "s|@DIR@|$ng|g" -e "s|@CPU_MASK@|$cpu_mask|" -e "s|@TLS1_PORT@|$nginx_tls1_port|" \
  -e "s|@DEFAULT_PORT@|$nginx_default_port|" -e "s|@NOFILE@|$(ulimit -Hn)|" \
  bench/nginx.conf.in > "$ng/nginx.conf"
for p in $nginx_tls1_port $nginx_default_port; do
  if port_busy "$p"; then echo "port $p is in use; set NGINX_TLS1_PORT / NGINX_DEFAULT_PORT" >&2; exit 1; fi
done
nice -n "$niceness" nginx -p "$ng" -c "$ng/nginx.conf" -e "$ng/error.log" > "$ng/console.log" 2>&1 &
nginx_pid=$!
if ! wait_listening "$nginx_pid" "$nginx_tls1_port" "$nginx_default_port"; then
  echo "nginx did not start:" >&2
  cat "$ng/console.log" "$ng/error.log" >&2 || true
  exit 1
fi
nginx_worker=$(ps -o pid= --ppid "$nginx_pid" | tr -d ' ' | head -1)
nginx_version=$(nginx -v 2>&1 | sed 's/^nginx version: //')
echo "== our server on core $core, ports $blaze_port and $http_port"
start_server

for ((rep = 1; rep <= repeat; rep++)); do
  echo "-- handshakes, repetition $rep of $repeat"
  for kind in tls1 default; do
    if [[ $kind == tls1 ]]; then ours_port=$blaze_port; ng_port=$nginx_tls1_port; else ours_port=$http_port; ng_port=$nginx_default_port; fi
    for c in "${clients_list[@]}"; do
      run "nginx-$kind-$c-r$rep" --port "$ng_port" --mode handshake --tls "$kind" --clients "$c" \
        --duration "$seconds" --pid "$nginx_worker"
      # The profile samples the server's whole core, so that the connections' own threads,
      # which come and go during the run, are in it too.
      if [[ "$profile" == 1 && $rep == 1 && $kind == tls1 && $c == 16 ]]; then
        perf record -q -g -C "$core" -o "$tmp/perf-handshake.data" -- sleep "$seconds" &
        perf_pid=$!
      fi
      run "ours-$kind-$c-r$rep" --port "$ours_port" --mode handshake --tls "$kind" --clients "$c" \
        --duration "$seconds" --pid "$server_pid"
      if [[ "$profile" == 1 && $rep == 1 && $kind == tls1 && $c == 16 ]]; then wait "$perf_pid" || true; fi
    done
  done
done
run "nginx-http-1" --port "$nginx_default_port" --mode http --tls default --clients 1 \
  --duration "$seconds" --window-ms 0 --pid "$nginx_worker"
kill -QUIT "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=""

# ---- Requests ----
# Each client pauses 5 ms after a reply (so that its next request never lands in the server's
# 1 ms pause after a written reply, which would start the window late), and the clients'
# first requests are spread over one window, as independent clients would be; the burst run
# sends all 64 at the same moment, every time.
echo "== requests"
for c in 1 16 64; do
  run "ours-blaze-$c" --port $blaze_port --mode blaze --tls tls1 --clients "$c" \
    --duration "$seconds" --gap-ms 5 --spread-ms 100 --expect bench --pid "$server_pid"
done
run "ours-blaze-64-burst" --port $blaze_port --mode blaze --tls tls1 --clients 64 \
  --duration "$seconds" --gap-ms 5 --expect bench --pid "$server_pid"
for c in 1 16; do
  run "ours-http-$c" --port $http_port --mode http --tls default --clients "$c" \
    --duration "$seconds" --gap-ms 5 --spread-ms 100 --expect bench --pid "$server_pid"
done
rss_after_load=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status")
stop_server

# Capacity, on a freshly started server.
echo "== capacity: $hold connections held for $idle s on $blaze_port"
start_server
if [[ "$profile" == 1 ]]; then
  # The profile covers the idle part of the hold: it starts once the connections are open.
  ( while [[ $(find "/proc/$server_pid/task" -maxdepth 1 -mindepth 1 2>/dev/null | wc -l) -lt $hold ]]; do
      sleep 0.2
    done
    sleep 1
    perf record -q -g -C "$core" -o "$tmp/perf-idle.data" -- sleep $((idle / 2 > 0 ? idle / 2 : 1)) ) &
  perf_pid=$!
fi
run "ours-hold" --port $blaze_port --mode blaze --tls tls1 --hold "$hold" --idle "$idle" \
  --clients 4 --timeout 20 --expect bench --pid "$server_pid"
if [[ "$profile" == 1 ]]; then wait "$perf_pid" || true; fi
stop_server
if [[ "$profile" == 1 ]]; then
  for p in handshake idle; do
    perf report -i "$tmp/perf-$p.data" --comm bf_tavrelo --percentage relative --no-children \
      -g none --sort dso,sym --stdio 2> /dev/null | grep -v '^#' | grep . | head -60 \
      > "$tmp/perf-$p.txt" || true
  done
  echo "perf profiles: $tmp/perf-handshake.txt, $tmp/perf-idle.txt"
fi

# ---- The table ----
out="$tmp/RESULTS.md"
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run_bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$repo" diff --quiet HEAD -- 2>/dev/null || echo ' with local changes')."
  echo "Machine: $ncpu cores ($(lscpu 2>/dev/null | awk -F: '/Model name/ { gsub(/^ +/, "", $2); print $2; exit }')), Linux $(uname -r), $(openssl version | cut -d' ' -f1-2), nginx $nginx_version; run in $where."
  echo "Each server (ours, nginx's one worker, \`openssl speed\`) ran pinned to core $core; the load client on cores $client_cpus; all at niceness $niceness. Each measurement lasted $seconds s."
  echo
  echo "## Full TLS handshakes"
  echo
  echo "One new TCP connection per handshake, no session resumption. Server CPU is the user + system time of the server's process (nginx: its worker) over the run, from /proc/PID/stat, divided by the handshakes. One-core limit: \`openssl speed -seconds 5 rsa2048\` on core $core, **$limit** RSA-2048 signatures/s (one signature per full handshake)."
  echo
  echo "Each figure is the median of $repeat repetitions (lowest-highest rate in brackets), measured in alternation with the other server."
  echo
  echo "| ours (port, version) | nginx port | clients | ours hs/s | nginx hs/s | ours / nginx, same clients | ours / nginx 1 client | ours / nginx 16 clients | ours / one-core limit | ours CPU µs/hs | nginx CPU µs/hs | CPU ours / nginx | ours p50 / p99 ms | nginx p50 / p99 ms |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for kind in tls1 default; do
    if [[ $kind == tls1 ]]; then ours_port=$blaze_port; ng_port=$nginx_tls1_port; else ours_port=$http_port; ng_port=$nginx_default_port; fi
    ng1=$(med "nginx-$kind-1" rate_per_s)
    ng16=$(med "nginx-$kind-16" rate_per_s)
    for c in "${clients_list[@]}"; do
      o="ours-$kind-$c"
      n="nginx-$kind-$c"
      or=$(med "$o" rate_per_s)
      nr=$(med "$n" rate_per_s)
      oc=$(med "$o" server_cpu_us_per_op)
      nc=$(med "$n" server_cpu_us_per_op)
      echo "| $ours_port, $(get "$o-r1" protocol) | $ng_port, $(get "$n-r1" protocol) | $c | $or ($(spread "$o" rate_per_s)) | $nr ($(spread "$n" rate_per_s)) | $(ratio "$or" "$nr") | $(ratio "$or" "$ng1") | $(ratio "$or" "$ng16") | $(ratio "$or" "$limit") | $oc | $nc | $(ratio "$oc" "$nc") | $(med "$o" latency_p50_ms) / $(med "$o" latency_p99_ms) | $(med "$n" latency_p50_ms) / $(med "$n" latency_p99_ms) |"
    done
  done
  echo
  echo "Failed handshakes over all repetitions: $(for kind in tls1 default; do for c in "${clients_list[@]}"; do printf 'ours-%s-%s %s, nginx-%s-%s %s; ' "$kind" "$c" "$(total "ours-$kind-$c" errors)" "$kind" "$c" "$(total "nginx-$kind-$c" errors)"; done; done)"
  echo
  echo "### Where the time of a sequential handshake goes (1 client, mean µs, median of the repetitions)"
  echo
  echo "Phases seen by the client: TCP connect; the client building its hello; from the hello to the server's first answer (the server accepting the connection and computing its whole first flight, the signature included); the client's work up to its Finished; the wait for the server's Finished (TLS 1.2 and older). Total is 1 / rate."
  echo
  echo "| run | total | tcp | hello | server flight | client work | server finish | server CPU / hs | client CPU / hs |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for r in ours-tls1-1 nginx-tls1-1 ours-default-1 nginx-default-1; do
    total=$(awk -v r="$(med "$r" rate_per_s)" 'BEGIN { if (r + 0 > 0) printf "%.1f", 1e6 / r; else print "n/a" }')
    echo "| $r | $total | $(med "$r" phase_tcp_us) | $(med "$r" phase_hello_us) | $(med "$r" phase_server_flight_us) | $(med "$r" phase_client_work_us) | $(med "$r" phase_server_finish_us) | $(med "$r" server_cpu_us_per_op) | $(med "$r" client_cpu_us_per_op) |"
  done
  echo
  echo "## Request to reply"
  echo
  echo "Each client holds one connection and sends its next request 5 ms after the last reply is whole (the server pauses 1 ms after each written reply; a request that came during the pause would start its window late). The clients' first requests are spread evenly over 100 ms, except in the burst run, where all 64 clients send at the same moment every time. Our server answers after 100 ms of silence from the client (its request reader's window); *after window* is the latency less those 100 ms. Every reply was checked byte for byte against the answer for the benchmark's configuration (Blaze: the 66-byte getServerInstance reply; HTTP: the 543-byte answer)."
  echo
  echo "| run | clients | replies ok | mismatched | failed | p50 ms | p99 ms | max ms | after window p99 ms | server CPU % |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for r in ours-blaze-1 ours-blaze-16 ours-blaze-64 ours-blaze-64-burst ours-http-1 ours-http-16 nginx-http-1; do
    echo "| $r | $(get "$r" clients) | $(get "$r" ok) | $(get "$r" mismatches) | $(get "$r" errors) | $(get "$r" latency_p50_ms) | $(get "$r" latency_p99_ms) | $(get "$r" latency_max_ms) | $(get "$r" after_window_p99_ms) | $(get "$r" server_cpu_pct) |"
  done
  echo
  echo "nginx answers at once (no window); its row is there for scale. Our server's resident memory after all the runs above: ${rss_after_load:-n/a} kB."
  echo
  echo "## Capacity: $hold connections held on $blaze_port"
  echo
  h=ours-hold
  echo "| connections opened | open errors | open time s | disturbed while idle | replies ok | mismatched | failed | reply p99 ms | after window p99 ms | VmRSS before kB | VmRSS idle kB | per connection kB | threads idle | idle CPU % of one core (over $(get $h idle_measured_s) s) |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  echo "| $(get $h opened) | $(get $h open_errors) | $(get $h open_s) | $(get $h idle_disturbed) | $(get $h ok) | $(get $h mismatches) | $(get $h errors) | $(get $h latency_p99_ms) | $(get $h after_window_p99_ms) | $(get $h server_rss_before_kb) | $(get $h server_rss_idle_kb) | $(get $h server_rss_per_connection_kb) | $(get $h server_threads_idle) | $(get $h server_idle_cpu_pct) |"
  echo
  echo "## Targets"
  echo
  echo "| target | figure | verdict |"
  echo "|---|---|---|"
  for kind in tls1 default; do
    ng1=$(med "nginx-$kind-1" rate_per_s)
    for c in "${clients_list[@]}"; do
      r=$(ratio "$(med "ours-$kind-$c" server_cpu_us_per_op)" "$(med "nginx-$kind-$c" server_cpu_us_per_op)")
      echo "| CPU per handshake, $kind, $c clients: at most 1.0 x nginx | $r | $(verdict "$r" '<=' 1.0) |"
    done
    r=$(ratio "$(med "ours-$kind-1" rate_per_s)" "$ng1")
    echo "| handshake rate, $kind, 1 client: at least 1.0 x nginx's 1-client rate | $r | $(verdict "$r" '>=' 1.0) |"
    for c in 4 16; do
      r=$(ratio "$(med "ours-$kind-$c" rate_per_s)" "$ng1")
      echo "| handshake rate, $kind, $c clients: at least 0.9 x nginx's 1-client rate | $r | $(verdict "$r" '>=' 0.9) |"
    done
  done
  for r in ours-blaze-1 ours-blaze-16 ours-blaze-64 ours-blaze-64-burst; do
    v=$(get "$r" after_window_p99_ms)
    how="spread"
    [[ $r == *burst ]] && how="all at once"
    echo "| getServerInstance reply, $(get "$r" clients) clients ($how): p99 at most 5 ms after the window | $v ms | $(verdict "$v" '<=' 5) |"
  done
  ok_all=$(awk -v ok="$(get $h ok)" -v n="$hold" 'BEGIN { print (ok == n) ? "met" : "NOT met" }')
  echo "| $hold connections held, then each answered correctly | $(get $h ok) of $hold | $ok_all |"
  rss=$(get $h server_rss_idle_kb)
  rss_mb=$(awk -v k="$rss" 'BEGIN { if (k == "n/a") print "n/a"; else printf "%.1f", k / 1024 }')
  echo "| resident memory with $hold idle connections: under 100 MB | $rss_mb MB | $(verdict "$rss_mb" '<' 100) |"
  v=$(get $h server_idle_cpu_pct)
  echo "| CPU with $hold idle connections: under 5% of one core | $v % | $(verdict "$v" '<' 5) |"
  echo
  echo "## Reproducing"
  echo
  echo "\`bench/run_bench.sh\` (settings: BENCH_SECONDS=$seconds BENCH_REPEAT=$repeat BENCH_NICE=$niceness BENCH_CORE=$core BENCH_HOLD=$hold BENCH_IDLE=$idle). It builds \`$build/\`, makes one RSA-2048 certificate (PEM for nginx, PKCS#12 for ours), starts nginx from \`bench/nginx.conf.in\` and our server in a temporary folder side by side, each pinned with \`taskset -c $core\`, and runs (each handshake command $repeat times, in alternation; PID is the server's process, for nginx its worker):"
  echo
  echo '```sh'
  echo "nice -n $niceness taskset -c $core openssl speed -seconds 5 rsa2048"
  awk '!seen[$0]++' "$commands"
  echo '```'
} > "$out"

# Notes written by hand below the marker line survive a new run.
marker='<!-- Notes below this line are kept when bench/run_bench.sh rewrites this file. -->'
{
  cat "$out"
  echo
  if [[ -f bench/RESULTS.md ]] && grep -qF "$marker" bench/RESULTS.md; then
    awk -v m="$marker" 'found || $0 == m { found = 1; print }' bench/RESULTS.md
  else
    echo "$marker"
  fi
} > "$tmp/RESULTS-with-notes.md"
cp "$tmp/RESULTS-with-notes.md" bench/RESULTS.md
cat "$out"
echo
echo "Written to bench/RESULTS.md; raw results in $results"

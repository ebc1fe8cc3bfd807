#!/usr/bin/env bash
# scripts/reserve_ports.sh in a private network namespace, where the reserved-port list is the
# namespace's own: it adds 42127 and 42230, keeps every port reserved before, adds no port
# twice and changes nothing when run again. Usage: reserve_ports_test.sh PATH_TO_SCRIPT
set -euo pipefail
script="$(realpath "$1")"
sysctl_file=/proc/sys/net/ipv4/ip_local_reserved_ports

source "$(dirname "$0")/private_netns.sh"
enter_private_netns "$0" "$@"

failures=0
# Each case: the list reserved before, then the list expected after (as the kernel shows it).
cases=(
  ""                          "42127,42230"
  "5000,6000-6010"            "5000,6000-6010,42127,42230"
  "42200-42300"               "42127,42200-42300"
  "42000-42200,50000"         "42000-42200,42230,50000"
  "42127,42230"               "42127,42230"
  "1024-65535"                "1024-65535"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  before="${cases[i]}"
  expected="${cases[i + 1]}"
  sysctl -q -w net.ipv4.ip_local_reserved_ports="$before"
  for run in first second; do
    "$script"
    got="$(cat "$sysctl_file")"
    if [[ "$got" != "$expected" ]]; then
      echo "FAIL: reserved '$before', after the $run run '$got', expected '$expected'"
      failures=$((failures + 1))
    fi
  done
done
((failures == 0)) && echo "reserve_ports.sh keeps the reserved ports"
exit $((failures > 0))

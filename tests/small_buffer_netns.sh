#!/usr/bin/env bash
# Runs a test program where send buffers are small: in a private network namespace whose
# loopback has a 1500-byte MTU and whose TCP send buffers hold 4096 bytes. Skipped (status 77)
# where no namespace can be made. Usage: small_buffer_netns.sh PROGRAM [ARGS...]
set -euo pipefail
source "$(dirname "$0")/private_netns.sh"
enter_private_netns "$0" "$@"

ip link set lo up mtu 1500
echo "4096 4096 4096" >/proc/sys/net/ipv4/tcp_wmem
echo 42127,42230 >/proc/sys/net/ipv4/ip_local_reserved_ports 2>/dev/null || true
exec "$@"

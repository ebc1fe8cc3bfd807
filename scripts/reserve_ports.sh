#!/usr/bin/env bash
# Keeps Linux from handing the server's fixed ports (42127, 42230: inside the ephemeral range)
# to outgoing connections. Needs root; says so and goes on when it cannot.
ports="42127,42230"
current=$(cat /proc/sys/net/ipv4/ip_local_reserved_ports 2>/dev/null || true)
[[ "$current" == *42127* && "$current" == *42230* ]] && exit 0
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
if ! $sudo sysctl -q -w net.ipv4.ip_local_reserved_ports="$ports" 2>/dev/null; then
  echo "warning: could not reserve ports $ports (sysctl net.ipv4.ip_local_reserved_ports)" >&2
fi
exit 0

#!/usr/bin/env bash
# Keeps Linux from handing the server's fixed ports (42127, 42230: inside the ephemeral range)
# to outgoing connections. Adds them to the ports already reserved, which stay as they are.
# Needs root; says so and goes on when it cannot.
wanted=(42127 42230)
current=$(cat /proc/sys/net/ipv4/ip_local_reserved_ports 2>/dev/null || true)

# Whether `port` lies in one of the list's entries ("5000" or "6000-6010").
covered() {
  local port="$1" entry low high
  local -a entries
  IFS=',' read -ra entries <<<"$current"
  for entry in "${entries[@]}"; do
    low="${entry%-*}"
    high="${entry#*-}"
    [[ "$low" =~ ^[0-9]+$ && "$high" =~ ^[0-9]+$ ]] || continue
    ((low <= port && port <= high)) && return 0
  done
  return 1
}

list="$current"
for port in "${wanted[@]}"; do
  covered "$port" || list="${list:+$list,}$port"
done
[[ "$list" == "$current" ]] && exit 0
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
if ! $sudo sysctl -q -w net.ipv4.ip_local_reserved_ports="$list" 2>/dev/null; then
  echo "warning: could not reserve ports ${wanted[*]} (sysctl net.ipv4.ip_local_reserved_ports)" >&2
fi
exit 0

#!/usr/bin/env bash
# Runs a program in a private network namespace of its own with the loopback up, so that the
# servers its tests start on the fixed ports 42127 and 42230 neither meet a server that runs on
# the machine nor reach it. Each run makes a new namespace, inside another one too. Where none
# can be made (no root and no user namespaces, or no `ip` to bring the loopback up), the
# program runs in the shared namespace after a note on standard error; the tests' harness then
# checks the ports itself. CTest runs the end-to-end tests through it, one namespace a test.
# Usage: tests/in_private_netns.sh PROGRAM [ARGS...]
set -euo pipefail
if [[ $# -eq 0 ]]; then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi
# The second run, in the new namespace: this script again, with --inside before the command.
if [[ "$1" == --inside ]]; then
  shift
  ip link set lo up
  # As scripts/reserve_ports.sh does for the machine: the new namespace's own setting, so that
  # the tests' outgoing connections are never given a port that a server listens on next.
  echo 42127,42230 >/proc/sys/net/ipv4/ip_local_reserved_ports 2>/dev/null || true
  exec "$@"
fi
# shellcheck source=tests/private_netns.sh
source "$(dirname "$0")/private_netns.sh"
if command -v ip >/dev/null && form="$(private_netns_form)"; then
  exec unshare "$form" "$0" --inside "$@"
fi
echo "in_private_netns.sh: no private network namespace can be made here (unshare" \
  "$(private_netns_forms) failed, or ip is missing): $1 runs in the shared one" >&2
exec "$@"

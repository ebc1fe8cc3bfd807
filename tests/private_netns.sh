# shellcheck shell=bash
# Sourced by the tests that change network settings, which are then the namespace's own:
# `enter_private_netns "$0" "$@"` runs the script again, with its arguments, in a private
# network namespace. Root makes one directly; without root (or where root alone may not), a
# user namespace of our own makes us root of the new network namespace. Where neither can be
# made, the test is skipped with exit status 77 (CTest's SKIP_RETURN_CODE).
# `run_in_private_netns "$0" "$@"` does the same but returns 1 there, for a script that can go
# on without one; `in_own_private_netns` tells the script, run again, that it is in its own.
# tests/in_private_netns.sh runs any program in a namespace of its own.
private_netns_forms() {
  if [[ $(id -u) -eq 0 ]]; then echo "-n -rn"; else echo "-rn"; fi
}

# The first of those forms that makes a namespace here; fails where none does.
private_netns_form() {
  local form
  for form in $(private_netns_forms); do
    if unshare "$form" true 2>/dev/null; then
      printf "%s\n" "$form"
      return 0
    fi
  done
  return 1
}

# The script's namespace is its own when TAVRELO_PRIVATE_NETNS names it and the script's process,
# as run_in_private_netns marks it: the programs that the script runs inherit the variable but
# not the process, so that a test run by another one makes a namespace of its own too.
in_own_private_netns() {
  [[ "${TAVRELO_PRIVATE_NETNS:-}" == "$(readlink /proc/self/ns/net) $$" ]]
}

run_in_private_netns() {
  in_own_private_netns && return 0
  local form
  form="$(private_netns_form)" || return 1
  # The mark is made inside the new namespace; unshare and both execs keep the process.
  # shellcheck disable=SC2016  # expanded by the inner shell
  exec unshare "$form" bash -c \
    'TAVRELO_PRIVATE_NETNS="$(readlink /proc/self/ns/net) $$"; export TAVRELO_PRIVATE_NETNS
     exec "$@"' bash "$@"
}

enter_private_netns() {
  run_in_private_netns "$@" && return 0
  echo "skipped: cannot make a private network namespace (unshare $(private_netns_forms)" \
    "failed; user namespaces may be disabled here)"
  exit 77
}

# Whether a server (which listens with SO_REUSEADDR) would find `port` taken: a listener, or a
# connection whose end on this machine is still open. The connections that a server closed,
# in TIME-WAIT and the like, do not count: the next server listens beside them. Without ss,
# a listener that takes a connection.
port_in_use() {
  if command -v ss >/dev/null; then
    [[ -n "$(ss -Htan state listening state established state syn-sent state close-wait \
      "sport = :$1")" ]]
  else
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
  fi
}

# For a script that goes on in the shared namespace: stops it at once (status 1) when another
# program holds one of the ports, rather than starting a server that cannot listen there.
# Usage: ports_free_or_exit PORT...
ports_free_or_exit() {
  local port
  for port in "$@"; do
    if port_in_use "$port"; then
      echo "FAIL: port $port is in use by another program (a server already running?) and no" \
        "private network namespace can be made: stop what holds it, or run this as root" >&2
      exit 1
    fi
  done
}

# shellcheck shell=bash
# Sourced by the tests that change network settings, which are then the namespace's own:
# `enter_private_netns "$0" "$@"` runs the script again, with its arguments, in a private
# network namespace. Root makes one directly; without root (or where root alone may not), a
# user namespace of our own makes us root of the new network namespace. Where neither can be
# made, the test is skipped with exit status 77 (CTest's SKIP_RETURN_CODE).
# `run_in_private_netns "$0" "$@"` does the same but returns 1 there, for a script that can go
# on without one. tests/in_private_netns.sh runs any program in a namespace of its own.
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

run_in_private_netns() {
  [[ -z "${TAVRELO_PRIVATE_NETNS:-}" ]] || return 0
  local form
  form="$(private_netns_form)" || return 1
  exec env TAVRELO_PRIVATE_NETNS=1 unshare "$form" "$@"
}

enter_private_netns() {
  run_in_private_netns "$@" && return 0
  echo "skipped: cannot make a private network namespace (unshare $(private_netns_forms)" \
    "failed; user namespaces may be disabled here)"
  exit 77
}

# For a script that goes on in the shared namespace: stops it at once (status 1) when another
# program holds one of the ports, rather than starting a server that cannot listen there.
# Usage: ports_free_or_exit PORT...
ports_free_or_exit() {
  local port
  for port in "$@"; do
    if { command -v ss >/dev/null && [[ -n "$(ss -Htln "sport = :$port")" ]]; } ||
      { ! command -v ss >/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }; then
      echo "FAIL: port $port is in use by another program (a server already running?) and no" \
        "private network namespace can be made: stop what holds it, or run this as root" >&2
      exit 1
    fi
  done
}

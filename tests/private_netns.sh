# Sourced by the tests that change network settings, which are then the namespace's own:
# `enter_private_netns "$0" "$@"` runs the script again, with its arguments, in a private
# network namespace. Root makes one directly; without root (or where root alone may not), a
# user namespace of our own makes us root of the new network namespace. Where neither can be
# made, the test is skipped with exit status 77 (CTest's SKIP_RETURN_CODE).
# `run_in_private_netns "$0" "$@"` does the same but returns 1 there, for a script that can go
# on without one.
private_netns_forms() {
  if [[ $(id -u) -eq 0 ]]; then echo "-n -rn"; else echo "-rn"; fi
}

run_in_private_netns() {
  [[ -z "${TAVRELO_PRIVATE_NETNS:-}" ]] || return 0
  local form
  for form in $(private_netns_forms); do
    if unshare "$form" true 2>/dev/null; then
      exec env TAVRELO_PRIVATE_NETNS=1 unshare "$form" "$@"
    fi
  done
  return 1
}

enter_private_netns() {
  run_in_private_netns "$@" && return 0
  echo "skipped: cannot make a private network namespace (unshare $(private_netns_forms)" \
    "failed; user namespaces may be disabled here)"
  exit 77
}

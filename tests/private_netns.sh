# Sourced by the tests that change network settings, which are then the namespace's own:
# `enter_private_netns "$0" "$@"` runs the script again, with its arguments, in a private
# network namespace. Root makes one directly; without root (or where root alone may not), a
# user namespace of our own makes us root of the new network namespace. Where neither can be
# made, the test is skipped with exit status 77 (CTest's SKIP_RETURN_CODE).
enter_private_netns() {
  [[ -z "${TAVRELO_PRIVATE_NETNS:-}" ]] || return 0
  local forms=("-rn")
  [[ $(id -u) -ne 0 ]] || forms=("-n" "-rn")
  local form
  for form in "${forms[@]}"; do
    if unshare "$form" true 2>/dev/null; then
      exec env TAVRELO_PRIVATE_NETNS=1 unshare "$form" "$@"
    fi
  done
  echo "skipped: cannot make a private network namespace (unshare ${forms[*]} failed;" \
    "user namespaces may be disabled here)"
  exit 77
}

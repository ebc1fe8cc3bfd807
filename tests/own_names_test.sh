#!/usr/bin/env bash
# The host names that the project writes into certificates and requests are its own: localhost,
# an IP address or a name under .invalid, which never resolves. No file names a domain under
# a public top-level domain, nor under .example. Usage: own_names_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z
  else
    find . -path './build*' -prune -o -path ./.git -prune -o -path ./run -prune -o -type f -print0
  fi
}

failures=0
# Certificate subjects (CN=...) and Host headers: a name with a dot must be ours.
while IFS= read -r hit; do
  name="${hit##*CN=}"
  name="${name##*Host: }"
  [[ "$name" == *.* && "$name" != *.invalid && ! "$name" =~ ^[0-9.]+$ ]] || continue
  echo "FAIL: $hit"
  failures=$((failures + 1))
done < <(files | xargs -0 grep -IhoE 'CN=[A-Za-z0-9.-]+|Host: [A-Za-z0-9.-]+' || true)
# Anything else that reads as a public domain name.
if files | xargs -0 grep -InE '\b[a-z0-9-]+\.(com|net|org|io|ea|example)\b'; then
  failures=$((failures + 1))
fi
((failures == 0)) && echo "every host name is our own"
exit $((failures > 0))

#!/usr/bin/env bash
# What scripts/install_deps.sh installs for each caller, with dpkg-query and apt-get played by
# stand-ins (nothing is installed): the server's path (scripts/run_server.sh, and
# scripts/build_legacy_tls.sh with --legacy) gets what the server needs and none of the tools
# that only the tests and benchmarks use; scripts/test.sh (--tests) and the benchmarks (--bench)
# get theirs, nftables and python3 among them. Each caller's own call is checked too.
# Usage: tests/install_deps_test.sh SOURCE_DIR
set -euo pipefail
src="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# STUB_INSTALLED: the packages that dpkg-query reports installed.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
package="${*: -1}"
[[ " ${STUB_INSTALLED:-} " == *" $package "* ]] || exit 1
printf 'install ok installed'
EOF
cat >"$work/bin/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$*" >>"$work/calls"
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Runs the script with the options given; the packages it installs, one a line, in
# $work/installed, and its status in $status.
run() {
  : >"$work/calls"
  status=0
  PATH="$work/bin:$PATH" "$src/scripts/install_deps.sh" "$@" >"$work/out" 2>&1 || status=$?
  sed -n 's/^apt-get install -y -q --no-install-recommends //p' "$work/calls" | tr ' ' '\n' |
    sed '/^$/d' >"$work/installed"
}

# Options | packages installed | packages not installed.
the_server="g++ cmake make pkg-config libssl-dev openssl libyaml-cpp-dev procps"
tests_only="googletest libgtest-dev libgmock-dev clang clang-format libclang-rt-14-dev curl"
rows=(
  "|$the_server|nftables python3 $tests_only nginx-light strace dpkg-dev"
  "--legacy|$the_server dpkg-dev gcc perl xz-utils|nftables python3 $tests_only nginx-light"
  "--tests|$the_server $tests_only iproute2 util-linux nftables python3|nginx-light dpkg-dev"
  "--bench|$the_server nginx-light linux-perf strace iproute2 python3 nftables|$tests_only"
  "--tests --legacy|$the_server $tests_only nftables python3 dpkg-dev|nginx-light"
)
for row in "${rows[@]}"; do
  IFS='|' read -r options wanted unwanted <<<"$row"
  before=$failures
  # shellcheck disable=SC2086
  run $options
  what="install_deps.sh${options:+ $options}"
  ((status == 0)) || fail "$what: status $status"
  for p in $wanted; do grep -qx -- "$p" "$work/installed" || fail "$what does not install $p"; done
  for p in $unwanted; do ! grep -qx -- "$p" "$work/installed" || fail "$what installs $p"; done
  [[ -z "$(sort "$work/installed" | uniq -d)" ]] || fail "$what names a package twice"
  ((failures > before)) ||
    echo "ok: $what installs $(wc -l <"$work/installed") packages, none of: $unwanted"
done

# Nothing missing: no apt at all. An unknown option: status 2, nothing installed.
STUB_INSTALLED="$the_server $tests_only iproute2 util-linux libbenchmark-dev ca-certificates \
  xxd nftables python3" run --tests
before=$failures
[[ $status == 0 && ! -s "$work/calls" ]] || fail "with everything installed, apt ran"
run --everything
[[ $status == 2 && ! -s "$work/calls" ]] || fail "an unknown option: status $status, or apt ran"
((failures > before)) || echo "ok: nothing missing, no apt; an unknown option refused"

# Each caller's own call: the options after scripts/install_deps.sh.
callers=(
  "scripts/run_server.sh|"
  "scripts/build_legacy_tls.sh|--legacy"
  "scripts/test.sh|--tests"
  "bench/run_bench.sh|--bench"
  "bench/exposure.sh|--bench"
  "bench/ab_handshake.sh|--bench"
)
before=$failures
for row in "${callers[@]}"; do
  IFS='|' read -r caller wanted <<<"$row"
  calls="$(grep -E '^[[:space:]]*scripts/install_deps\.sh' "$src/$caller" |
    sed -E 's/^[[:space:]]*scripts\/install_deps\.sh *//; s/ *(>.*|\|\|.*)?$//' || true)"
  [[ "$calls" == "$wanted" ]] ||
    fail "$caller calls install_deps.sh with '${calls//$'\n'/', '}', not '$wanted'"
done
((failures > before)) || echo "ok: each caller asks for its own packages"

((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "install_deps test passed"

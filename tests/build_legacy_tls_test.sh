#!/usr/bin/env bash
# scripts/build_legacy_tls.sh with apt, the OpenSSL source and scripts/build.sh played by
# stand-ins: the targets it builds for each set of options, apt's output kept out of a run that
# succeeds (a 404 on the newest source, no network at all) and shown when it fails, the one line
# that names the version taken instead, and --print-openssl-dir, which needs neither apt nor a
# build and names the OpenSSL that build-legacy/bf_tavrelo was built with. No network, no
# compiler: a few seconds.
# Usage: tests/build_legacy_tls_test.sh SOURCE_DIR
set -euo pipefail
src="$(realpath "$1")"
# The script derives its source entries from the machine's package entries.
if ! grep -qsE '^[[:space:]]*deb[[:space:]]|^Types:.*\bdeb\b' /etc/apt/sources.list \
  /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
  echo "SKIP: no package entry in /etc/apt" >&2
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
stubs="$work/bin"
mkdir -p "$tree/scripts" "$stubs"
cp "$src/scripts/build_legacy_tls.sh" "$tree/scripts/"

# Stand-ins. Every call is logged to $work/calls. STUB_VERSIONS: the versions the source index
# offers; STUB_FETCHABLE: those whose source can be fetched; STUB_OFFLINE=1: no network.
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install_deps.sh"
# The build stand-in leaves what CMake would: the binary, and the OpenSSL named in the cache.
cat >"$tree/scripts/build.sh" <<EOF
#!/usr/bin/env bash
echo "build.sh \$*" >>"$work/calls"
mkdir -p "\$1"
for a in "\$@"; do
  [[ "\$a" != -DTAVRELO_LEGACY_OPENSSL=* ]] ||
    echo "TAVRELO_LEGACY_OPENSSL:PATH=\${a#*=}" >"\$1/CMakeCache.txt"
done
touch "\$1/bf_tavrelo"
EOF
cat >"$stubs/apt-cache" <<EOF
#!/bin/sh
echo "apt-cache \$*" >>"$work/calls"
for v in \$STUB_VERSIONS; do printf 'Package: openssl\nVersion: %s\n\n' "\$v"; done
EOF
cat >"$stubs/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$*" >>"$work/calls"
failure="404  Not Found [IP: 192.0.2.1 80]"
[[ "\${STUB_OFFLINE:-}" == 1 ]] && failure="Temporary failure resolving 'deb.debian.invalid'"
case "\$*" in
  *" update")
    if [[ "\${STUB_OFFLINE:-}" == 1 ]]; then
      echo "Err:1 http://deb.debian.invalid/debian bookworm InRelease"
      echo "W: Failed to fetch http://deb.debian.invalid/debian/dists/bookworm/InRelease  \$failure"
      echo "W: Some index files failed to download. They have been ignored, or old ones used instead."
    else
      echo "Get:1 http://deb.debian.invalid/debian bookworm InRelease [151 kB]"
    fi
    exit 0 ;;
  *" source openssl="*)
    all="\$*"
    version="\${all##*openssl=}"
    if [[ " \$STUB_FETCHABLE " != *" \$version "* ]]; then
      for f in dsc debian.tar.xz; do
        echo "E: Failed to fetch http://deb.debian.invalid/pool/openssl_\$version.\$f  \$failure"
      done
      echo "E: Failed to fetch some archives."
      exit 100
    fi
    mkdir "openssl-\${version%%-*}"
    cp "$work/Configure" "openssl-\${version%%-*}/Configure"
    exit 0 ;;
esac
exit 1
EOF
# A source tree whose build installs an openssl that answers `version` and `s_client -help`.
cat >"$work/Configure" <<'EOF'
#!/bin/sh
for a in "$@"; do case "$a" in --prefix=*) prefix="${a#--prefix=}" ;; esac; done
cat >Makefile <<MAKE
build_sw:
install_sw:
	mkdir -p "\$(DESTDIR)$prefix/bin"
	printf '#!/bin/sh\necho "OpenSSL 3.0 stand-in"; echo " -ssl3  Just use SSLv3"\n' \
	  >"\$(DESTDIR)$prefix/bin/openssl"
	chmod +x "\$(DESTDIR)$prefix/bin/openssl"
install_ssldirs:
MAKE
EOF
chmod +x "$tree/scripts/"*.sh "$stubs/"* "$work/Configure"

fail() {
  echo "FAIL: $*" >&2
  for f in out err calls; do
    [[ -f "$work/$f" ]] && { echo "--- $f" >&2; cat "$work/$f" >&2; }
  done
  exit 1
}

newest=3.0.22-1~deb12u2
older=3.0.20-1~deb12u2
export STUB_VERSIONS="$older $newest"
export XDG_CACHE_HOME="$work/cache"
# Runs the script with the arguments given, in the environment set; status in $status.
run() {
  : >"$work/calls"
  status=0
  PATH="$stubs:$PATH" "$tree/scripts/build_legacy_tls.sh" "$@" >"$work/out" 2>"$work/err" ||
    status=$?
}
no_apt_output() {
  ! grep -E '^(E|W|Err):|Failed to fetch' "$work/err" >/dev/null ||
    fail "a run that succeeds printed apt's output"
}
fallback_line() {
  echo "build_legacy_tls: the source of openssl $newest could not be fetched ($1); taking $older"
}

# --- nothing built yet: --print-openssl-dir fails with its reason, and runs neither apt nor a
# build
run --print-openssl-dir
((status != 0)) || fail "--print-openssl-dir succeeded with an empty cache"
grep -q 'no OpenSSL with SSL 3.0 is built in .* yet' "$work/err" || fail "no reason given"
[[ ! -s "$work/out" && ! -s "$work/calls" ]] || fail "--print-openssl-dir ran apt or a build"
echo "ok: --print-openssl-dir without a build"

# --- no source can be fetched: the run fails and shows apt's errors
STUB_FETCHABLE="" run
((status != 0)) || fail "the run succeeded with no source"
grep -q 'error: none of the openssl sources offered' "$work/err" || fail "no error line"
for v in "$newest" "$older"; do
  grep -q "^E: Failed to fetch .*openssl_$v.dsc  404  Not Found" "$work/err" ||
    fail "apt's error for $v is not shown"
done
echo "ok: a failing run shows apt's errors"

# --- the newest source is missing on the mirror: the older one is built, one line says so
STUB_FETCHABLE="$older" run
((status == 0)) || fail "the run failed"
no_apt_output
[[ "$(grep -c 'could not be fetched' "$work/err")" == 1 ]] || fail "not one fallback line"
grep -qxF "$(fallback_line "404 Not Found")" "$work/err" || fail "no fallback line"
prefix="$(tail -n 1 "$work/out")"
[[ "$prefix" == "$XDG_CACHE_HOME/tavrelo/openssl-$older-"* && -x "$prefix/bin/openssl" ]] ||
  fail "the last line names no OpenSSL build of $older: $prefix"
grep -qxF "build.sh build-legacy -DTAVRELO_LEGACY_OPENSSL=$prefix -- bf_tavrelo" "$work/calls" ||
  fail "the default run does not build bf_tavrelo alone"
echo "ok: a missing newest source: one line, no apt output"

run --print-openssl-dir
((status == 0)) || fail "--print-openssl-dir failed with a build in the cache"
[[ "$(cat "$work/out")" == "$prefix" ]] || fail "--print-openssl-dir printed another folder"
[[ ! -s "$work/calls" ]] || fail "--print-openssl-dir ran apt or a build"
echo "ok: --print-openssl-dir from the cache"

# --- another OpenSSL build in the cache, newer, with the same options: --print-openssl-dir
# names the one that build-legacy/bf_tavrelo was built with; without that binary, the newest
other="$XDG_CACHE_HOME/tavrelo/openssl-3.0.99-1~deb12u9-${prefix##*-}"
cp -a "$prefix" "$other"
run --print-openssl-dir
((status == 0)) || fail "--print-openssl-dir failed beside another build"
[[ "$(cat "$work/out")" == "$prefix" ]] ||
  fail "--print-openssl-dir did not name the OpenSSL that build-legacy/bf_tavrelo was built with"
mv "$tree/build-legacy" "$work/build-legacy.kept"
run --print-openssl-dir
[[ $status == 0 && "$(cat "$work/out")" == "$other" ]] ||
  fail "without build-legacy/bf_tavrelo, --print-openssl-dir did not name the newest build"
mv "$work/build-legacy.kept" "$tree/build-legacy"
mv "$prefix" "$work/openssl.kept"
run --print-openssl-dir
((status != 0)) || fail "--print-openssl-dir succeeded while the OpenSSL of build-legacy is gone"
grep -qF "build-legacy/bf_tavrelo was built with the OpenSSL in $prefix, which is gone" \
  "$work/err" || fail "--print-openssl-dir did not say that the OpenSSL of build-legacy is gone"
[[ ! -s "$work/out" && ! -s "$work/calls" ]] || fail "--print-openssl-dir ran apt or a build"
mv "$work/openssl.kept" "$prefix"
rm -rf "$other"
echo "ok: --print-openssl-dir names the OpenSSL of build-legacy/bf_tavrelo"

# --- no network at all (a network namespace): the cached build serves, one line each
STUB_OFFLINE=1 STUB_FETCHABLE="" run
((status == 0)) || fail "the offline run with a cache failed"
no_apt_output
grep -qxF "$(fallback_line "Temporary failure resolving 'deb.debian.invalid'")" "$work/err" ||
  fail "no fallback line offline"
grep -q "source lists could not all be updated (Temporary failure resolving" "$work/err" ||
  fail "no line on the lists that could not be updated"
[[ "$(tail -n 1 "$work/out")" == "$prefix" ]] || fail "the offline run took another OpenSSL"
echo "ok: offline with a cache: no apt output"

# --- what is built: the options (and targets after --) given, the right build.sh arguments.
# The server alone unless the tests are on (then every target) or targets are named.
rows=(
  "|-- bf_tavrelo"
  "-DTAVRELO_WERROR=ON -DTAVRELO_BUILD_TESTS=ON|-DTAVRELO_WERROR=ON -DTAVRELO_BUILD_TESTS=ON"
  "-DTAVRELO_BUILD_TESTS:BOOL=on|-DTAVRELO_BUILD_TESTS:BOOL=on"
  "-D TAVRELO_BUILD_TESTS=1|-D TAVRELO_BUILD_TESTS=1"
  "-DTAVRELO_BUILD_TESTS=OFF|-DTAVRELO_BUILD_TESTS=OFF -- bf_tavrelo"
  "-DTAVRELO_BUILD_TESTS=ON -DTAVRELO_BUILD_TESTS=OFF|-DTAVRELO_BUILD_TESTS=ON -DTAVRELO_BUILD_TESTS=OFF -- bf_tavrelo"
  "-DTAVRELO_BUILD_TESTS=ON -- bf_tavrelo|-DTAVRELO_BUILD_TESTS=ON -- bf_tavrelo"
  "-DTAVRELO_WERROR=ON -- bf_tavrelo tavrelo_tests|-DTAVRELO_WERROR=ON -- bf_tavrelo tavrelo_tests"
)
for row in "${rows[@]}"; do
  IFS='|' read -r options expected <<<"$row"
  # shellcheck disable=SC2086
  STUB_FETCHABLE="$older" run $options
  ((status == 0)) || fail "run with '$options' failed"
  want="build.sh build-legacy -DTAVRELO_LEGACY_OPENSSL=$prefix${expected:+ $expected}"
  grep -qxF "$want" "$work/calls" || fail "'$options': expected: $want"
done
echo "ok: the targets built for each set of options"
echo "build_legacy_tls test passed"

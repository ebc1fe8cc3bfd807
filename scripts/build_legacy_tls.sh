#!/usr/bin/env bash
# Builds build-legacy/bf_tavrelo: the server linked against a private OpenSSL 3.0 that still
# has SSL 3.0, for operators whose game clients speak nothing newer.
#
# The OpenSSL source comes from Debian's source package of this release, through apt, with
# apt's own check of every downloaded file against the signed source index. The system's apt
# configuration and package lists are never touched: the source entries are derived from the
# machine's own package entries into a private folder, with private lists and cache.
#
# The OpenSSL build is cached under ${XDG_CACHE_HOME:-$HOME/.cache}/tavrelo/, one folder per
# source version and build options, so a second run takes seconds. It is linked statically,
# with the legacy provider (RC2, 3DES: older PKCS#12 files) built into libcrypto, so the binary
# depends on no file of the cache once built.
#
# apt's own output is kept in files and shown only when the script fails; when the newest
# source cannot be fetched and an older one is taken, one line of its own says so.
#
# Usage: scripts/build_legacy_tls.sh [cmake options...] [-- TARGET...]
#        scripts/build_legacy_tls.sh --print-openssl-dir
# Builds only bf_tavrelo, unless targets follow `--` or the options turn on the tests
# (-DTAVRELO_BUILD_TESTS=ON: then every target, for ctest in build-legacy). TAVRELO_JOBS sets
# the parallel jobs. Prints, as its last line, the folder of the OpenSSL it used (bin/openssl is
# its client). --print-openssl-dir prints that folder without apt or a build: the one that
# build-legacy/bf_tavrelo was built with (named in build-legacy/CMakeCache.txt), where there is
# one, else the newest in the cache; it fails when none is built yet, or when the one that
# build-legacy/bf_tavrelo was built with has gone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${TAVRELO_JOBS:-$(nproc)}"
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${XDG_CACHE_HOME:-$home/.cache}/tavrelo"
# Everything that decides the build's output; a change here makes a new cache entry.
openssl_options=(enable-ssl3 enable-ssl3-method no-shared no-module no-tests)
recipe="2 ${openssl_options[*]} install_sw install_ssldirs"
key="$(printf '%s\n' "$recipe" | sha256sum | cut -c1-12)"

say() { echo "build_legacy_tls: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}

# The newest finished OpenSSL build of this recipe in the cache, if any.
cached_openssl() {
  local dir found=()
  for dir in "$cache"/openssl-*-"$key"; do
    if [[ -f "$dir/.complete" && -x "$dir/bin/openssl" ]]; then found+=("$dir"); fi
  done
  ((${#found[@]})) || return 1
  printf '%s\n' "${found[@]}" | sort -V | tail -n 1
}

# The OpenSSL that build-legacy/bf_tavrelo was built with, as its build folder names it; fails
# where there is no such binary or folder.
built_with_openssl() {
  [[ -f build-legacy/bf_tavrelo && -f build-legacy/CMakeCache.txt ]] || return 1
  local dir
  dir="$(sed -n 's/^TAVRELO_LEGACY_OPENSSL:[A-Z]*=//p' build-legacy/CMakeCache.txt | tail -n 1)"
  [[ -n "$dir" ]] || return 1
  printf '%s\n' "$dir"
}

if [[ "${1:-}" == --print-openssl-dir ]]; then
  (($# == 1)) || die "--print-openssl-dir takes no other argument"
  if built="$(built_with_openssl)"; then
    [[ -x "$built/bin/openssl" ]] ||
      die "build-legacy/bf_tavrelo was built with the OpenSSL in $built, which is gone: run" \
        "scripts/build_legacy_tls.sh again"
    printf '%s\n' "$built"
    exit 0
  fi
  cached_openssl ||
    die "no OpenSSL with SSL 3.0 is built in $cache yet: run scripts/build_legacy_tls.sh first"
  exit 0
fi

# CMake options, and the targets to build: bf_tavrelo unless the caller asks for more.
cmake_options=()
targets=()
tests_on=false
while (($# > 0)); do
  if [[ "$1" == -- ]]; then
    shift
    (($# > 0)) || die "no target follows --"
    targets=("$@")
    break
  fi
  cmake_options+=("$1")
  # -DTAVRELO_BUILD_TESTS=V, with a type or as "-D TAVRELO_BUILD_TESTS=V"; the last one counts.
  setting="$1"
  if [[ "$1" == -D && $# -gt 1 ]]; then
    cmake_options+=("$2")
    setting="-D$2"
    shift
  fi
  if [[ "$setting" =~ ^-DTAVRELO_BUILD_TESTS(:[A-Za-z]+)?=(.*)$ ]]; then
    case "${BASH_REMATCH[2],,}" in
      1 | on | yes | true | y) tests_on=true ;;
      *) tests_on=false ;;
    esac
  fi
  shift
done
# With the tests on, every target (ctest runs the test binaries); else the server alone.
if ((${#targets[@]} == 0)) && [[ $tests_on == false ]]; then targets=(bf_tavrelo); fi

scripts/install_deps.sh --legacy >&2
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9  # one build at a time per cache
rm -rf "$cache"/work.*  # left by a run that was stopped; no other run is building now

# --- private apt state: source entries derived from the machine's package entries
apt_dir="$cache/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Get::AllowUnauthenticated=false"
  -o "Acquire::AllowInsecureRepositories=false"
  -o "Acquire::AllowDowngradeToInsecureRepositories=false"
)

# One-line entries: each "deb" line again as "deb-src".
derive_one_line() {
  sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$@" 2>/dev/null || true
}

# deb822 entries: each enabled stanza whose Types name "deb", with Types set to deb-src.
# Comment lines are dropped; continuation lines (an embedded key) are kept.
derive_deb822() {
  awk '
    function flush() {
      if (n > 0 && types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled !~ /^[[:space:]]*no/) {
        for (i = 1; i <= n; i++) print lines[i]
        print ""
      }
      n = 0; types = ""; enabled = ""
    }
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    /^Types:/ { types = substr($0, 7); lines[++n] = "Types: deb-src"; next }
    /^Enabled:/ { enabled = tolower(substr($0, 9)) }
    { lines[++n] = $0 }
    END { flush() }
  ' "$1"
}

write_source_entries() {
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  local existing=()
  for f in "${lists[@]}"; do [[ -f "$f" ]] && existing+=("$f"); done
  if ((${#existing[@]})); then
    derive_one_line "${existing[@]}" | sort -u >"$apt_dir/sources.list"
  else
    : >"$apt_dir/sources.list"
  fi
  rm -f "$apt_dir/sources.list.d/"*.sources
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    derive_deb822 "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [[ ! -s "$apt_dir/sources.list" ]] && ! grep -qs '^Types: deb-src' \
    "$apt_dir/sources.list.d/"*.sources; then
    die "no Debian package source is configured in /etc/apt; cannot get OpenSSL's source"
  fi
}

# The versions of the openssl source package that the entries offer, newest first.
source_versions() {
  apt-cache "${apt_opts[@]}" showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' |
    sort -u | sort -r -V
}

# What apt reported, kept for the end: shown only if the script fails. A build folder of
# OpenSSL ($work) goes at the end too, finished or not.
apt_errors="$cache/apt-errors.log"
: >"$apt_errors"
work=""
on_exit() {
  local status=$?
  if ((status != 0)) && [[ -s "$apt_errors" ]]; then
    say "what apt reported:"
    cat "$apt_errors" >&2
  fi
  if [[ -n "$work" ]]; then rm -rf "$work"; fi
  return "$status"
}
trap on_exit EXIT
keep_apt_errors() {
  { echo "--- $1"; grep '^[WE]:' "$2" || cat "$2"; } >>"$apt_errors"
}
# The reason of apt's first error in log $1, in a few words ("404 Not Found").
apt_reason() {
  local line
  line="$(grep -m 1 '^E: Failed to fetch ' "$1" || grep -m 1 '^[EW]: ' "$1" || true)"
  line="$(sed -E 's/^[EW]: Failed to fetch [^ ]+ *//; s/^[EW]: //; s/ *\[IP: [^]]*\]//' <<<"$line")"
  tr -s ' ' <<<"${line:-apt-get failed}"
}

write_source_entries
say "updating the private source lists"
# An index that cannot be fetched, or whose signature fails, leaves the one of an earlier run,
# if any, in use: apt's own check.
if ! apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 ||
  grep -q -E '^(E: |W: Failed to fetch |W: GPG error|W: An error occurred)' \
    "$apt_dir/update.log"; then
  keep_apt_errors "apt-get update" "$apt_dir/update.log"
  say "the private source lists could not all be updated ($(apt_reason "$apt_dir/update.log"));" \
    "those of an earlier run, if any, stand in"
fi
mapfile -t versions < <(source_versions | grep '^3\.0\.' || true)
if ((${#versions[@]} == 0)); then
  [[ -s "$apt_errors" ]] || keep_apt_errors "apt-get update" "$apt_dir/update.log"
  die "no source package of OpenSSL 3.0 can be had from the configured package sources"
fi

# The versions whose source could not be fetched, and why: said once a version is taken.
failed=()
failed_reason=""
taking() {
  if ((${#failed[@]})); then
    local IFS=,
    say "the source of openssl ${failed[*]} could not be fetched ($failed_reason); taking $1"
  fi
}

# Builds OpenSSL $1 into the folder $2; fails (status 1) when its source cannot be had.
build_openssl() {
  local version="$1" prefix="$2"
  work="$(mktemp -d "$cache/work.XXXXXX")"
  # A build that stops half-way leaves only this folder: removed at the exit, or by the next run.
  say "fetching the source of openssl $version"
  mkdir "$work/src"
  # apt downloads as its unprivileged user when it can reach the folder.
  if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then chown _apt "$work/src"; fi
  if ! (cd "$work/src" && apt-get "${apt_opts[@]}" -q source "openssl=$version") \
    >"$work/source.log" 2>&1; then
    keep_apt_errors "apt-get source openssl=$version" "$work/source.log"
    failed+=("$version")
    [[ -n "$failed_reason" ]] || failed_reason="$(apt_reason "$work/source.log")"
    rm -rf "$work"
    work=""
    return 1
  fi
  taking "$version"
  local tree
  tree="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)"
  [[ -n "$tree" && -x "$tree/Configure" ]] || die "the source package holds no OpenSSL tree"
  say "building openssl $version with SSL 3.0 (${openssl_options[*]}), $jobs jobs"
  (
    cd "$tree"
    # (set -e does not hold on the left of ||: each step is chained.)
    ./Configure "${openssl_options[@]}" --prefix="$prefix" --openssldir="$prefix/ssl" \
      --libdir=lib &&
      make -j "$jobs" build_sw &&
      make DESTDIR="$work/stage" install_sw install_ssldirs
  ) >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    die "the OpenSSL build failed (log above)"
  }
  local staged="$work/stage$prefix"
  "$staged/bin/openssl" version >"$staged/VERSION"
  printf '%s\n' "$version" "$recipe" >"$staged/.complete"
  rm -rf "$prefix"
  mv "$staged" "$prefix"  # the finished build appears at once, or not at all
  rm -rf "$work"
  work=""
}

# The newest version whose source can be had; each is tried in turn, a cached one at once.
prefix=""
for version in "${versions[@]}"; do
  candidate="$cache/openssl-$version-$key"
  if [[ -f "$candidate/.complete" ]]; then
    taking "$version"
    say "using the cached OpenSSL in $candidate"
    prefix="$candidate"
    break
  fi
  if build_openssl "$version" "$candidate"; then
    prefix="$candidate"
    break
  fi
done
[[ -n "$prefix" ]] || die "none of the openssl sources offered (${versions[*]}) could be fetched"
: >"$apt_errors"  # the OpenSSL is had: what apt reported is no longer the story
# Older builds go: the binaries made from them are static and need none of their files.
for old in "$cache"/openssl-*; do
  if [[ -d "$old" && "$old" != "$prefix" ]]; then rm -rf "$old"; fi
done

"$prefix/bin/openssl" s_client -help 2>&1 | grep -q -- '-ssl3' ||
  die "the OpenSSL in $prefix has no SSL 3.0"
say "building build-legacy (${targets[*]:-every target}) against $(cat "$prefix/VERSION")"
if ((${#targets[@]})); then targets=(-- "${targets[@]}"); fi
scripts/build.sh build-legacy -DTAVRELO_LEGACY_OPENSSL="$prefix" "${cmake_options[@]}" \
  "${targets[@]}" >&2
echo "$prefix"

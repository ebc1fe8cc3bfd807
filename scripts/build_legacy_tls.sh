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
# Usage: scripts/build_legacy_tls.sh [cmake options...]   (TAVRELO_JOBS: parallel jobs)
# Prints, as its last line, the folder of the OpenSSL it used (bin/openssl is its client).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${TAVRELO_JOBS:-$(nproc)}"
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${XDG_CACHE_HOME:-$home/.cache}/tavrelo"
# Everything that decides the build's output; a change here makes a new cache entry.
openssl_options=(enable-ssl3 enable-ssl3-method no-shared no-module no-tests)
recipe="2 ${openssl_options[*]} install_sw install_ssldirs"

say() { echo "build_legacy_tls: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}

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

write_source_entries
say "updating the private source lists"
# A source index that is not signed, or whose signature fails, is an error here (E:); an
# index that cannot be fetched leaves the one of an earlier run, if any, in use (W:).
apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 || true
grep '^E:' "$apt_dir/update.log" >&2 || true
mapfile -t versions < <(source_versions | grep '^3\.0\.' || true)
if ((${#versions[@]} == 0)); then
  grep '^[WE]:' "$apt_dir/update.log" >&2 || cat "$apt_dir/update.log" >&2
  die "no source package of OpenSSL 3.0 can be had from the configured package sources"
fi
key="$(printf '%s\n' "$recipe" | sha256sum | cut -c1-12)"

# Builds OpenSSL $1 into the folder $2; fails (status 1) when its source cannot be had.
build_openssl() {
  local version="$1" prefix="$2" work
  work="$(mktemp -d "$cache/work.XXXXXX")"
  # A build that stops half-way leaves only this folder, which the next run ignores.
  trap 'rm -rf "$work"' EXIT
  say "fetching the source of openssl $version"
  mkdir "$work/src"
  # apt downloads as its unprivileged user when it can reach the folder.
  if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then chown _apt "$work/src"; fi
  if ! (cd "$work/src" && apt-get "${apt_opts[@]}" -q source "openssl=$version") \
    >"$work/source.log" 2>&1; then
    grep '^E:' "$work/source.log" >&2 || cat "$work/source.log" >&2
    say "could not get the source of openssl $version"
    rm -rf "$work"
    trap - EXIT
    return 1
  fi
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
  trap - EXIT
}

# The newest version whose source can be had; each is tried in turn, a cached one at once.
prefix=""
for version in "${versions[@]}"; do
  candidate="$cache/openssl-$version-$key"
  if [[ -f "$candidate/.complete" ]]; then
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
# Older builds go: the binaries made from them are static and need none of their files.
for old in "$cache"/openssl-*; do
  if [[ -d "$old" && "$old" != "$prefix" ]]; then rm -rf "$old"; fi
done

"$prefix/bin/openssl" s_client -help 2>&1 | grep -q -- '-ssl3' ||
  die "the OpenSSL in $prefix has no SSL 3.0"
say "building build-legacy/bf_tavrelo against $(cat "$prefix/VERSION")"
scripts/build.sh build-legacy -DTAVRELO_LEGACY_OPENSSL="$prefix" "$@" >&2
echo "$prefix"

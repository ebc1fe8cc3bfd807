#!/usr/bin/env bash
# Installs, from Debian's packages, whatever is missing of what the caller needs: by default
# what building and running the server needs (scripts/run_server.sh), and with each option
# what one more task needs besides.
# Usage: scripts/install_deps.sh [--tests] [--bench] [--legacy]
#   --tests   the test suite, the header and format checks and the fuzzers (scripts/test.sh)
#   --bench   the benchmarks and load tools of bench/
#   --legacy  building OpenSSL from Debian's source package (scripts/build_legacy_tls.sh)
set -euo pipefail

# The compiler and build tools, the libraries the server links, the openssl command that
# scripts/make_dev_certs.sh runs, and sysctl for scripts/reserve_ports.sh.
packages=(g++ cmake make pkg-config libssl-dev openssl libyaml-cpp-dev procps)
for option in "$@"; do
  case "$option" in
    # GoogleTest, clang for the fuzzers and clang-format for the format check, the clients of
    # the smoke test, unshare and ip for the tests' network namespaces, and nft and python3 for
    # the firewall test.
    --tests)
      packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang clang-format
                 libclang-rt-14-dev curl ca-certificates iproute2 util-linux xxd nftables python3) ;;
    # nginx to compare with, perf and strace, python3 for bench/exposure.py, nft for the rules
    # that bench/exposure.sh can load, and ip, ss, unshare and taskset.
    --bench)
      packages+=(nginx-light linux-perf valgrind strace libbenchmark-dev iproute2 util-linux
                 python3 nftables) ;;
    --legacy) packages+=(dpkg-dev gcc make perl xz-utils) ;;
    *)
      echo "usage: $0 [--tests] [--bench] [--legacy]" >&2
      exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

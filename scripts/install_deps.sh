#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the build and test tools is missing.
# Usage: scripts/install_deps.sh [--bench | --legacy]   (--bench adds what the benchmark script
# needs, --legacy what building OpenSSL from Debian's source package needs)
set -euo pipefail

packages=(g++ cmake make pkg-config libssl-dev openssl libyaml-cpp-dev googletest libgtest-dev
          libgmock-dev libbenchmark-dev clang clang-format libclang-rt-14-dev curl ca-certificates
          procps iproute2 util-linux xxd nftables python3)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(nginx-light linux-perf valgrind)
elif [[ "${1:-}" == "--legacy" ]]; then
  packages+=(dpkg-dev gcc make perl xz-utils)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# From a fresh machine to a running server: installs what is missing, builds, prepares the
# working folder run/ (sample config, Logs/, development certificates) and starts the server
# there. Existing files in run/ are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
scripts/reserve_ports.sh
# Only the server: the tests and benchmarks are left to their own scripts.
scripts/build.sh build -DTAVRELO_BUILD_TESTS=OFF -- bf_tavrelo

mkdir -p run/Config run/Logs run/Data/certs
[[ -f run/Config/config.yml ]] || cp scripts/config.sample.yml run/Config/config.yml
if [[ ! -f run/Data/certs/certRedirector.pfx || ! -f run/Data/certs/spring14.pfx ]]; then
  scripts/make_dev_certs.sh run/Data/certs
fi

cd run
# The certificates' password goes to the server through its environment, never the terminal.
if [[ -f Data/certs/cert-password ]]; then
  TAVRELO_CERT_PASSWORD="$(cat Data/certs/cert-password)"
  export TAVRELO_CERT_PASSWORD
fi
exec ../build/bf_tavrelo

#!/usr/bin/env bash
# Makes development certificates for the two hub servers: DIR/certRedirector.pfx (port
# 42127) and DIR/spring14.pfx (port 42230), each a self-signed RSA 2048 certificate with its
# key in a PKCS#12 file under one random password. The password is written to
# DIR/cert-password (readable by its owner only) and never shown; hand it to the server as
# TAVRELO_CERT_PASSWORD. Usage: scripts/make_dev_certs.sh DIR
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir="$1"
mkdir -p "$dir"
umask 077
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

password_file="$dir/cert-password"
# 24 random bytes as base64: 32 characters without blanks or line ends.
openssl rand -base64 24 | tr -d '\n' >"$work/password"
chmod 600 "$work/password"

make_pfx() {
  local name="$1" subject="$2"
  openssl req -x509 -newkey rsa:2048 -sha256 -days 3650 -nodes \
    -subj "$subject" -keyout "$work/$name.key" -out "$work/$name.crt" 2>/dev/null
  # The password is read from a file, so it shows neither on a command line nor in the log.
  openssl pkcs12 -export -inkey "$work/$name.key" -in "$work/$name.crt" \
    -passout "file:$work/password" -out "$work/$name.pfx"
}

make_pfx certRedirector "/CN=redirector.tavrelo.invalid"
make_pfx spring14 "/CN=spring14.tavrelo.invalid"

install -m 600 "$work/certRedirector.pfx" "$dir/certRedirector.pfx"
install -m 600 "$work/spring14.pfx" "$dir/spring14.pfx"
install -m 600 "$work/password" "$password_file"
echo "Made $dir/certRedirector.pfx and $dir/spring14.pfx; their password is in $password_file."

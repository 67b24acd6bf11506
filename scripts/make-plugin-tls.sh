#!/usr/bin/env bash
# Makes this installation's own TLS key and certificate for the local plug-in service (HTTPS on
# 127.0.0.1), as the program itself does at its first start when they are missing, and writes
# both, owner-only, into Config/plugin-tls.ini under the given roaming application-data folder.
# The folders it makes are owner-only (0700), as the program makes them; existing ones stay as they
# are. An existing file is kept: the certificate a user has trusted stays.
set -euo pipefail
appdata="${1:?usage: make-plugin-tls.sh <application-data folder>}"
out="$appdata/Config/plugin-tls.ini"
[ -f "$out" ] && exit 0
umask 077
mkdir -p "$appdata/Config"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A server leaf for this computer only, never a CA: a browser that trusts it trusts nothing else.
cat > "$work/req.cnf" <<'CNF'
[req]
distinguished_name = dn
x509_extensions = leaf
prompt = no
[dn]
CN = 127.0.0.1
O = ZEVA-MOLT local service
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
CNF
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 -config "$work/req.cnf" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl x509 -in "$work/cert.pem" -outform DER -out "$work/cert.der"
openssl rsa -in "$work/key.pem" -traditional -outform DER -out "$work/key.der" 2>/dev/null
{
  echo "[SSL]"
  echo "SSL_SERVER_CERT_B64=$(base64 -w0 "$work/cert.der")"
  echo "SSL_SERVER_KEY_B64=$(base64 -w0 "$work/key.der")"
} > "$work/plugin-tls.ini"
chmod 600 "$work/plugin-tls.ini"
mv "$work/plugin-tls.ini" "$out"
# The certificate alone, for a browser that is to trust this computer's service.
cp "$work/cert.pem" "$appdata/Config/plugin-tls.crt"
chmod 644 "$appdata/Config/plugin-tls.crt"

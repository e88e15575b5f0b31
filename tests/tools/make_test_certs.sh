#!/bin/sh
# Makes the certificates of the TLS tests in the folder $1 with the openssl command (P-256 keys,
# quick to make): a test authority and, each with its .key and .pem,
#   server     signed by the test authority, for localhost and 127.0.0.1
#   wrongname  signed by the test authority, for mail.example.org only
#   expired    signed by the test authority, for localhost, expired yesterday
#   selfsigned its own issuer, for localhost (the server a fingerprint is pinned for)
#   rogue-ca   another authority, which the tests never trust
set -eu
cd "$1"

key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
}

authority() {
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/O=Hongyan tests/CN=$2" -days 30 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

# leaf NAME COMMON-NAME SUBJECT-ALT-NAMES DAYS
leaf() {
  key "$1"
  openssl req -new -key "$1.key" -subj "/O=Hongyan tests/CN=$2" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" \
    >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$4" \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

authority ca "Hongyan Test CA"
authority rogue-ca "Hongyan Rogue CA"
leaf server localhost "DNS:localhost,IP:127.0.0.1" 30
leaf wrongname mail.example.org "DNS:mail.example.org" 30
leaf expired localhost "DNS:localhost,IP:127.0.0.1" -1
key selfsigned
openssl req -x509 -new -key selfsigned.key -subj "/O=Hongyan tests/CN=localhost" -days 30 \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -out selfsigned.pem

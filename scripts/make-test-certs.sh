#!/usr/bin/env bash
# Makes the test-only certificates in tests/data/tls (already committed; run again only to
# replace them). Nothing here is trusted outside the tests.
set -euo pipefail
cd "$(dirname "$0")/../tests/data/tls"
days=36500
ca() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=$2" \
        -keyout "$1.key" -out "$1.pem" 2>/dev/null
}
leaf() { # name ca subject-alt-names
    openssl req -newkey rsa:2048 -nodes -subj "/CN=${3%%,*}" -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$4" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days $days \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
ca test-ca "Quandle Test CA"
ca rogue-ca "Quandle Rogue CA"
leaf localhost test-ca localhost "DNS:localhost,IP:127.0.0.1,IP:::1"
leaf other-host test-ca estimator.example "DNS:estimator.example"
leaf rogue-localhost rogue-ca localhost "DNS:localhost,IP:127.0.0.1,IP:::1"
rm -f ./*.srl test-ca.key rogue-ca.key

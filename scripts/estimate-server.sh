#!/usr/bin/env bash
# Installs what is missing, builds quandle-estimate-server, makes a local certificate authority
# and a certificate for this machine on the first run, and starts the service.
# The model is chosen with QUANDLE_MODEL_URL, QUANDLE_MODEL and QUANDLE_MODEL_KEY (or
# QUANDLE_MODEL_KEY_FILE); every setting is listed by --help.
# Usage: scripts/estimate-server.sh [--config FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${QUANDLE_MODEL_URL:-}" ] && [[ " $* " != *" --config "* ]] && [[ " $* " != *" --help "* ]]; then
    cat >&2 <<'USAGE'
Name the model first, for example a hosted API:
    QUANDLE_MODEL_URL=https://api.openai.com/v1 QUANDLE_MODEL=gpt-4o-mini \
    QUANDLE_MODEL_KEY_FILE=~/.config/openai.key scripts/estimate-server.sh
or a model server on this machine (Ollama):
    QUANDLE_MODEL_URL=http://127.0.0.1:11434/v1 QUANDLE_MODEL=llava scripts/estimate-server.sh
USAGE
    exit 2
fi

# Tests and packagers hand over a built program; everyone else gets it built here.
exe=${QUANDLE_SERVER_EXE:-}
if [ -z "$exe" ]; then
    scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUANDLE_BUILD_TESTS=OFF >&2
    exe=build/server/quandle-estimate-server
fi

# A certificate authority of this user's own, trusted only by the Quandle started as below.
dir="${XDG_DATA_HOME:-$HOME/.local/share}/quandle-estimate-server"
mkdir -p "$dir"
(
    cd "$dir"
    umask 077
    if [ ! -s ca.pem ] || [ ! -s ca.key ]; then
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
            -subj "/CN=Quandle estimate server local CA" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" \
            -keyout ca.key -out ca.pem 2>/dev/null
        rm -f server.pem
    fi
    # A new server certificate when there is none or it ends within a day.
    if [ ! -s server.pem ] || ! openssl x509 -checkend 86400 -noout -in server.pem >/dev/null; then
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
        printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
            "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
            "extendedKeyUsage=serverAuth" > server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
            -extfile server.ext -out server.pem 2>/dev/null
        rm -f server.csr server.ext ca.srl
    fi
)

export QUANDLE_SERVER_CERT="${QUANDLE_SERVER_CERT:-$dir/server.pem}"
export QUANDLE_SERVER_KEY="${QUANDLE_SERVER_KEY:-$dir/server.key}"
listen="${QUANDLE_SERVER_LISTEN:-127.0.0.1:8443}"
export QUANDLE_SERVER_LISTEN="$listen"
cat >&2 <<HOWTO
In each seller's Quandle: Debug page, "Estimation: Set Up…", "Use an estimation service at"
    host: $listen
    certificate authority: $dir/ca.pem
    access token: the seller's line of QUANDLE_SERVER_TOKENS_FILE, where it is set
HOWTO
exec "$exe" "$@"

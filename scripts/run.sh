#!/usr/bin/env bash
# Installs what is missing, builds Quandle and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUANDLE_BUILD_TESTS=OFF
exec build/Quandle

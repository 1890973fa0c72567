#!/usr/bin/env bash
# Installs what is missing, builds Quandle and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Quandle is a window on a desktop: without a display it cannot start, so say so before building.
if [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are not set): Quandle is a desktop" >&2
    echo "program. Start it from a desktop session, or under a virtual display:" >&2
    echo "    xvfb-run -a scripts/run.sh" >&2
    exit 1
fi
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUANDLE_BUILD_TESTS=OFF
exec build/Quandle

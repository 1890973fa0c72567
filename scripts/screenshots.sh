#!/usr/bin/env bash
# Pictures of the window's pages, drawn by the real window under a virtual X display, into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v xvfb-run >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xvfb xauth
fi
scripts/setup.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUANDLE_ASSERTS=ON
cp build-test/Current_Version.txt build-test/tests/
data=$(mktemp -d)
trap 'rm -rf "$data" build-test/tests/Current_Version.txt' EXIT
# At 100 % on a 1366 x 768 laptop screen, and at 150 % on 1920 x 1080.
XDG_DATA_HOME=$data QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24" \
    build-test/tests/quandle_screenshots docs
XDG_DATA_HOME=$data QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1.5 \
    xvfb-run -a -s "-screen 0 1920x1080x24" build-test/tests/quandle_screenshots docs -150
ls docs/window-*.png

#!/usr/bin/env bash
# Configures and builds with a multi-config generator (Ninja Multi-Config, as Visual Studio is
# on Windows), with a Windows-style DEV_ROOT_FOLDER, and checks what such a layout needs: the
# window's generated header found, the folder's text kept exactly, the version file beside the
# executable.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-multi
root='C:\Users\dev\Quandle Dev'
cmake -S . -B "$build_dir" -G "Ninja Multi-Config" -DQUANDLE_BUILD_TESTS=ON \
    -DDEV_ROOT_FOLDER="$root" > /dev/null
cmake --build "$build_dir" --config Debug --target Quandle tst_app
fail() { echo "check-multiconfig: $*" >&2; exit 1; }
grep -qF "u8R\"quandle($root)quandle\"" "$build_dir/generated/buildsettings.h" \
    || fail "DEV_ROOT_FOLDER was not kept exactly"
[ -f "$build_dir/Debug/Current_Version.txt" ] || fail "no Current_Version.txt beside Debug/Quandle"
echo "check-multiconfig: Debug builds; DEV_ROOT_FOLDER and the version file are in place"

#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
# Usage: scripts/setup.sh BUILD_DIR [CMAKE_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
shift

# What building and running Quandle, the service and the assistant need; what only the tests
# need is installed by scripts/test.sh.
packages=(
    build-essential cmake
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev qt6-image-formats-plugins
    libpugixml-dev libjpeg-dev
    qtkeychain-qt6-dev libsecret-1-0
    libcpp-httplib-dev libboost-dev nlohmann-json3-dev zlib1g-dev libssl-dev pkg-config
)
scripts/install-packages.sh "${packages[@]}"

cmake -S . -B "$build_dir" "$@"
cmake --build "$build_dir" -j "$(nproc)"

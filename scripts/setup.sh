#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
# Usage: scripts/setup.sh BUILD_DIR [CMAKE_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
shift

packages=(
    build-essential cmake
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev qt6-image-formats-plugins
    libpugixml-dev libjpeg-dev
    qtkeychain-qt6-dev libsecret-1-0
    libcpp-httplib-dev libboost-dev nlohmann-json3-dev zlib1g-dev libssl-dev pkg-config openssl
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix ninja-build dpkg-dev desktop-file-utils
    wine wine64 fonts-wine nsis xvfb x11-utils fonts-dejavu-core
)
scripts/install-packages.sh "${packages[@]}"

cmake -S . -B "$build_dir" "$@"
cmake --build "$build_dir" -j "$(nproc)"

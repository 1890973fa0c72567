#!/usr/bin/env bash
# Builds everything for 64-bit Windows (the programs, every test and the benchmarks) against the
# prefix scripts/windows-deps.sh keeps, runs the whole suite under Wine, then builds the
# installer and tries it as a seller would (scripts/check-installer.sh).
# Usage: scripts/test-windows.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
prefix=$(scripts/windows-deps.sh | tail -1)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/mingw-w64-toolchain.cmake" \
    -DQUANDLE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DQUANDLE_ASSERTS=ON \
    -DQUANDLE_BUILD_BENCH=ON
cmake --build "$build_dir" -j "$(nproc)"
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)")
scripts/check-installer.sh "$build_dir"

#!/usr/bin/env bash
# Installs what is missing, builds with assertions on and runs the whole test suite; then builds
# everything for Windows and runs the suite again under Wine, with the installer tried there;
# then checks that a multi-config build works and that the Debian package installs and starts.
set -euo pipefail
cd "$(dirname "$0")/.."
# The fuzzers are built apart, with clang and the sanitizers, and run as tests of the suite.
scripts/setup.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUANDLE_FUZZ=ON -DQUANDLE_BUILD_TESTS=OFF
scripts/setup.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUANDLE_ASSERTS=ON \
    -DQUANDLE_FUZZ_DIR="$PWD/build-fuzz/fuzz"
(cd build-test && ctest --output-on-failure)
scripts/test-windows.sh build-windows
scripts/check-multiconfig.sh
scripts/check-package.sh build-test

#!/usr/bin/env bash
# Installs what is missing, builds with assertions on and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUANDLE_ASSERTS=ON
cd build-test
ctest --output-on-failure

#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks optimised and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build-bench -DCMAKE_BUILD_TYPE=Release -DQUANDLE_BUILD_TESTS=OFF \
    -DQUANDLE_BUILD_BENCH=ON
for bench in build-bench/bench/bench_*; do
    if [ -f "$bench" ] && [ -x "$bench" ]; then
        "$bench"
    fi
done

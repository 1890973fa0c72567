#!/usr/bin/env bash
# Runs one fuzzer for a fixed time on a copy of its seed corpus; fails on any finding.
# Usage: fuzz/run.sh FUZZER SEED_DIR SECONDS
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$2"/. "$work/"
mkdir -p "$work/findings"
if ! "$1" -max_total_time="$3" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/findings/" "$work" 2>&1 | tail -n 40; then
    echo "Finding kept in: $(ls "$work"/findings/*)"; cat "$work"/findings/* | head -c 2000 | od -c | head -40
    exit 1
fi

#!/usr/bin/env bash
# Folder rows of a 200,000-entry zip: the browser's listing, tree and rows, beside `unzip -l`.
set -euo pipefail
BUILD=${BUILD:-build-bench}
default=200000
[ "${BENCH_QUICK:-0}" = 1 ] && default=20000
exec env QT_QPA_PLATFORM=offscreen "$BUILD/bench/browser_rows_bench" "${1:-$default}"

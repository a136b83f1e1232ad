#!/usr/bin/env bash
# Folder rows of a 200,000-entry zip: the browser's listing, tree and rows, beside `unzip -l`.
set -euo pipefail
exec env QT_QPA_PLATFORM=offscreen "$BUILD/bench/browser_rows_bench" "${1:-200000}"

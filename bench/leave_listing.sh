#!/usr/bin/env bash
# Leaving the listing of a 230 MiB tar.bz2 (closing, or opening another archive), beside the
# whole listing by kestrel and by `tar -tjf`.
set -euo pipefail
source "$(dirname "$0")/common.inc"
"$BUILD/bench/leave_listing_bench" "${1:-$(pick 230 16)}"

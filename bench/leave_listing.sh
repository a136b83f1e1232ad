#!/usr/bin/env bash
# Leaving the listing of a 230 MiB tar.bz2 (closing, or opening another archive), beside the
# whole listing by kestrel and by `tar -tjf`.
set -euo pipefail
exec "$BUILD/bench/leave_listing_bench" "${1:-230}"

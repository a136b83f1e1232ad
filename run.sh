#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the main program.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ ! -x build/Kestrel/kestrel ]; then
  echo "kestrel: the main program is not built yet." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  exec xvfb-run -a build/Kestrel/kestrel "$@"
fi
exec build/Kestrel/kestrel "$@"

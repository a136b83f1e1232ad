#!/bin/sh
# screenshot.sh KSHOT OUT.png PROGRAM [ARGS...]
# Runs PROGRAM in a real window on a private X server with a private registry and XDG folders,
# saves a picture of the screen once it has drawn, then ends it. Fails when the program ends
# before the picture is taken or nothing is drawn.
set -u
kshot=$1 out=$2
shift 2
area=$(mktemp -d)
trap 'rm -rf "$area"' EXIT
mkdir -p "$area/registry" "$area/config" "$area/cache" "$area/state" "$area/runtime" "$(dirname "$out")"
chmod 700 "$area/runtime"
export KESTREL_REGISTRY_DIR="$area/registry" XDG_CONFIG_HOME="$area/config" XDG_CACHE_HOME="$area/cache" \
  XDG_STATE_HOME="$area/state" XDG_RUNTIME_DIR="$area/runtime" QT_QPA_PLATFORM=xcb
rm -f "$out"
xvfb-run -a -s "-screen 0 1280x960x24" sh -c '
  kshot=$1 out=$2; shift 2
  "$@" >"$out.log" 2>&1 &
  pid=$!
  "$kshot" "$out" --wait 20
  shot=$?
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "screenshot: the program ended before its picture was taken"; cat "$out.log"; exit 1
  fi
  kill "$pid"; wait "$pid" 2>/dev/null
  exit $shot' sh "$kshot" "$out" "$@"
rc=$?
[ $rc -eq 0 ] && [ -s "$out" ] && echo "screenshot: $out"
exit $rc

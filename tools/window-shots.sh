#!/usr/bin/env bash
# Writes a picture of every page of the main window, and of every kind of file that fails to open with the
# dialogs it brings up (under a display), in Russian, English and Ukrainian, for a look by eye:
#   tools/window-shots.sh [--size=WxH] OUTDIR [TREE.ged] [LNGDIR] [--full=DIR]   (small screens: --size=800x600)
# --full=DIR also pictures every save that a full disk refuses, made in DIR, which must be a small file
# system of its own that may be filled (as root: mount -t tmpfs -o size=3m tmpfs DIR).
# Uses the trevolan-shots program (tests/gui/shots/) of build-test/ (./test.sh builds it) or of $TREVOLAN_BUILD,
# under a virtual X server when xvfb-run is there, else on Qt's offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=()
case ${1:-} in --size=*) size=("$1"); shift ;; esac
out=${1:?usage: tools/window-shots.sh [--size=WxH] OUTDIR [TREE.ged]}
shift
build=${TREVOLAN_BUILD:-$root/build-test}
shots=$build/tests/gui/shots/trevolan-shots
if [ ! -x "$shots" ]; then
  echo "no $shots: build it first (cmake --build $build --target trevolan-shots)" >&2
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
if command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$shots" "${size[@]}" "$out" "$@"
fi
QT_QPA_PLATFORM=offscreen exec "$shots" "${size[@]}" "$out" "$@"

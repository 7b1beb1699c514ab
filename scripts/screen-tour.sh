#!/usr/bin/env bash
# The screen tour: opens every window, dialog, settings page and info-panel
# tab over a real rclone on temporary folders, in English, German and the
# dark theme on a screen of 1024 x 768 and in German with the main window
# maximised on a screen of 1920 x 1080, and saves one picture per screen and
# mode into a folder, with index.txt (and index.html) listing them and
# findings.txt with what the screen check says about each.
#
#   scripts/screen-tour.sh [folder] [screen...]
#
# folder: where the pictures go (default: screen-tour/ in the build folder).
# screen: only these screens (their names as in index.txt).
# Builds what it needs in $BUILD_DIR (default build-test) first.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-test}
OUT=${1:-$BUILD_DIR/screen-tour}
shift || true
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$(( $(nproc) < 3 ? $(nproc) : 3 ))" --target tarn_screens >/dev/null
if [ -d "$OUT" ] && [ -n "$(ls -A "$OUT")" ] && [ ! -f "$OUT/index.txt" ]; then
  echo "screen tour: $OUT holds other files; name an empty or new folder" >&2
  exit 2
fi
mkdir -p "$OUT"
rm -rf "$OUT/english" "$OUT/german" "$OUT/dark" "$OUT/maximised"
OUT=$(cd "$OUT" && pwd)
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/tests/tarn_screens" tour "$OUT" "$@" >"$OUT/tour.log" 2>&1 || status=$?
tail -n 1 "$OUT/tour.log"
echo "pictures and index: $OUT/index.txt"
exit "${status:-0}"

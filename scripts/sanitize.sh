#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (Debug, its own build folder) and runs the whole suite under them. Any
# report fails the run: there are no suppressions. Leak checking is on for
# every test except those of the widget labels, where the toolkit's own
# process-lifetime caches (fonts, styles, the offscreen platform) are not
# ours to free. The runs of the whole application that the start-up tests
# make are checked too, with the window up and without.
#
#   scripts/sanitize.sh [BUILD_DIR] [ctest arguments]   (default: build-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-sanitize}
shift || true
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The sanitized code runs two to three times slower: the tests' time limits
# (ctest's, against hangs) are three times as long.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTARN_TEST_TIMEOUT_FACTOR=3 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$dir" --parallel "${TARN_JOBS:-$(nproc)}"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
common=abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0
gui_labels="frame|monitor"
status=0
ASAN_OPTIONS=$common:detect_leaks=1 ctest --test-dir "$dir" --output-on-failure \
  --parallel "${TARN_JOBS:-$(nproc)}" -LE "$gui_labels" "$@" || status=1
ASAN_OPTIONS=$common:detect_leaks=0 ctest --test-dir "$dir" --output-on-failure \
  --parallel "${TARN_JOBS:-$(nproc)}" -L "$gui_labels" "$@" || status=1
exit $status

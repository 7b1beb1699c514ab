#!/usr/bin/env bash
# Compiler and linker launcher that logs what each command costs:
#   -DCMAKE_CXX_COMPILER_LAUNCHER=.../time-command.sh
#   -DCMAKE_CXX_LINKER_LAUNCHER=.../time-command.sh
# appends "user_s sys_s wall_s kind output" to $TARN_TIME_LOG, one line a command.
out=?
kind=link
prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  [ "$a" = "-c" ] && kind=compile
  prev=$a
done
exec /usr/bin/time -a -o "${TARN_TIME_LOG:-/dev/null}" -f "%U %S %e $kind $out" "$@"

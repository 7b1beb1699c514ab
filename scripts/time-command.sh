#!/usr/bin/env bash
# Launcher that logs what each compile, link and custom command costs:
#   -DCMAKE_CXX_COMPILER_LAUNCHER=.../time-command.sh
#   -DCMAKE_CXX_LINKER_LAUNCHER=.../time-command.sh
#   -DTARN_RULE_LAUNCHER=.../time-command.sh   (custom commands: automoc, rcc, generators)
# appends "user_s sys_s wall_s kind output start" to $TARN_TIME_LOG, one line a
# command; start is when it began, in seconds since the epoch.
out=?
kind=link
prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  [ "$a" = "-c" ] && kind=compile
  case $prev in # custom commands: what they make is named by their input
    cmake_autogen) kind=autogen; out=$a ;;
    cmake_autorcc) kind=autorcc; out=$a ;;
    *generate_tables.py) kind=generator; out=$a ;;
  esac
  prev=$a
done
start=$(date +%s.%N)
exec /usr/bin/time -a -o "${TARN_TIME_LOG:-/dev/null}" -f "%U %S %e $kind $out $start" "$@"

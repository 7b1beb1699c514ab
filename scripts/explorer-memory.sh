#!/usr/bin/env bash
# Runs the explorer benchmark (bench/explorer.cpp) of this tree and of
# another build side by side, alternating between them, and prints each
# run's peak memory, listing ratio and longest UI stall, then per side the
# median and the spread (lowest to highest) of the runs.
#
#   scripts/explorer-memory.sh OTHER_BENCH [THIS_BENCH] [RUNS]
#
# OTHER_BENCH and THIS_BENCH are bench_explorer executables of Release
# builds; THIS_BENCH defaults to build-rel/bench/bench_explorer of this tree,
# RUNS to 5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
other=${1:?usage: $0 OTHER_BENCH [THIS_BENCH] [RUNS]}
this=${2:-$root/build-rel/bench/bench_explorer}
runs=${3:-5}
for b in "$other" "$this"; do
  [ -x "$b" ] || { echo "no benchmark at $b" >&2; exit 2; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One run: its closing line, "explorer N entries: ... ratio R ..., longest UI
# stall S ms, RSS M MB", as "M R S".
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { echo "benchmark failed, see below:" >&2; tail -20 "$log" >&2; exit 1; }
  sed -n 's/^explorer .* ratio \([0-9.]*\) .*longest UI stall \([0-9]*\) ms, RSS \([0-9]*\) MB$/\3 \1 \2/p' "$log"
}

for i in $(seq 1 "$runs"); do
  for side in other this; do
    bench=$other
    [ "$side" = this ] && bench=$this
    figures=$(run "$out/$side-$i.log" "$bench")
    echo "$figures" >>"$out/$side"
    read -r mb ratio stall <<<"$figures"
    printf '%-5s run %d: peak RSS %s MB, ratio %s, longest stall %s ms\n' "$side" "$i" "$mb" "$ratio" "$stall"
  done
done

# The median of the numbers in column $2 of file $1 (the mean of the middle
# two for an even count).
median() {
  sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

summary() {
  local label=$1 file=$2
  local low high
  low=$(sort -g -k1,1 "$file" | head -1 | cut -d' ' -f1)
  high=$(sort -g -k1,1 "$file" | tail -1 | cut -d' ' -f1)
  printf '%-5s peak RSS median %s MB, spread %s..%s MB (%s MB); ratio median %s; longest stall median %s ms\n' \
    "$label" "$(median "$file" 1)" "$low" "$high" "$((high - low))" "$(median "$file" 2)" "$(median "$file" 3)"
}
echo "other: $other"
summary other "$out/other"
echo "this:  $this"
summary this "$out/this"

#!/usr/bin/env bash
# What a clean Debug build plus the whole test suite costs on two cores: a
# fresh build folder, no ccache, pinned to CPUs 0 and 1 (taskset) with -j2,
# then ctest -j6 pinned the same way. Prints wall and CPU seconds (user+sys of
# every process started) for each step and in total, and the machine's load.
#
#   scripts/build-cost.sh [BUILD_DIR]      (default: build-cost, removed first)
#   TARN_COST_CPUS=0-3 TARN_COST_JOBS=4 scripts/build-cost.sh   (other widths)
#   TARN_COST_TEST_JOBS=2 scripts/build-cost.sh                 (tests one to a core)
#   TARN_TIME_LOG=/tmp/times.log scripts/build-cost.sh          (cost per object, and
#                                 when each target's commands ran)
#   TARN_COST_PERF=1 scripts/build-cost.sh     (the build's CPU per program, by perf)
#
# The target is a total under 15 minutes wall on an idle two-core machine.
# CPU seconds barely change with the machine's load; wall time does.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-cost}
cpus=${TARN_COST_CPUS:-0,1}
jobs=${TARN_COST_JOBS:-2}
# Most tests wait on rclone, sockets or timers rather than compute (at -j2
# the two cores were busy about a quarter of the suite's wall time), so the
# tests run three to a core.
test_jobs=${TARN_COST_TEST_JOBS:-$((3 * jobs))}
export CCACHE_DISABLE=1
export QT_QPA_PLATFORM=offscreen
# The generator of test.sh.
if command -v ninja >/dev/null; then export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}; fi

# Cumulative user+sys seconds of this shell's finished children, into $1
# (times must run in this shell itself, not in a command substitution).
child_cpu() {
  local f; f=$(mktemp)
  times > "$f"
  printf -v "$1" '%s' "$(tail -1 "$f" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); s += a[1] * 60 + a[2] } printf "%.1f", s }')"
  rm -f "$f"
}
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.1f\", $* }"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "build-cost: $(nproc) cores, pinned to CPUs $cpus, build -j$jobs, tests -j$test_jobs, ${CMAKE_GENERATOR:-default generator}, load average $(load)"
rm -rf "$dir"
mkdir -p "$dir"
status=0
declare -A wall cpu
step() { # name command...
  local name=$1; shift
  local w0 c0 c1; w0=$(now); child_cpu c0
  if ! taskset -c "$cpus" "$@" > "$dir/cost-$name.log" 2>&1; then
    echo "build-cost: $name failed, see $dir/cost-$name.log"
    status=1
  fi
  wall[$name]=$(calc "$(now) - $w0")
  child_cpu c1
  cpu[$name]=$(calc "$c1 - $c0")
  printf 'build-cost: %-9s wall %7.1f s   cpu %7.1f s   (load %s)\n' "$name" "${wall[$name]}" "${cpu[$name]}" "$(load)"
}

# TARN_TIME_LOG=file also logs the cost of each compile, link and custom
# command (automoc, rcc, the text-table generator) there.
launchers=()
if [ -n "${TARN_TIME_LOG:-}" ]; then
  : > "$TARN_TIME_LOG"
  launchers=(-DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/scripts/time-command.sh"
             -DCMAKE_CXX_LINKER_LAUNCHER="$PWD/scripts/time-command.sh"
             -DTARN_RULE_LAUNCHER="$PWD/scripts/time-command.sh")
fi
step configure cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTARN_USE_CCACHE=OFF "${launchers[@]}"
# TARN_COST_PERF=1 samples the build with perf (every process it starts) and
# prints the CPU seconds of each program: compiler, linker, moc, make, cmake...
build=(cmake --build "$dir" --parallel "$jobs")
if [ -n "${TARN_COST_PERF:-}" ]; then
  build=(perf record -q -F 199 -e task-clock -o "$dir/cost-build.perf" -- "${build[@]}")
fi
build_start=$(now)
[ $status -eq 0 ] && step build "${build[@]}"
# With TARN_TIME_LOG: when the commands of each target (moc, compiles, link)
# ran, in seconds from the start of the build, and their CPU; targets that
# could build side by side but follow each other show here.
if [ -n "${TARN_TIME_LOG:-}" ] && [ $status -eq 0 ]; then
  awk -v t0="$build_start" '
    NF >= 6 && $5 != "?" {
      t = $5
      if ($4 == "generator") t = "tarn_l10n"
      else if ($4 == "autogen") { sub(/_autogen\.dir\/.*/, "", t); sub(/.*\//, "", t) }
      else if (t ~ /CMakeFiles\/[^\/]+\.dir\//) { sub(/.*CMakeFiles\//, "", t); sub(/\.dir\/.*/, "", t) }
      else sub(/.*\//, "", t)
      s = $6 - t0; e = s + $3
      if (!(t in first) || s < first[t]) first[t] = s
      if (e > last[t]) last[t] = e
      cpu[t] += $1 + $2
    }
    END { for (t in first) printf "build-cost:   %-26s from %6.1f to %6.1f s   cpu %6.1f s\n", t, first[t], last[t], cpu[t] }' \
    "$TARN_TIME_LOG" | sort -k4 -g
fi
if [ -n "${TARN_COST_PERF:-}" ] && [ -f "$dir/cost-build.perf" ]; then
  perf report -i "$dir/cost-build.perf" --sort comm -F period,comm --stdio 2>/dev/null \
    | awk '!/^#/ && NF >= 2 { s[$2] += $1 / 1e9; t += $1 / 1e9 }
           END { for (c in s) if (s[c] >= 1) printf "build-cost:   %-16s cpu %7.1f s  %4.1f%%\n", c, s[c], 100 * s[c] / t }' \
    | sort -k4 -rn
fi
[ $status -eq 0 ] && step suite ctest --test-dir "$dir" --parallel "$test_jobs" --output-on-failure
grep -h "tests passed\|tests failed" "$dir/cost-suite.log" 2>/dev/null | sed 's/^/build-cost: /' || true

total_wall=0; total_cpu=0
for s in "${!wall[@]}"; do
  total_wall=$(calc "$total_wall + ${wall[$s]}")
  total_cpu=$(calc "$total_cpu + ${cpu[$s]}")
done
printf 'build-cost: TOTAL     wall %7.1f s (%.1f min)   cpu %7.1f s (%.1f min)\n' \
  "$total_wall" "$(calc "$total_wall / 60")" "$total_cpu" "$(calc "$total_cpu / 60")"
exit $status

#!/usr/bin/env bash
# What an idle room costs: runs the main job (scripts/demo.sh --auto) through
# a whole training, then, while the room stays up idle, reads from /proc the
# CPU time and the wake-ups (context switches, all threads) of the console,
# of the scoring process and of every student client over a window, and
# prints them per minute. A benchmark, not a test: nothing is asserted.
#
#   tests/bench/idle/idle_cpu.sh [--students N] [--seconds S] [--settle S]
#
# --students: the room's clients (4 unless told); --seconds: the window (60);
# --settle: how long the room rests after the training's end before the
# window opens (20). Uses the build as it is (demo.sh --no-build).
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)

students=4 seconds=60 settle=20
while [[ $# -gt 0 ]]; do
  case "$1" in
    --students) students=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --settle) settle=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--students N] [--seconds S] [--settle S]" >&2; exit 2 ;;
  esac
done

out=$(mktemp "${TMPDIR:-/tmp}/idle-bench.XXXXXX")
"$top/scripts/demo.sh" --auto --no-build --students "$students" --idle $((settle + seconds + 30)) >"$out" 2>&1 &
demo=$!
trap 'kill -INT "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true' EXIT

until grep -q '^idle:' "$out"; do
  if ! kill -0 "$demo" 2>/dev/null; then
    echo "the demo ended before the room was idle:" >&2
    tail -30 "$out" >&2
    exit 1
  fi
  sleep 1
done
work=$(sed -n 's/^console: *\(.*\)\/console (.*/\1/p' "$out" | head -1)
echo "room:    $work (demo output in $out)"

# The process whose program is that file.
pid_of() {
  { find /proc/[0-9]*/exe -maxdepth 0 -lname "$1" 2>/dev/null || true; } | cut -d/ -f3 | head -1
}
# utime + stime in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# "tid switches" of each thread: its voluntary and involuntary context
# switches, one per wake-up or preemption.
switches() {
  for status in /proc/"$1"/task/*/status; do
    awk '/^Pid:/ {t = $2} /^(voluntary|nonvoluntary)_ctxt_switches/ {n += $2} END {print t, n + 0}' "$status" \
      2>/dev/null || true
  done
}
# The switches between two readings, over the threads alive at both.
switched() {
  awk 'NR == FNR {before[$1] = $2; next} ($1 in before) {n += $2 - before[$1]} END {print n + 0}' "$1" "$2"
}

names=(console scoring) pids=("$(pid_of "$work/console/Vureziva")" "$(pid_of "$work/console/Davizevo")")
for ((i = 1; i <= students; i++)); do
  names+=("student-$i")
  pids+=("$(pid_of "$work/student-$i/Vevidaz")")
done
for i in "${!pids[@]}"; do
  if [[ -z "${pids[i]}" ]]; then
    echo "no ${names[i]} process in $work" >&2
    exit 1
  fi
done

sleep "$settle"
declare -a ticks0
for i in "${!pids[@]}"; do
  ticks0[i]=$(cpu_ticks "${pids[i]}")
  switches "${pids[i]}" >"$out.sw$i"
done
sleep "$seconds"
hz=$(getconf CLK_TCK)
printf '%-10s %8s %16s %16s\n' process pid "CPU s / minute" "switches / s"
for i in "${!pids[@]}"; do
  ticks=$(($(cpu_ticks "${pids[i]}") - ticks0[i]))
  switches "${pids[i]}" >"$out.sw$i.after"
  sw=$(switched "$out.sw$i" "$out.sw$i.after")
  awk -v n="${names[i]}" -v p="${pids[i]}" -v t="$ticks" -v hz="$hz" -v s="$seconds" -v w="$sw" \
    'BEGIN {printf "%-10s %8s %16.2f %16.1f\n", n, p, t / hz * 60 / s, w / s}'
done
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg)"

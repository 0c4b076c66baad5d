#!/usr/bin/env bash
# How much of one core the window uses while a picture rotates: starts Xvfb on
# a free display, runs zeltran --seed 1 in it, leaves the notice with a key,
# lets the first scene draw and start rotating, then reads the process's CPU
# time from /proc over a measured interval.
#
#   scripts/measure_window_cpu.sh [ZELTRAN_BINARY] [SECONDS] [ZELTRAN_OPTION...]
#
# ZELTRAN_BINARY defaults to build/src/app/zeltran beside this script's
# folder; SECONDS (the measured interval) to 10, starting ZELTRAN_CPU_SETTLE
# seconds after the key (default 10: the first scene drawn and rotating).
# The options are passed on (e.g. --hires --fullscreen). ZELTRAN_CPU_SCREEN
# sets the X screen's size (default 1280x1024); with ZELTRAN_CPU_FILL=1 the
# window is made as large as the screen, as a window manager makes a
# fullscreen window (Xvfb has none, and SDL's fullscreen then leaves the X
# window at its first size). Prints the window's size, the process's
# resident memory (now and at its peak) and "cpu: N.N % of one core", with
# ZELTRAN_CPU_THREADS=1 also each thread's share. On Wayland (sway, beside
# the wallpaper): scripts/measure_window_wayland.sh.
set -euo pipefail

repo_dir=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$repo_dir/build/src/app/zeltran}
interval_s=${2:-10}
shift $(( $# < 2 ? $# : 2 ))
screen_size=${ZELTRAN_CPU_SCREEN:-1280x1024}
settle_s=${ZELTRAN_CPU_SETTLE:-10}

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "measure_window_cpu: $tool is not installed" >&2; exit 1; }
done
[[ -x $binary ]] || { echo "measure_window_cpu: no executable at $binary" >&2; exit 1; }

display_number=
for n in $(seq 90 199); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display_number=$n; break; fi
done
[[ -n $display_number ]] || { echo "measure_window_cpu: no free X display number" >&2; exit 1; }
export DISPLAY=:$display_number

xvfb_pid=
zeltran_pid=
cleanup() {
  set +e
  if [[ -n $zeltran_pid ]]; then kill "$zeltran_pid" 2>/dev/null; wait "$zeltran_pid" 2>/dev/null; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  return 0
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 "${screen_size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.05
done

"$binary" --seed 1 "$@" >/dev/null 2>&1 &
zeltran_pid=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --name ZELTRAN 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.05
done
[[ -n $window ]] || { echo "measure_window_cpu: the window did not appear" >&2; exit 1; }
sleep 0.5
if [[ ${ZELTRAN_CPU_FILL:-0} == 1 ]]; then
  xdotool windowmove "$window" 0 0 windowsize "$window" "${screen_size%x*}" "${screen_size#*x}"
fi
xdotool windowfocus --sync "$window" key space
sleep "$settle_s"
kill -0 "$zeltran_pid" 2>/dev/null || { echo "measure_window_cpu: zeltran ended early" >&2; exit 1; }

ticks_per_s=$(getconf CLK_TCK)
# utime + stime of the whole process (fields 14 and 15), or of one thread.
cpu_ticks() { awk '{print $14 + $15}' "$1"; }
declare -A thread_start
for task in /proc/$zeltran_pid/task/*; do thread_start[$task]=$(cpu_ticks "$task/stat"); done
start_ticks=$(cpu_ticks /proc/$zeltran_pid/stat)
start_ns=$(date +%s%N)
sleep "$interval_s"
end_ticks=$(cpu_ticks /proc/$zeltran_pid/stat)
end_ns=$(date +%s%N)

xdotool getwindowgeometry "$window" | awk '/Geometry/ {print "window: " $2}'
awk '/^VmRSS|^VmHWM/ {printf "memory: %s %.1f MiB\n", $1, $2 / 1024}' "/proc/$zeltran_pid/status"
elapsed_s=$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN {print (b - a) / 1e9}')
awk -v t="$((end_ticks - start_ticks))" -v hz="$ticks_per_s" -v s="$elapsed_s" \
  'BEGIN {printf "cpu: %.1f %% of one core\n", 100 * t / hz / s}'
if [[ ${ZELTRAN_CPU_THREADS:-0} == 1 ]]; then
  for task in "${!thread_start[@]}"; do
    [[ -r $task/stat ]] || continue
    awk -v t0="${thread_start[$task]}" -v hz="$ticks_per_s" -v s="$elapsed_s" -v name="$(cat "$task/comm")" \
      '{t = $14 + $15 - t0; if (t > 0) printf "  thread %s (%s): %.1f %%\n", $1, name, 100 * t / hz / s}' "$task/stat"
  done
fi

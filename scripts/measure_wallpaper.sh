#!/usr/bin/env bash
# What one monitor's wallpaper costs: for each size, starts sway on its
# headless backend with one output of that size, runs
# `zeltran --wallpaper --output HEADLESS-1` on it, waits until the first scene
# is drawn and rotating, and reads from /proc the CPU time of the monitor's
# process (and of sway, which composites its buffers) over a measured
# interval and its memory; then covers the output with a fullscreen window
# (the program's own, through SDL's Wayland driver) and measures the
# process again, held. Last, the window's --hires at the same size under
# Xvfb (scripts/measure_window_cpu.sh), for comparison.
#
#   scripts/measure_wallpaper.sh [ZELTRAN_BINARY] [SECONDS] [SIZE...]
#
# ZELTRAN_BINARY defaults to build/src/app/zeltran, SECONDS to 10, the sizes
# to 1920x1080 3840x2160. sway refuses root: as root, sway and the program
# run as nobody.
set -euo pipefail

repo_dir=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$repo_dir/build/src/app/zeltran}
interval_s=${2:-10}
shift $(( $# < 2 ? $# : 2 ))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1920x1080 3840x2160)

for tool in sway swaymsg; do
  command -v "$tool" >/dev/null || { echo "measure_wallpaper: $tool is not installed" >&2; exit 1; }
done
[[ -x $binary ]] || { echo "measure_wallpaper: no executable at $binary" >&2; exit 1; }

as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
ticks_per_s=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The share of a core that process $1 uses over the interval.
cpu_share() {
  local start end start_ns end_ns
  start=$(cpu_ticks "$1"); start_ns=$(date +%s%N)
  sleep "$interval_s"
  end=$(cpu_ticks "$1"); end_ns=$(date +%s%N)
  awk -v t="$((end - start))" -v hz="$ticks_per_s" -v a="$start_ns" -v b="$end_ns" \
    'BEGIN {printf "%.2f", 100 * t / hz / ((b - a) / 1e9)}'
}

run_dir=
sway_pid=
wallpaper_pid=
cover_pid=
cleanup() {
  set +e
  for pid in $cover_pid $wallpaper_pid $sway_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [[ -n $run_dir ]] && rm -rf "$run_dir"
  return 0
}
trap cleanup EXIT

for size in "${sizes[@]}"; do
  run_dir=$(mktemp -d)
  [[ $(id -u) -eq 0 ]] && chown 65534:65534 "$run_dir"
  chmod 700 "$run_dir"
  printf 'output HEADLESS-1 mode %s\nfor_window [app_id=".*"] fullscreen enable\n' "$size" >"$run_dir/config"
  client_env=(env -i XDG_RUNTIME_DIR="$run_dir" WAYLAND_DISPLAY=wayland-1 PATH=/usr/bin:/bin)
  env -i XDG_RUNTIME_DIR="$run_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman PATH=/usr/bin:/bin "${as_user[@]}" sway -c "$run_dir/config" \
    >/dev/null 2>&1 &
  sway_pid=$!
  for _ in $(seq 200); do [[ -S $run_dir/wayland-1 ]] && break; sleep 0.05; done
  [[ -S $run_dir/wayland-1 ]] || { echo "measure_wallpaper: sway did not start" >&2; exit 1; }

  out=$run_dir/wallpaper.out
  : >"$out"
  "${client_env[@]}" "${as_user[@]}" "$binary" --wallpaper --output HEADLESS-1 --seed 1 \
    --advance 600 >>"$out" 2>&1 &
  wallpaper_pid=$!
  sleep 0.5
  # Rotating, with the picture at the output's size complete.
  state=
  for _ in $(seq 120); do
    kill -USR1 "$wallpaper_pid"
    sleep 0.5
    state=$(tail -n 1 "$out")
    [[ $state == *rotating*shown*complete* ]] && break
  done
  [[ $state == *rotating*shown*complete* ]] || { echo "measure_wallpaper: no rotation: $state" >&2; exit 1; }
  shown=$(cpu_share "$wallpaper_pid")
  compositor=$(cpu_share "$sway_pid")
  rss=$(awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$wallpaper_pid/status")
  hwm=$(awk '/^VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$wallpaper_pid/status")
  pss=$(awk '/^Pss:/ {printf "%.1f", $2 / 1024}' "/proc/$wallpaper_pid/smaps_rollup")

  "${client_env[@]}" SDL_VIDEODRIVER=wayland SDL_RENDER_DRIVER=software "${as_user[@]}" \
    "$binary" --seed 2 >/dev/null 2>&1 &
  cover_pid=$!
  for _ in $(seq 60); do
    kill -USR1 "$wallpaper_pid"
    sleep 0.5
    state=$(tail -n 1 "$out")
    [[ $state == *held* ]] && break
  done
  [[ $state == *held* ]] || { echo "measure_wallpaper: not held when covered: $state" >&2; exit 1; }
  hidden=$(cpu_share "$wallpaper_pid")
  echo "wallpaper $size: shown ${shown} % of one core (sway ${compositor} %), covered ${hidden} %," \
    "resident ${rss} MiB (peak ${hwm} MiB, proportional ${pss} MiB)"
  cleanup
  run_dir= sway_pid= wallpaper_pid= cover_pid=
done

for size in "${sizes[@]}"; do
  echo "window --hires, $size:"
  ZELTRAN_CPU_FILL=1 ZELTRAN_CPU_SCREEN=$size ZELTRAN_HIRES_DRAWING=cpu \
    "$repo_dir/scripts/measure_window_cpu.sh" "$binary" "$interval_s" --hires | sed 's/^/  /'
done

#!/usr/bin/env bash
# What the window costs on a Wayland desktop without a GPU, against the
# wallpaper on the same output: for each size, starts sway on its headless
# backend with its pixman renderer (the CPU composites, as on a desktop in
# a virtual machine) and one output of that size, then in turn runs
#
#   zeltran --wallpaper --output HEADLESS-1           (the whole output)
#   zeltran              tiled, and with --fullscreen (through SDL's Wayland driver)
#   zeltran --hires      tiled, and with --fullscreen
#
# each with --seed 1 --advance 600, waits until its first scene is drawn and
# rotating, and reads from /proc the CPU time of the program and of sway
# over the same measured interval.
#
#   scripts/measure_window_wayland.sh [ZELTRAN_BINARY] [SECONDS] [SIZE...]
#
# ZELTRAN_BINARY defaults to build/src/app/zeltran, SECONDS to 10, the sizes
# to 2560x1600 1920x1080. With ZELTRAN_BASELINE set to another build's
# binary, each window run is measured with that one too, just before, in the
# same compositor ("before" beside "after"). The window's runs start
# ZELTRAN_CPU_SETTLE seconds (default 12: the notice, the drawing) before
# the interval; the wallpaper's wait on its status line. Extra environment
# for the window (SDL_RENDER_DRIVER=software, ...) is passed through
# ZELTRAN_WINDOW_ENV, words of NAME=VALUE. sway refuses root: as root, sway
# and the program run as nobody.
set -euo pipefail

repo_dir=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$repo_dir/build/src/app/zeltran}
interval_s=${2:-10}
shift $(( $# < 2 ? $# : 2 ))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(2560x1600 1920x1080)
settle_s=${ZELTRAN_CPU_SETTLE:-12}
baseline=${ZELTRAN_BASELINE:-}
read -r -a window_env <<<"${ZELTRAN_WINDOW_ENV:-}"

for tool in sway swaymsg python3; do
  command -v "$tool" >/dev/null || { echo "measure_window_wayland: $tool is not installed" >&2; exit 1; }
done
[[ -x $binary ]] || { echo "measure_window_wayland: no executable at $binary" >&2; exit 1; }
[[ -z $baseline || -x $baseline ]] ||
  { echo "measure_window_wayland: no executable at $baseline" >&2; exit 1; }

as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
ticks_per_s=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The shares of a core that processes $1 and $2 use over the same interval,
# as "A B".
cpu_shares() {
  local a0 b0 a1 b1 start_ns end_ns
  a0=$(cpu_ticks "$1"); b0=$(cpu_ticks "$2"); start_ns=$(date +%s%N)
  sleep "$interval_s"
  a1=$(cpu_ticks "$1"); b1=$(cpu_ticks "$2"); end_ns=$(date +%s%N)
  awk -v a="$((a1 - a0))" -v b="$((b1 - b0))" -v hz="$ticks_per_s" -v s0="$start_ns" \
    -v s1="$end_ns" 'BEGIN {s = (s1 - s0) / 1e9; printf "%.1f %.1f\n", 100 * a / hz / s, 100 * b / hz / s}'
}

run_dir=
sway_pid=
client_pid=
stop_client() {
  if [[ -n $client_pid ]]; then kill "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null || true; fi
  client_pid=
  return 0
}
cleanup() {
  set +e
  stop_client
  if [[ -n $sway_pid ]]; then kill "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null; fi
  [[ -n $run_dir ]] && rm -rf "$run_dir"
  sway_pid= run_dir=
  return 0
}
trap cleanup EXIT

# The size of the ZELTRAN window in sway's tree, in pixels.
window_size() {
  "${client_env[@]}" SWAYSOCK="$(echo "$run_dir"/sway-ipc.*)" "${as_user[@]}" swaymsg -t get_tree |
    python3 -c '
import json, sys
def walk(node):
    if node.get("name") and node["name"].startswith("ZELTRAN"):
        r = node["rect"]
        print("%dx%d" % (r["width"], r["height"]))
        return True
    return any(walk(child) for child in node.get("nodes", []) + node.get("floating_nodes", []))
walk(json.load(sys.stdin)) or print("?")'
}

printf '%-10s %-35s %-10s %8s %8s\n' output run window zeltran sway
for size in "${sizes[@]}"; do
  run_dir=$(mktemp -d)
  [[ $(id -u) -eq 0 ]] && chown 65534:65534 "$run_dir"
  chmod 700 "$run_dir"
  printf 'output HEADLESS-1 mode %s\n' "$size" >"$run_dir/config"
  client_env=(env -i XDG_RUNTIME_DIR="$run_dir" WAYLAND_DISPLAY=wayland-1 PATH=/usr/bin:/bin)
  env -i XDG_RUNTIME_DIR="$run_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman PATH=/usr/bin:/bin "${as_user[@]}" sway -c "$run_dir/config" \
    >"$run_dir/sway.log" 2>&1 &
  sway_pid=$!
  for _ in $(seq 200); do [[ -S $run_dir/wayland-1 ]] && break; sleep 0.05; done
  [[ -S $run_dir/wayland-1 ]] || { echo "measure_window_wayland: sway did not start" >&2; exit 1; }

  out=$run_dir/wallpaper.out
  : >"$out"
  "${client_env[@]}" "${as_user[@]}" "$binary" --wallpaper --output HEADLESS-1 --seed 1 \
    --advance 600 --pace original >>"$out" 2>&1 &
  client_pid=$!
  sleep 0.5
  state=
  for _ in $(seq 120); do
    kill -USR1 "$client_pid"
    sleep 0.5
    state=$(tail -n 1 "$out")
    [[ $state == *rotating*shown*complete* ]] && break
  done
  [[ $state == *rotating*shown*complete* ]] ||
    { echo "measure_window_wayland: the wallpaper does not rotate: $state" >&2; exit 1; }
  read -r program compositor < <(cpu_shares "$client_pid" "$sway_pid")
  printf '%-10s %-35s %-10s %6s %% %6s %%\n' "$size" wallpaper "$size" "$program" "$compositor"
  stop_client

  for run in "tiled" "fullscreen" "--hires tiled" "--hires fullscreen"; do
    options=(--seed 1 --advance 600)
    [[ $run == --hires* ]] && options+=(--hires)
    [[ $run == *fullscreen ]] && options+=(--fullscreen)
    for build in ${baseline:+before} after; do
      program_binary=$binary
      label="window $run"
      if [[ $build == before ]]; then program_binary=$baseline; label+=" (before)"; fi
      "${client_env[@]}" SDL_VIDEODRIVER=wayland "${window_env[@]}" "${as_user[@]}" \
        "$program_binary" "${options[@]}" >"$run_dir/window.err" 2>&1 &
      client_pid=$!
      sleep "$settle_s"
      kill -0 "$client_pid" 2>/dev/null ||
        { echo "measure_window_wayland: the window ended: $(cat "$run_dir/window.err")" >&2; exit 1; }
      read -r program compositor < <(cpu_shares "$client_pid" "$sway_pid")
      printf '%-10s %-35s %-10s %6s %% %6s %%\n' "$size" "$label" "$(window_size)" "$program" \
        "$compositor"
      stop_client
    done
  done
  cleanup
done

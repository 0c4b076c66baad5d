#!/usr/bin/env bash
# What the terminal front end costs while a scene rotates: zeltran --seed 1 in
# a 200 x 60 tmux pane (a server of its own, no client attached) for each
# TERM below, a key after the notice, then, once the first scene is drawn,
# SECONDS seconds of rotation: the bytes zeltran wrote (its write() calls, from
# /proc/PID/io: the terminal's stream, and one byte a frame on its wake-up
# pipe), and the CPU time of zeltran and of the tmux server meanwhile.
#   scripts/measure_terminal.sh [ZELTRAN] [SECONDS]
set -euo pipefail
zeltran=$(realpath "${1:-build-bench-release/src/app/zeltran}")
seconds=${2:-10}
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
written() { awk '/^wchar/ {print $2}' "/proc/$1/io"; }

measure() {
  local term=$1 options=$2
  local dir socket pid server
  dir=$(mktemp -d)
  socket="zeltran-measure-$$"
  tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 60 \
    "env TERM=$term sh -c 'echo \$\$ > $dir/pid; exec $zeltran --seed 1 $options'"
  until grep -q "(have fun !)" <(tmux -L "$socket" capture-pane -p); do sleep 0.1; done
  tmux -L "$socket" send-keys Space
  sleep 4  # the first scene takes 200 retraces, 2.9 s, to draw
  pid=$(cat "$dir/pid")
  server=$(tmux -L "$socket" display-message -p '#{pid}')
  local z0 s0 w0 z1 s1 w1
  z0=$(cpu_ticks "$pid") s0=$(cpu_ticks "$server") w0=$(written "$pid")
  sleep "$seconds"
  z1=$(cpu_ticks "$pid") s1=$(cpu_ticks "$server") w1=$(written "$pid")
  awk -v what="$term $options" -v bytes=$((w1 - w0)) -v s="$seconds" -v z=$((z1 - z0)) \
      -v t=$((s1 - s0)) -v tck="$ticks" 'BEGIN {
    printf "%-42s %9.0f bytes/s  zeltran %5.1f %%  tmux server %5.1f %% of one core\n",
           what, bytes / s, 100 * z / tck / s, 100 * t / tck / s }'
  tmux -L "$socket" kill-server
  rm -rf "$dir"
}

for term in tmux-256color xterm screen-256color xterm-256color; do measure "$term" ""; done
measure xterm-256color "--terminal-colors truecolor"

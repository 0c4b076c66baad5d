#!/usr/bin/env bash
# What the terminal front end writes while a scene rotates, in both colour
# modes: zeltran --seed 1 in a 200 x 60 tmux pane with TERM=xterm-256color,
# a key after the notice, then (once the first scene is drawn) the pane's
# byte stream recorded with pipe-pane for SECONDS seconds, and the CPU time
# zeltran used meanwhile.
#   scripts/measure_terminal.sh [ZELTRAN] [SECONDS]
set -euo pipefail
zeltran=$(realpath "${1:-build-bench-release/src/app/zeltran}")
seconds=${2:-10}
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for mode in palette truecolor; do
  dir=$(mktemp -d)
  socket="zeltran-measure-$$-$mode"
  tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 60 \
    "env TERM=xterm-256color sh -c 'echo \$\$ > $dir/pid; exec $zeltran --seed 1 --terminal-colors $mode'"
  until grep -q "(have fun !)" <(tmux -L "$socket" capture-pane -p); do sleep 0.1; done
  tmux -L "$socket" send-keys Space
  sleep 4  # the first scene takes 200 retraces, 2.9 s, to draw
  pid=$(cat "$dir/pid")
  before=$(cpu_ticks "$pid")
  tmux -L "$socket" pipe-pane -o "cat > $dir/raw"
  sleep "$seconds"
  tmux -L "$socket" pipe-pane
  after=$(cpu_ticks "$pid")
  bytes=$(stat -c %s "$dir/raw")
  palette_changes=$(grep -o $'\e\\]4;' "$dir/raw" | wc -l || true)
  half_blocks=$(grep -o $'\u2580' "$dir/raw" | wc -l || true)
  awk -v mode="$mode" -v bytes="$bytes" -v s="$seconds" -v p="$palette_changes" \
      -v h="$half_blocks" -v cpu=$((after - before)) -v tck="$ticks" 'BEGIN {
    printf "%-9s %9.0f bytes/s  %7.1f palette changes/s  %9.0f cells/s  CPU %.1f %% of one core\n",
           mode, bytes / s, p / s, h / s, 100 * cpu / tck / s }'
  tmux -L "$socket" kill-server
  rm -rf "$dir"
done

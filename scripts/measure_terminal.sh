#!/usr/bin/env bash
# What the terminal front end costs while a scene rotates: zeltran --seed 1 in
# a 200 x 60 tmux pane (a server of its own, no client attached) for each
# TERM below, a key after the notice, then, once the first scene is drawn,
# SECONDS seconds of rotation: the bytes zeltran wrote (its write() calls, from
# /proc/PID/io: the terminal's stream, and one byte a frame on its wake-up
# pipe), and the CPU time of zeltran and of the tmux server meanwhile.
# With --attached, a client is attached through script(1) as an xterm-256color
# of 200 x 60 (tmux then also draws for it), and the bytes tmux sends it are
# counted too.
# COLORTERM and XTERM_VERSION are unset unless a case sets them.
#   scripts/measure_terminal.sh [--attached] [ZELTRAN] [SECONDS]
set -euo pipefail
attached=false
if [[ ${1:-} == --attached ]]; then
  attached=true
  shift
fi
zeltran=$(realpath "${1:-build-bench-release/src/app/zeltran}")
seconds=${2:-10}
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
written() { awk '/^wchar/ {print $2}' "/proc/$1/io"; }

measure() {
  local term=$1 environment=$2 options=$3
  local dir socket pid server
  dir=$(mktemp -d)
  socket="zeltran-measure-$$"
  tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 60 \
    "env -u COLORTERM -u XTERM_VERSION TERM=$term $environment sh -c 'echo \$\$ > $dir/pid; exec $zeltran --seed 1 $options'"
  local client=/dev/null
  if $attached; then
    client=$dir/client
    tmux -L "$socket" set -g status off >/dev/null
    mkfifo "$dir/keys"  # the client's input: nothing, until the end
    script -qfc "stty cols 200 rows 60; TERM=xterm-256color exec tmux -L $socket attach" \
      /dev/null <"$dir/keys" >"$client" 2>&1 &
    exec 3>"$dir/keys"
  fi
  until grep -q "(have fun !)" <(tmux -L "$socket" capture-pane -p); do sleep 0.1; done
  tmux -L "$socket" send-keys Space
  sleep 4  # the first scene takes 200 retraces, 2.9 s, to draw
  pid=$(cat "$dir/pid")
  server=$(tmux -L "$socket" display-message -p '#{pid}')
  local z0 s0 w0 c0 z1 s1 w1 c1
  z0=$(cpu_ticks "$pid") s0=$(cpu_ticks "$server") w0=$(written "$pid") c0=$(stat -c %s "$client")
  sleep "$seconds"
  z1=$(cpu_ticks "$pid") s1=$(cpu_ticks "$server") w1=$(written "$pid") c1=$(stat -c %s "$client")
  awk -v what="$term $environment $options" -v bytes=$((w1 - w0)) -v s="$seconds" -v z=$((z1 - z0)) \
      -v t=$((s1 - s0)) -v tck="$ticks" -v sent=$((c1 - c0)) -v attached="$attached" 'BEGIN {
    printf "%-50s %9.0f bytes/s  zeltran %5.1f %%  tmux server %5.1f %% of one core",
           what, bytes / s, 100 * z / tck / s, 100 * t / tck / s
    if (attached == "true") printf "  to the client %9.0f bytes/s", sent / s
    printf "\n" }'
  tmux -L "$socket" kill-server
  if $attached; then
    exec 3>&-
    wait
  fi
  rm -rf "$dir"
}

# The TERM values people have, without and with COLORTERM; Debian's XTerm,
# which starts with TERM=xterm.
for term in tmux-256color xterm screen-256color xterm-256color; do
  measure "$term" "" ""
  measure "$term" COLORTERM=truecolor ""
done
measure xterm "XTERM_VERSION='XTerm(379)'" ""
measure xterm-256color "" "--terminal-colors truecolor"

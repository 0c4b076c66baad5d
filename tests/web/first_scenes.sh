#!/usr/bin/env bash
# The WebAssembly build's first scenes against the native build's, seed by
# seed: the colour indices and the registers of the complete picture must be
# the same. Runs the WebAssembly tool (built by scripts/web --build-dir) under
# Node in parallel chunks.
#   first_scenes.sh NATIVE_TOOL WEB_BUILD_DIR SEEDS
set -euo pipefail
native=$1
dir=$2
seeds=$3
out="$dir/first_scenes"
rm -rf "$out"
mkdir -p "$out"
jobs=$(nproc)
(( jobs > 6 )) && jobs=6
chunk=$(( (seeds + jobs - 1) / jobs ))
pids=()
for (( i = 0; i < jobs; i++ )); do
  first=$(( 1 + i * chunk ))
  count=$chunk
  (( first + count - 1 > seeds )) && count=$(( seeds - first + 1 ))
  (( count <= 0 )) && continue
  node --no-experimental-fetch "$dir/tools/zeltran_first_scenes.js" "$first" "$count" \
    >"$out/web.$i" 2>"$out/web.$i.log" &
  pids+=($!)
done
"$native" 1 "$seeds" >"$out/native" 2>"$out/native.log"
for pid in "${pids[@]}"; do wait "$pid"; done
cat $(for (( i = 0; i < jobs; i++ )); do [[ -f "$out/web.$i" ]] && echo "$out/web.$i"; done) >"$out/web"
lines=$(wc -l <"$out/web")
if (( lines != seeds )); then
  echo "the WebAssembly tool gave $lines scenes of $seeds"; cat "$out"/web.*.log; exit 1
fi
differences=$(diff "$out/native" "$out/web" | grep -c '^>' || true)
echo "$seeds seeds: $differences scenes differ (native $(cat "$out/native.log"))"
if (( differences != 0 )); then
  diff "$out/native" "$out/web" | head -20
  exit 1
fi

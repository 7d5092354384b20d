#!/bin/bash
# The menus benchmark's instruction counts per timed frame under callgrind, with the bar
# and without it, and their ratio, for the program's frame (replay:1) and the old one
# (replay:0). Machines without hardware counters (most virtual ones) have no
# `perf stat -e instructions`; callgrind counts the same user-space instructions
# exactly, the same on a loaded machine as on a quiet one.
#   bash bench/menus_frame_instructions.sh build/release/bench/bench_menus_frame [pairs]
set -euo pipefail
bench=${1:?the bench_menus_frame program}
pairs=${2:-20}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
TESK_BENCH_PAIRS=$pairs valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes \
  --callgrind-out-file="$out/cg.%p" "$bench" >"$out/log" 2>&1 || { tail -20 "$out/log"; exit 1; }
grep BM_ "$out/log"
# Each dump holds one kind's frames of the calling thread (thread 1): half the pairs.
for f in "$out"/cg.*-01; do
  desc=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [ -n "$desc" ] && echo "$desc $(sed -n 's/^totals: //p' "$f")"
done | awk -v half=$((pairs / 2)) '
  { side = $1; kind = $2; n[side, kind] = $3 / half; sides[side] = 1 }
  END {
    for (s in sides)
      printf "%s with %.0f without %.0f instructions a frame, vs_without_instr %.4f\n",
             s, n[s, "with"], n[s, "without"], n[s, "with"] / n[s, "without"]
  }'

#!/usr/bin/env bash
# Runs bench_components_vs_sqlite N times, each run a fresh process doing one copy and one
# compaction (ours and SQLite's taking turns), on files filled once and kept; prints the medians
# of the per-run times and their ratios, and the machine's load before and after.
#
#   fresh-runs.sh BENCH_BINARY [RUNS] [ROWS] [FOLDER] [WHAT]
set -euo pipefail
bench=${1:?bench binary}
runs=${2:-7}
rows=${3:-1000000}
folder=${4:-${TMPDIR:-/tmp}}
what=${5:-both}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "load before: $(uptime)"
for ((i = 1; i <= runs; ++i)); do
  "$bench" "$rows" "$folder" 1 "$what" keep 2>>"$log" >/dev/null
done
echo "load after:  $(uptime)"
median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
for kind in copy compaction; do
  grep "^$kind run" "$log" >/dev/null || continue
  ours=$(grep "^$kind run" "$log" | sed 's/.*ours \([0-9.]*\) s.*/\1/' | median)
  peer=$(grep "^$kind run" "$log" | sed 's/.*sqlite \([0-9.]*\) s.*/\1/' | median)
  ratios=$(grep "^$kind run" "$log" | sed 's/.*ours \([0-9.]*\) s, sqlite \([0-9.]*\) s.*/\1 \2/' | awk '{printf "%.2f\n", $1/$2}' | median)
  all=$(grep "^$kind run" "$log" | sed 's/.*ours \([0-9.]*\) s, sqlite \([0-9.]*\) s.*/\1\/\2/' | tr '\n' ' ')
  printf '%-10s ours %6.2f s  sqlite %6.2f s  ratio of medians %5.2f  median ratio %5.2f  (%d fresh runs: %s)\n' \
    "$kind" "$ours" "$peer" "$(awk -v a="$ours" -v b="$peer" 'BEGIN{print a/b}')" "$ratios" "$runs" "$all"
done

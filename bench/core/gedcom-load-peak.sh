#!/bin/sh
# Peak memory and time of the first GEDCOM read in a fresh process, on synthetic trees (trevolan-synth, UTF-8)
# of 100,000 and 1,000,000 persons by default: per size the median peak resident memory and the median wall
# and processor seconds of RUNS processes (trevolan-load-figures, one load each). With a second build
# directory (PEER, e.g. a build of the code before a change) both run in turns on the same files, and the
# ratios (ours / peer) are printed. The machine's load is printed first: on a busy machine compare ratios.
#   bench/core/gedcom-load-peak.sh BUILD_DIR [RUNS] [SIZES...]        (default: 5 runs, 100000 1000000)
#   PEER=OTHER_BUILD_DIR bench/core/gedcom-load-peak.sh BUILD_DIR ...
# Needs a build with benchmarks (-DTREVOLAN_BENCH=ON): trevolan-synth, trevolan-load-figures.
set -eu
build=${1:?build directory (a Release build with -DTREVOLAN_BENCH=ON)}
shift
runs=${1:-5}
[ $# -gt 0 ] && shift
sizes=${*:-100000 1000000}
peer=${PEER:-}
synth=$build/tools/trevolan-synth
for tool in "$synth" "$build/bench/sources/load/trevolan-load-figures"; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

echo "load: $(uptime)"
printf "%-9s %-6s %12s %10s %10s\n" persons build "peak MB" "wall s" "cpu s"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for n in $sizes; do
  tree=$work/tree$n.ged
  "$synth" "$n" utf8 "$tree"
  : >"$work/ours"
  : >"$work/peer"
  i=0
  while [ "$i" -lt "$runs" ]; do
    for who in ours peer; do
      dir=$build
      [ "$who" = peer ] && dir=$peer
      [ -n "$dir" ] || continue
      "$dir/bench/sources/load/trevolan-load-figures" "$tree" |
        sed -n 's/.*first_time_s=\([0-9.]*\) first_cpu_s=\([0-9.]*\) peak_rss_mb=\([0-9]*\).*/\3 \1 \2/p' >>"$work/$who"
    done
    i=$((i + 1))
  done
  for who in ours peer; do
    [ -s "$work/$who" ] || continue
    peak=$(cut -d' ' -f1 "$work/$who" | median)
    wall=$(cut -d' ' -f2 "$work/$who" | median)
    cpu=$(cut -d' ' -f3 "$work/$who" | median)
    printf "%-9s %-6s %12s %10s %10s\n" "$n" "$who" "$peak" "$wall" "$cpu"
    eval "${who}_peak=$peak ${who}_wall=$wall ${who}_cpu=$cpu"
  done
  if [ -s "$work/peer" ]; then
    awk -v n="$n" -v p="$ours_peak/$peer_peak" -v w="$ours_wall/$peer_wall" -v c="$ours_cpu/$peer_cpu" '
      function q(s,  a) { split(s, a, "/"); return a[1] / a[2] }
      BEGIN { printf "%-9s %-6s %12.2f %10.2f %10.2f\n", n, "ratio", q(p), q(w), q(c) }' 
  fi
  rm -f "$tree"
done
echo "load: $(uptime)"

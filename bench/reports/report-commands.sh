#!/bin/sh
# Whole-command timings of the duplicate search (exact and similarity mode, everybody searched) and of the
# CSV export on generated trees, each run in a fresh process. For every size and command: the median, the
# lowest and the highest wall seconds of RUNS runs and the median peak memory; "load" reads the tree and
# writes one always empty column of the CSV export, so the rest of each figure is the report's own.
#   bench/reports/report-commands.sh BUILD_DIR [RUNS] [SIZES...]     (default: 5 runs, 10000 100000 1000000)
# The duplicate search is also run on trees of each size shaped as real trees are (names from a small pool
# in Russian and Ukrainian forms; lines of generations from the 1650s with a hundred surnames in their forms,
# second marriages and dates in every form; one birth in ten without a date), at the thresholds 75, 50 and 30, in both
# modes, with the plain scan (--plain) beside it up to 100k persons (at a million it would take hours). The
# million-person tree takes minutes per command on a loaded machine. Processor seconds (user and system) are
# given beside the wall time: the search runs on every core. A search whose matches pass the most pairs
# kept (100,000) stops there with its message and exit 1: its line is marked "stopped", and its figures are
# those of the run up to the stop.
set -eu
build=${1:?build directory (a Release build)}
shift
runs=${1:-5}
[ $# -gt 0 ] && shift
sizes=${*:-10000 100000 1000000}
synth=$build/tools/trevolan-synth
report=$build/tools/trevolan-report
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

measure() { # name, command...
  name=$1
  shift
  : >"$work/times"
  i=0
  end=
  while [ "$i" -lt "$runs" ]; do
    rc=0
    /usr/bin/time -f '%e %M %U %S' -o "$work/one" "$@" >/dev/null 2>&1 || rc=$?
    [ "$rc" = 0 ] || end="  stopped (exit $rc)"
    grep -v '^Command exited' "$work/one" >>"$work/times"
    i=$((i + 1))
  done
  peak=$(cut -d' ' -f2 "$work/times" | sort -n | awk '{ m[NR] = $1 } END { print m[int((NR + 1) / 2)] }')
  cpu=$(awk '{ print $3 + $4 }' "$work/times" | sort -n | awk '{ m[NR] = $1 } END { print m[int((NR + 1) / 2)] }')
  sort -n "$work/times" | awk -v name="$name" -v peak="$peak" -v cpu="$cpu" -v end="$end" '
    { t[NR] = $1 }
    END { printf "%-36s median %7.2f s  min %7.2f  max %7.2f  processor %7.2f s  peak %8.0f MB%s\n",
          name, t[int((NR + 1) / 2)], t[1], t[NR], cpu, peak / 1024, end }'
}

for n in $sizes; do
  tree=$work/tree$n.ged
  "$synth" "$n" utf8 "$tree"
  measure "load $n" "$report" csv "$tree" "$work/out.csv" --set ExportFields=8
  measure "duplicates exact $n" "$report" duplicates "$tree" --set RadioButton6=1 --set RadioGroup5=0
  measure "duplicates similarity $n" "$report" duplicates "$tree" --set RadioButton6=1 --set RadioGroup5=1
  measure "csv $n" "$report" csv "$tree" "$work/out.csv"
  rm -f "$tree" "$work/out.csv"
  for shape in pool generations; do
    "$synth" "$n" utf8 "$tree" 10 $shape
    measure "load $shape $n" "$report" csv "$tree" "$work/out.csv" --set ExportFields=8
    for threshold in 75 50 30; do
      for mode in 0 1; do
        name=exact
        [ "$mode" = 1 ] && name=similarity
        measure "$shape $name t$threshold $n" "$report" duplicates "$tree" --set RadioButton6=1 \
          --set RadioGroup5=$mode --set SpinEdit12=$threshold
        [ "$n" -le 100000 ] && measure "$shape plain $name t$threshold $n" "$report" duplicates "$tree" --plain \
          --set RadioButton6=1 --set RadioGroup5=$mode --set SpinEdit12=$threshold
      done
    done
    rm -f "$tree" "$work/out.csv"
  done
done

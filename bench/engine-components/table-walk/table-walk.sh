#!/usr/bin/env bash
# Runs bench_table_walk in fresh processes on one file filled once and prints the medians: a
# multi-user table component's walk alone, beside a writer that commits every 100 ms and beside one
# that never pauses (with the writer's commits per second), FindKey, and, when strace is there, the
# system calls a row of a walk alone (strace -c -f on one run).
#
#   table-walk.sh BENCH_BINARY [RUNS=7] [ROWS=100000] [FOLDER=$TMPDIR] [KEYS=20000] [PASSES=20]
set -euo pipefail
bench=${1:?bench binary}
runs=${2:-7}
rows=${3:-100000}
folder=${4:-${TMPDIR:-/tmp}}
keys=${5:-20000}
passes=${6:-20}
dir=$(mktemp -d "$folder/table-walk.XXXXXX")
trap 'rm -rf "$dir"' EXIT
file=$dir/people.at4
"$bench" fill "$file" "$rows"
median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
echo "load before: $(uptime)"
figure() {  # name, then the arguments of one run
  local name=$1 log
  shift
  log=$(for ((i = 1; i <= runs; ++i)); do "$bench" "$@"; done)
  case $1 in
    walk)
      printf '%-28s %8.4f s  writer %7.1f commits/s  (%d fresh runs: %s)\n' "$name" \
        "$(awk '{print $4}' <<<"$log" | median)" "$(awk '{print $9}' <<<"$log" | sed 's|/s||' | median)" "$runs" \
        "$(awk '{printf "%s ", $4}' <<<"$log")"
      ;;
    findkey)
      printf '%-28s %8.4f s  (%d fresh runs: %s)\n' "$name" "$(awk '{print $4}' <<<"$log" | median)" "$runs" \
        "$(awk '{printf "%s ", $4}' <<<"$log")"
      ;;
  esac
}
figure "walk alone" walk "$file"
# Beside a writer the walks go on for long enough to see its commits (seconds of one pass shown).
figure "walk, writer every 100 ms" walk "$file" "$passes" 100
figure "walk, writer never pausing" walk "$file" "$passes" 0
figure "findkey x $keys" findkey "$file" "$keys"
echo "load after:  $(uptime)"
if command -v strace >/dev/null; then
  calls=$(strace -c -f -o "$dir/strace.txt" "$bench" walk "$file" >/dev/null && awk '$NF == "total" {print $4}' "$dir/strace.txt")
  opens=$(strace -c -f -o "$dir/strace-open.txt" "$bench" findkey "$file" 0 >/dev/null &&
    awk '$NF == "total" {print $4}' "$dir/strace-open.txt")
  printf 'system calls a row of a walk alone: %.2f (%d calls in all, %d of them opening and closing)\n' \
    "$(awk -v a="$calls" -v b="$opens" -v r="$rows" 'BEGIN{print (a-b)/r}')" "$calls" "$opens"
  grep -E '^ *[0-9]' "$dir/strace.txt" | sort -k4 -n -r | head -6
fi

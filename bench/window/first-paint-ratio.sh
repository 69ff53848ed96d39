#!/usr/bin/env bash
# Time to the window's first paint and its peak memory for a synthetic tree, against the same read without
# the window (trevolan-load-figures), one run each, one process per run.
# Usage: bench/window/first-paint-ratio.sh [BUILD_DIR] [N ...]   (defaults: build-release, 100000 1000000)
# Needs a build with benchmarks (-DTREVOLAN_BENCH=ON): trevolan-synth, trevolan-load-figures,
# trevolan-window-figures. Runs on Qt's offscreen platform.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build-release}"
[[ "$build" = /* ]] || build="$root/$build"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
synth="$build/tools/trevolan-synth"
load="$build/bench/sources/load/trevolan-load-figures"
window="$build/bench/window/trevolan-window-figures"
for tool in "$synth" "$load" "$window"; do
  [ -x "$tool" ] || { echo "missing $tool (configure with -DTREVOLAN_BENCH=ON and build)" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf "%-9s %10s %10s %7s %10s %10s %7s %10s %10s %7s\n" persons "read s" "paint s" ratio "read cpu" "paint cpu" ratio \
  "read MB" "window MB" ratio
for n in "${sizes[@]}"; do
  file="$tmp/tree-$n.ged"
  "$synth" "$n" utf8 "$file" >/dev/null
  headless=$("$load" "$file")
  read_s=$(sed -n 's/.* time_s=\([0-9.]*\).*/\1/p' <<<"$headless")
  read_cpu=$(sed -n 's/.* cpu_s=\([0-9.]*\).*/\1/p' <<<"$headless")
  read_mb=$(sed -n 's/.* peak_rss_mb=\([0-9.]*\).*/\1/p' <<<"$headless")
  shown=$(QT_QPA_PLATFORM=offscreen "$window" "$file" 2>/dev/null)
  paint_s=$(sed -n 's/^first paint s //p' <<<"$shown")
  paint_cpu=$(sed -n 's/^first paint cpu s //p' <<<"$shown")
  window_mb=$(sed -n 's/^peak MB //p' <<<"$shown")
  ratio() { python3 -c "print($1 / $2)"; }
  printf "%-9s %10.2f %10.2f %7.2f %10.2f %10.2f %7.2f %10.0f %10.0f %7.2f\n" "$n" "$read_s" "$paint_s" \
    "$(ratio "$paint_s" "$read_s")" "$read_cpu" "$paint_cpu" "$(ratio "$paint_cpu" "$read_cpu")" "$read_mb" "$window_mb" \
    "$(ratio "$window_mb" "$read_mb")"
done

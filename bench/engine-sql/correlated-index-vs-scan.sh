#!/usr/bin/env bash
# A nested SELECT keyed by the enclosing row, read through the nested table's index, against one
# full scan of that table, in fresh nrd-sql processes on a table of persons (id unique, surname
# indexed, gen without index). Each case is run several times; prints the medians, the time of a
# process that runs a statement reading nothing (start, open, end), and the ratio of each case to
# the full scan, with and without that fixed time. sqlite3 runs the same statements for reference
# when it is installed.
#   scan      SELECT COUNT(*) ... WHERE gen <= 100: every record read once
#   by-id     2,000 enclosing rows, each with MAX(gen) over the rows of its own id (unique index)
#   by-name   2,000 enclosing rows, each with MAX(gen) over the rows of its surname (10 rows each)
# Usage: bench/engine-sql/correlated-index-vs-scan.sh [BUILD_DIR] [RUNS] [ROWS]
#   (defaults: build-release, 5, 50000). Needs nrd-sql built in BUILD_DIR (a Release build) and
#   GNU time (apt-get install time).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build-release}"
[[ "$build" = /* ]] || build="$root/$build"
runs="${2:-5}"
rows="${3:-50000}"
nrd="$build/tools/nrd-sql"
[ -x "$nrd" ] || { echo "missing $nrd (build the nrd-sql target)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }
have_sqlite=0
command -v sqlite3 >/dev/null && have_sqlite=1
tmp="$(mktemp -d "${TMPDIR:-/tmp}/nrdsql-correlated.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The persons: ids 1 .. ROWS, surnames of ten persons each, gen 0 .. 6.
python3 - "$rows" "$tmp/ours.sql" "$tmp/sqlite.sql" <<'EOF'
import sys
n, ours, lite = int(sys.argv[1]), sys.argv[2], sys.argv[3]
values = ["(%d, %d, 'S%05d')" % (i, i % 7, (i * 7919) % (n // 10)) for i in range(1, n + 1)]
with open(ours, "w") as f:
    f.write("CREATE TABLE person (id INTEGER NOT NULL, gen INTEGER, surname VARCHAR(20), PRIMARY KEY (id));\n")
    f.write("CREATE INDEX bySurname ON person (surname);\n")
    f.write("START TRANSACTION;\n")
    for v in values:
        f.write("INSERT INTO person VALUES %s;\n" % v)
    f.write("COMMIT;\n")
with open(lite, "w") as f:
    f.write("CREATE TABLE person (id INTEGER NOT NULL PRIMARY KEY, gen INTEGER, surname VARCHAR(20));\n")
    f.write("CREATE INDEX bySurname ON person (surname);\nBEGIN;\n")
    for v in values:
        f.write("INSERT INTO person VALUES %s;\n" % v)
    f.write("COMMIT;\n")
EOF
"$nrd" "$tmp/db.at4" --create <"$tmp/ours.sql" >/dev/null
[ "$have_sqlite" = 1 ] && sqlite3 "$tmp/db.sqlite" <"$tmp/sqlite.sql" >/dev/null

declare -A sql=(
  [nothing]="SELECT COUNT(*) FROM person WHERE id < 0"
  [scan]="SELECT COUNT(*) FROM person WHERE gen <= 100"
  [by-id]="SELECT COUNT(*) FROM person p WHERE p.id <= 2000 AND p.gen <= (SELECT MAX(p2.gen) FROM person p2 WHERE p2.id = p.id)"
  [by-name]="SELECT COUNT(*) FROM person p WHERE p.id <= 2000 AND p.gen = (SELECT MAX(p2.gen) FROM person p2 WHERE p2.surname = p.surname)"
)

# The median seconds of `runs` fresh processes running the statement; the answer goes to $tmp/answer.
measure() {  # ours|sqlite statement
  local times=()
  for _ in $(seq "$runs"); do
    if [ "$1" = ours ]; then
      /usr/bin/time -f "%e" -o "$tmp/time" "$nrd" "$tmp/db.at4" "$2" >"$tmp/answer"
    else
      /usr/bin/time -f "%e" -o "$tmp/time" sqlite3 "$tmp/db.sqlite" "$2" >"$tmp/answer"
    fi
    times+=("$(cat "$tmp/time")")
  done
  python3 -c 'import statistics,sys; print(statistics.median(map(float, sys.argv[1:])))' "${times[@]}"
}

declare -A ours lite answer
for c in nothing scan by-id by-name; do
  ours[$c]="$(measure ours "${sql[$c]}")"
  answer[$c]="$(tail -n 1 "$tmp/answer")"
  lite[$c]="-"
  if [ "$have_sqlite" = 1 ]; then
    lite[$c]="$(measure sqlite "${sql[$c]}")"
    [ "$(tail -n 1 "$tmp/answer")" = "${answer[$c]}" ] || echo "warning: $c: sqlite3 answers $(tail -n 1 "$tmp/answer"), nrd-sql ${answer[$c]}" >&2
  fi
done

echo "$rows persons, median of $runs fresh processes"
printf "%-8s %8s %10s %10s %14s %12s\n" case answer "ours s" "sqlite3 s" "x scan" "x scan (net)"
for c in nothing scan by-id by-name; do
  python3 -c '
import sys
c, a, o, l, s, z = sys.argv[1:]
o, s, z = float(o), float(s), float(z)
net = (o - z) / max(s - z, 1e-9)
print("%-8s %8s %10.3f %10s %14.2f %12.2f" % (c, a, o, l, o / max(s, 1e-9), net))
' "$c" "${answer[$c]}" "${ours[$c]}" "${lite[$c]}" "${ours[scan]}" "${ours[nothing]}"
done

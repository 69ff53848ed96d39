#!/usr/bin/env bash
# A nested SELECT keyed by the enclosing row, read through the nested table's index, against one
# full scan of that table, in fresh nrd-sql processes on a table of persons (id unique, surname
# indexed, gen without index, mother and father the ids of other persons or NULL). Each case is run
# several times; prints the medians, the time of a process that runs a statement reading nothing
# (start, open, end), and the ratio of each case to the full scan, with and without that fixed
# time. sqlite3 runs the same statements for reference when it is installed.
#   scan      SELECT COUNT(*) ... WHERE gen <= 100: every record read once
#   by-id     2,000 enclosing rows, each with MAX(gen) over the rows of its own id (unique index)
#   by-name   2,000 enclosing rows, each with MAX(gen) over the rows of its surname (10 rows each)
#   mother    2,000 enclosing rows, each with its mother's gen (MAX over m.id = p.mother; 500 NULL)
#   father    2,000 enclosing rows, each with the persons of the three ids up to its father's,
#             keyed by an expression of the row (o.id > p.father - 3; 500 fathers NULL)
#   no-key    2,000 enclosing rows of which every key is NULL (the mother's case)
# Usage: bench/engine-sql/correlated-index-vs-scan.sh [BUILD_DIR] [RUNS] [ROWS] [CASES]
#   (defaults: build-release, 5, 50000, "by-id by-name mother father no-key"). Needs nrd-sql built
#   in BUILD_DIR (a Release build). "nothing" and "scan" are always run: the ratios need them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build-release}"
[[ "$build" = /* ]] || build="$root/$build"
runs="${2:-5}"
rows="${3:-50000}"
cases="${4:-by-id by-name mother father no-key}"
nrd="$build/tools/nrd-sql"
[ -x "$nrd" ] || { echo "missing $nrd (build the nrd-sql target)" >&2; exit 1; }
have_sqlite=0
command -v sqlite3 >/dev/null && have_sqlite=1
tmp="$(mktemp -d "${TMPDIR:-/tmp}/nrdsql-correlated.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The persons: ids 1 .. ROWS, gen 0 .. 6, surnames of ten persons each; every fourth without a
# mother (ids 4, 8, ...), every fourth without a father (ids 1, 5, ...).
python3 - "$rows" "$tmp/ours.sql" "$tmp/sqlite.sql" <<'EOF'
import sys
n, ours, lite = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def parent(i, step, skip):
    return "NULL" if i % 4 == skip else str((i * step) % n + 1)
values = ["(%d, %d, %s, %s, 'S%05d')" % (i, i % 7, parent(i, 7919, 0), parent(i, 104729, 1), (i * 7919) % (n // 10))
          for i in range(1, n + 1)]
with open(ours, "w") as f:
    f.write("CREATE TABLE person (id INTEGER NOT NULL, gen INTEGER, mother INTEGER, father INTEGER,"
            " surname VARCHAR(20), PRIMARY KEY (id));\n")
    f.write("CREATE INDEX bySurname ON person (surname);\n")
    f.write("START TRANSACTION;\n")
    for v in values:
        f.write("INSERT INTO person VALUES %s;\n" % v)
    f.write("COMMIT;\n")
with open(lite, "w") as f:
    f.write("CREATE TABLE person (id INTEGER NOT NULL PRIMARY KEY, gen INTEGER, mother INTEGER, father INTEGER,"
            " surname VARCHAR(20));\n")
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
  [mother]="SELECT COUNT(*) FROM person p WHERE p.id <= 2000 AND p.gen >= (SELECT MAX(m.gen) FROM person m WHERE m.id = p.mother)"
  [father]="SELECT COUNT(*) FROM person p WHERE p.id <= 2000 AND 3 = (SELECT COUNT(*) FROM person o WHERE o.id > p.father - 3 AND o.id <= p.father)"
  [no-key]="SELECT COUNT(*) FROM person p WHERE p.id <= 8000 AND p.mother IS NULL AND p.gen >= (SELECT MAX(m.gen) FROM person m WHERE m.id = p.mother)"
)

# The median seconds of `runs` fresh processes running the statement (timed to the millisecond
# around the process); the answer goes to $tmp/answer.
measure() {  # ours|sqlite statement
  local times=() cmd
  if [ "$1" = ours ]; then cmd=("$nrd" "$tmp/db.at4" "$2"); else cmd=(sqlite3 "$tmp/db.sqlite" "$2"); fi
  for _ in $(seq "$runs"); do
    times+=("$(python3 -c '
import subprocess, sys, time
with open(sys.argv[1], "w") as out:
    start = time.perf_counter()
    code = subprocess.run(sys.argv[2:], stdout=out).returncode
    print("%.4f" % (time.perf_counter() - start))
sys.exit(code)
' "$tmp/answer" "${cmd[@]}")")
  done
  python3 -c 'import statistics,sys; print(statistics.median(map(float, sys.argv[1:])))' "${times[@]}"
}

declare -A ours lite answer
for c in nothing scan $cases; do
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
for c in nothing scan $cases; do
  python3 -c '
import sys
c, a, o, l, s, z = sys.argv[1:]
o, s, z = float(o), float(s), float(z)
net = (o - z) / max(s - z, 1e-9)
print("%-8s %8s %10.4f %10s %14.2f %12.2f" % (c, a, o, l, o / max(s, 1e-9), net))
' "$c" "${answer[$c]}" "${ours[$c]}" "${lite[$c]}" "${ours[scan]}" "${ours[nothing]}"
done

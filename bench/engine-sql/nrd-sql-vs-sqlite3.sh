#!/usr/bin/env bash
# nrd-sql against the sqlite3 shell on the same statements (sqlite3 with synchronous FULL, its
# default rollback journal), each case run several times; prints the medians and the ratio
# (ours / sqlite3; below 1 means we are faster) and nrd-sql's peak resident memory.
#   import N     a script of N single-row INSERTs into a table with three indexes, in one transaction
#   autocommit   2,000 single-row INSERTs, each its own transaction
#   join64       a 64-table equality chain of ten-row tables, listed out of order
# Usage: bench/engine-sql/nrd-sql-vs-sqlite3.sh [BUILD_DIR] [RUNS]   (defaults: build-release, 3)
# Needs nrd-sql built in BUILD_DIR (a Release build) and: apt-get install sqlite3 time
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build-release}"
[[ "$build" = /* ]] || build="$root/$build"
runs="${2:-3}"
nrd="$build/tools/nrd-sql"
[ -x "$nrd" ] || { echo "missing $nrd (build the nrd-sql target)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: apt-get install sqlite3" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }
tmp="$(mktemp -d "${TMPDIR:-/tmp}/nrdsql-bench.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The scripts: $1 = "ours" or "sqlite" (the transaction words and the index syntax differ).
make_import() {  # N
  python3 - "$1" "$2" <<'EOF'
import sys
who, n = sys.argv[1], int(sys.argv[2])
out = sys.stdout
if who == "ours":
    out.write("CREATE TABLE person (id INTEGER NOT NULL, name VARCHAR(40), born DATE, father INTEGER, "
              "PRIMARY KEY (id), INDEX byName (name), INDEX byBorn (born), INDEX byFather (father));\n")
    out.write("START TRANSACTION;\n")
else:
    out.write("PRAGMA synchronous=FULL;\n")
    out.write("CREATE TABLE person (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), born DATE, father INTEGER);\n"
              "CREATE INDEX byName ON person(name); CREATE INDEX byBorn ON person(born);"
              " CREATE INDEX byFather ON person(father);\n")
    out.write("BEGIN;\n")
for i in range(n):
    out.write("INSERT INTO person VALUES (%d, 'Person %d', '%04d-%02d-%02d', %d);\n"
              % (i, (i * 7919) % n, 1700 + i % 300, 1 + i % 12, 1 + i % 28, i // 2))
out.write("COMMIT;\n")
EOF
}
make_autocommit() {
  python3 - "$1" <<'EOF'
import sys
who = sys.argv[1]
if who == "ours":
    print("CREATE TABLE person (id INTEGER NOT NULL, name VARCHAR(40), father INTEGER, PRIMARY KEY (id), INDEX byName (name));")
else:
    print("PRAGMA synchronous=FULL;")
    print("CREATE TABLE person (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), father INTEGER); CREATE INDEX byName ON person(name);")
for i in range(2000):
    print("INSERT INTO person VALUES (%d, 'Person %d', %d);" % (i, i, i // 2))
EOF
}
make_join() {
  python3 - "$1" <<'EOF'
import sys
who, n = sys.argv[1], 64
if who == "sqlite":
    print("PRAGMA synchronous=FULL;")
for k in range(n):
    print("CREATE TABLE t%d (id INTEGER, nxt INTEGER);" % k)
    print("INSERT INTO t%d VALUES %s;" % (k, ", ".join("(%d, %d)" % (i, (i + 1) % 10) for i in range(10))))
order = [k // 2 if k % 2 == 0 else n // 2 + k // 2 for k in range(n)]
where = " AND ".join("t%d.nxt = t%d.id" % (k - 1, k) for k in range(n - 1, 0, -1))
print("SELECT t0.id, t%d.nxt FROM %s WHERE %s;" % (n - 1, ", ".join("t%d" % t for t in order), where))
EOF
}

# Runs one script $runs times into a new database; prints "median_seconds peak_kb".
measure() {  # ours|sqlite script [setup_script]
  local who="$1" script="$2" setup="${3:-}" times=() peaks=()
  for _ in $(seq "$runs"); do
    rm -f "$tmp/db.at4" "$tmp/db.sqlite"
    if [ -n "$setup" ]; then
      if [ "$who" = ours ]; then "$nrd" "$tmp/db.at4" --create <"$setup" >/dev/null; else sqlite3 "$tmp/db.sqlite" <"$setup" >/dev/null; fi
    elif [ "$who" = ours ]; then
      "$nrd" "$tmp/db.at4" --create "CREATE TABLE nothing (x INTEGER)" >/dev/null
    fi
    if [ "$who" = ours ]; then
      /usr/bin/time -f "%e %M" -o "$tmp/time" "$nrd" "$tmp/db.at4" <"$script" >/dev/null
    else
      /usr/bin/time -f "%e %M" -o "$tmp/time" sqlite3 "$tmp/db.sqlite" <"$script" >/dev/null
    fi
    read -r t m <"$tmp/time"
    times+=("$t")
    peaks+=("$m")
  done
  python3 -c 'import statistics,sys; a=sys.argv[1].split(); b=sys.argv[2].split(); print(statistics.median(map(float,a)), max(map(int,b)))' \
    "${times[*]}" "${peaks[*]}"
}

printf "%-16s %10s %10s %8s %12s\n" case "ours s" "sqlite3 s" ratio "ours peak MB"
report() {  # name ours_result sqlite_result
  read -r ot om <<<"$2"
  read -r st _ <<<"$3"
  python3 -c 'import sys; n,ot,st,om=sys.argv[1:]; print("%-16s %10.3f %10.3f %8.2f %12.1f" % (n, float(ot), float(st), float(ot)/max(float(st),1e-9), int(om)/1024))' \
    "$1" "$ot" "$st" "$om"
}
for n in 100000 1000000; do
  make_import ours "$n" >"$tmp/ours.sql"
  make_import sqlite "$n" >"$tmp/sqlite.sql"
  report "import $n" "$(measure ours "$tmp/ours.sql")" "$(measure sqlite "$tmp/sqlite.sql")"
done
make_autocommit ours >"$tmp/ours.sql"
make_autocommit sqlite >"$tmp/sqlite.sql"
report "autocommit 2000" "$(measure ours "$tmp/ours.sql")" "$(measure sqlite "$tmp/sqlite.sql")"
make_join ours >"$tmp/ours.sql"
make_join sqlite >"$tmp/sqlite.sql"
report "join 64" "$(measure ours "$tmp/ours.sql")" "$(measure sqlite "$tmp/sqlite.sql")"

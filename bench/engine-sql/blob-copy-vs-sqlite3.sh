#!/usr/bin/env bash
# INSERT ... SELECT of a table of BLOB values into an empty table of the same file, nrd-sql against
# the sqlite3 shell (synchronous FULL, its default rollback journal): 64 MB of values of 64 KB, 1 MB,
# 4 MB and 16 MB each (random bytes, so that nothing compresses them). The tables are filled
# beforehand; only the copy is measured. Prints the medians of the runs of the processor time (user +
# system) and of the elapsed time, the ratio of the processor times (ours / sqlite3; below 1 means we
# use less) and the peak resident memory of both processes during the copy.
# Usage: bench/engine-sql/blob-copy-vs-sqlite3.sh [BUILD_DIR] [RUNS]   (defaults: build-release, 3)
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
tmp="$(mktemp -d "${TMPDIR:-/tmp}/blobcopy-bench.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The filling script: $1 = "ours" or "sqlite", $2 = kilobytes of each value, $3 = number of values. The
# same bytes for both.
make_fill() {
  python3 - "$1" "$2" "$3" <<'EOF'
import base64, random, sys
who, kb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(67)
out = sys.stdout
if who == "sqlite":
    out.write("PRAGMA synchronous=FULL;\n")
out.write("CREATE TABLE src (id INTEGER, b BLOB);\nCREATE TABLE dst (id INTEGER, b BLOB);\n")
out.write("START TRANSACTION;\n" if who == "ours" else "BEGIN;\n")
for i in range(count):
    data = rnd.randbytes(kb << 10)
    value = "MIMETOBIN('%s')" % base64.b64encode(data).decode() if who == "ours" else "X'%s'" % data.hex()
    out.write("INSERT INTO src VALUES (%d, %s);\n" % (i, value))
out.write("COMMIT;\n")
EOF
}

# Fills a new database and measures the copy $runs times; prints "median_cpu_seconds median_seconds peak_kb".
measure() {  # ours|sqlite fill_script
  local who="$1" fill="$2" cpus=() times=() peaks=()
  for _ in $(seq "$runs"); do
    rm -f "$tmp/db.at4" "$tmp/db.sqlite"
    if [ "$who" = ours ]; then
      "$nrd" "$tmp/db.at4" --create <"$fill" >/dev/null
      /usr/bin/time -f "%U %S %e %M" -o "$tmp/time" "$nrd" "$tmp/db.at4" "INSERT INTO dst SELECT * FROM src" >/dev/null
    else
      sqlite3 "$tmp/db.sqlite" <"$fill" >/dev/null
      /usr/bin/time -f "%U %S %e %M" -o "$tmp/time" sqlite3 "$tmp/db.sqlite" \
        "PRAGMA synchronous=FULL; INSERT INTO dst SELECT * FROM src;" >/dev/null
    fi
    read -r u sy t m <"$tmp/time"
    cpus+=("$(python3 -c "print($u + $sy)")")
    times+=("$t")
    peaks+=("$m")
  done
  python3 -c 'import statistics,sys; c=sys.argv[1].split(); a=sys.argv[2].split(); b=sys.argv[3].split(); print(statistics.median(map(float,c)), statistics.median(map(float,a)), max(map(int,b)))' \
    "${cpus[*]}" "${times[*]}" "${peaks[*]}"
}

printf "%-22s %9s %9s %9s %9s %7s %12s %11s\n" case "ours cpu" "sqlite cpu" "ours s" "sqlite s" "cpu x" "ours peak MB" "sqlite3 MB"
for shape in "64 1024" "1024 64" "4096 16" "16384 4"; do
  read -r kb count <<<"$shape"
  make_fill ours "$kb" "$count" >"$tmp/ours.sql"
  make_fill sqlite "$kb" "$count" >"$tmp/sqlite.sql"
  read -r oc ot om <<<"$(measure ours "$tmp/ours.sql")"
  read -r sc st sm <<<"$(measure sqlite "$tmp/sqlite.sql")"
  python3 -c 'import sys; n,oc,sc,ot,st,om,sm=sys.argv[1:]; print("%-22s %9.3f %9.3f %9.3f %9.3f %7.2f %12.1f %11.1f" % (n, float(oc), float(sc), float(ot), float(st), float(oc)/max(float(sc),1e-9), int(om)/1024, int(sm)/1024))' \
    "blob copy ${count} x ${kb} KB" "$oc" "$sc" "$ot" "$st" "$om" "$sm"
done

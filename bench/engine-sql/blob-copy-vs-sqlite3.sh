#!/usr/bin/env bash
# INSERT ... SELECT of a table of BLOB values into an empty table of the same file, nrd-sql against
# the sqlite3 shell (synchronous FULL, its default rollback journal): 64 MB and 256 MB of values of
# 1 MB each (random bytes, so that nothing compresses them). The tables are filled beforehand; only
# the copy is timed. Prints the medians of the runs, the ratio (ours / sqlite3; below 1 means we are
# faster) and the peak resident memory of both processes during the copy.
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

# The filling script: $1 = "ours" or "sqlite", $2 = megabytes. The same bytes for both.
make_fill() {
  python3 - "$1" "$2" <<'EOF'
import base64, random, sys
who, mb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(67)
out = sys.stdout
if who == "sqlite":
    out.write("PRAGMA synchronous=FULL;\n")
out.write("CREATE TABLE src (id INTEGER, b BLOB);\nCREATE TABLE dst (id INTEGER, b BLOB);\n")
out.write("START TRANSACTION;\n" if who == "ours" else "BEGIN;\n")
for i in range(mb):
    data = rnd.randbytes(1 << 20)
    value = "MIMETOBIN('%s')" % base64.b64encode(data).decode() if who == "ours" else "X'%s'" % data.hex()
    out.write("INSERT INTO src VALUES (%d, %s);\n" % (i, value))
out.write("COMMIT;\n")
EOF
}

# Fills a new database and times the copy $runs times; prints "median_seconds ours_peak_kb".
measure() {  # ours|sqlite fill_script
  local who="$1" fill="$2" times=() peaks=()
  for _ in $(seq "$runs"); do
    rm -f "$tmp/db.at4" "$tmp/db.sqlite"
    if [ "$who" = ours ]; then
      "$nrd" "$tmp/db.at4" --create <"$fill" >/dev/null
      /usr/bin/time -f "%e %M" -o "$tmp/time" "$nrd" "$tmp/db.at4" "INSERT INTO dst SELECT * FROM src" >/dev/null
    else
      sqlite3 "$tmp/db.sqlite" <"$fill" >/dev/null
      /usr/bin/time -f "%e %M" -o "$tmp/time" sqlite3 "$tmp/db.sqlite" \
        "PRAGMA synchronous=FULL; INSERT INTO dst SELECT * FROM src;" >/dev/null
    fi
    read -r t m <"$tmp/time"
    times+=("$t")
    peaks+=("$m")
  done
  python3 -c 'import statistics,sys; a=sys.argv[1].split(); b=sys.argv[2].split(); print(statistics.median(map(float,a)), max(map(int,b)))' \
    "${times[*]}" "${peaks[*]}"
}

printf "%-16s %10s %10s %8s %12s %12s\n" case "ours s" "sqlite3 s" ratio "ours peak MB" "sqlite3 MB"
for mb in 64 256; do
  make_fill ours "$mb" >"$tmp/ours.sql"
  make_fill sqlite "$mb" >"$tmp/sqlite.sql"
  read -r ot om <<<"$(measure ours "$tmp/ours.sql")"
  read -r st sm <<<"$(measure sqlite "$tmp/sqlite.sql")"
  python3 -c 'import sys; n,ot,st,om,sm=sys.argv[1:]; print("%-16s %10.3f %10.3f %8.2f %12.1f %12.1f" % (n, float(ot), float(st), float(ot)/max(float(st),1e-9), int(om)/1024, int(sm)/1024))' \
    "blob copy ${mb} MB" "$ot" "$st" "$om" "$sm"
done

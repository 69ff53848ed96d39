// Queries over a whole table of a disk database against SQLite on the same rows and the same index:
// COUNT(DISTINCT) of a text and of an integer column, COUNT(*) without WHERE, and TOP 5 / LIMIT 5
// over an ORDER BY that the index on the text column gives, in both directions. Both sides get the
// statements as SQL text (ours through a query component, SQLite through sqlite3_prepare) and read
// every column of every result row as text; each figure is the median of `runs` runs on a warm cache.
//
// Table: person (id INTEGER, name VARCHAR(40), born INTEGER) with an index on name; N rows, a
// quarter as many distinct names (every twentieth NULL), 300 distinct years. Loaded through a table
// component (ours) and one prepared INSERT (SQLite), each in one transaction.
//
// Usage: bench_sql_whole_table_vs_sqlite [rows=1000000] [folder=/tmp] [runs=3]
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"
#include "bench/engine-sql/PeerFiles.h"

using namespace nrd;

namespace {

volatile std::size_t gBytesRead = 0;

void OursExec(const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Bench");
  q.SetParamCheck(false);
  q.SetSQL(sql);
  q.ExecSQL();
}

// The result rows as one text, so that both sides can be compared.
std::string Ours(const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Bench");
  q.SetParamCheck(false);
  q.SetSQL(sql);
  q.Open();
  std::string out;
  for (q.First(); !q.Eof(); q.Next()) {
    for (std::int32_t i = 0; i < q.FieldCount(); ++i) out += (i > 0 ? "|" : "") + q.Fields(i).AsString();
    out += "\n";
  }
  q.Close();
  gBytesRead = gBytesRead + out.size();
  return out;
}

std::string Theirs(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::string("error: ") + sqlite3_errmsg(db);
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      out += (i > 0 ? "|" : "") + std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    }
    out += "\n";
  }
  sqlite3_finalize(st);
  gBytesRead = gBytesRead + out.size();
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string NameOf(std::int64_t i, std::int64_t n) {
  if (i % 20 == 0) return std::string();
  return "Name " + std::to_string((i * 7919) % std::max<std::int64_t>(1, n / 4));
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::filesystem::path folder = argc > 2 ? argv[2] : "/tmp";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const PeerFiles files(folder, "wholetable");
  EngineStartup();
  int code = 0;
  {
    TNRDDatabase db(nullptr);
    OpenBenchDatabase(db, files.ours);
    sqlite3* lite = nullptr;
    sqlite3_open(files.theirs.c_str(), &lite);

    double t0 = Seconds();
    OursExec("CREATE TABLE person (id INTEGER, name VARCHAR(40), born INTEGER)");
    {
      TNRDTable t(nullptr);
      t.SetDatabaseName("Bench");
      t.SetTableName("person");
      t.Open();
      db.StartTransaction();
      for (std::int64_t i = 0; i < n; ++i) {
        t.Append();
        t.Fields(0).SetAsInteger(static_cast<std::int32_t>(i));
        const std::string name = NameOf(i, n);
        if (!name.empty()) t.Fields(1).SetAsString(name);
        t.Fields(2).SetAsInteger(static_cast<std::int32_t>(1700 + (i * 31) % 300));
        t.Post();
      }
      db.Commit();
    }
    OursExec("CREATE INDEX byName ON person (name)");
    const double loadOurs = Seconds() - t0;
    t0 = Seconds();
    sqlite3_exec(lite, "CREATE TABLE person (id INTEGER, name VARCHAR(40), born INTEGER); BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(lite, "INSERT INTO person VALUES (?, ?, ?)", -1, &ins, nullptr);
    for (std::int64_t i = 0; i < n; ++i) {
      sqlite3_bind_int64(ins, 1, i);
      const std::string name = NameOf(i, n);
      if (name.empty()) sqlite3_bind_null(ins, 2);
      else sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 3, 1700 + (i * 31) % 300);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(lite, "COMMIT; CREATE INDEX byName ON person (name); ANALYZE;", nullptr, nullptr, nullptr);
    const double loadTheirs = Seconds() - t0;
    std::printf("rows %lld; load with the index: ours %.2f s, SQLite %.2f s\n", static_cast<long long>(n), loadOurs,
                loadTheirs);

    struct Work {
      const char* name;
      std::string ours, theirs;
    };
    const std::vector<Work> work{
        {"COUNT(name) (the reading alone)", "SELECT COUNT(name) FROM person", ""},
        {"COUNT(DISTINCT name)", "SELECT COUNT(DISTINCT name) FROM person", ""},
        // SQLite counts the distinct names on its index alone; here it reads the table as we do.
        {"COUNT(DISTINCT name), no index", "SELECT COUNT(DISTINCT name) FROM person",
         "SELECT COUNT(DISTINCT name) FROM person NOT INDEXED"},
        {"COUNT(DISTINCT born)", "SELECT COUNT(DISTINCT born) FROM person", ""},
        {"COUNT(*)", "SELECT COUNT(*) FROM person", ""},
        {"TOP 5 .. ORDER BY name DESC", "SELECT TOP 5 id, name FROM person ORDER BY name DESC",
         "SELECT id, name FROM person ORDER BY name DESC LIMIT 5"},
        {"TOP 5 .. ORDER BY name", "SELECT TOP 5 id, name FROM person ORDER BY name",
         "SELECT id, name FROM person ORDER BY name LIMIT 5"},
    };
    std::printf("%-32s %10s %10s %8s\n", "statement", "ours s", "SQLite s", "ratio");
    for (const Work& w : work) {
      std::vector<double> a, b;
      std::string ra, rb;
      for (int r = 0; r < runs; ++r) {
        double s0 = Seconds();
        ra = Ours(w.ours);
        a.push_back(Seconds() - s0);
        s0 = Seconds();
        rb = Theirs(lite, w.theirs.empty() ? w.ours : w.theirs);
        b.push_back(Seconds() - s0);
      }
      // SQLite puts NULLs first going up and last going down, as we do; of rows with equal names it
      // may take others (the statements do not fix which), so TOP compares the names only.
      auto names = [&](const std::string& rows) {
        if (w.theirs.empty()) return rows;
        std::string out;
        for (std::size_t at = 0; at < rows.size();) {
          const std::size_t end = rows.find('\n', at);
          const std::size_t bar = rows.find('|', at);
          out += rows.substr(bar + 1, end - bar) ;
          at = end + 1;
        }
        return out;
      };
      const bool same = names(ra) == names(rb);
      std::printf("%-32s %10.4f %10.4f %8.2f%s\n", w.name, Median(a), Median(b), Median(a) / Median(b),
                  same ? "" : "  RESULTS DIFFER");
      if (!same) {
        std::printf("  ours:   %s  SQLite: %s", ra.c_str(), rb.c_str());
        code = 1;
      }
    }
    sqlite3_close(lite);
    db.Close();
  }
  EngineShutdown();
  return code;
}

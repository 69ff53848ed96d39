// Long statements against SQLite: an explicit JOIN .. ON chain of 100, 400 and 1,000 tables (counted,
// and the 1,000 shown whole), a select list of 1,000 to 100,000 items and a || chain of 10,000 to
// 100,000 operands, each given as SQL text to both sides (ours through a query component on the
// in-memory database, SQLite through sqlite3_prepare on ":memory:") and read to its end. Almost all
// of the time goes into parsing and preparing the statement, which is what these measure: a
// same-named column in every table of the chain, one column repeated in the list.
//
// Usage: bench_sql_long_statements [runs=3]
// Prints the best of `runs` times for each side and the ratio ours / SQLite.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"

using namespace nrd;

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Ours: the statement opened and read to its end; gives the number of columns of its result.
std::int32_t Ours(const std::string& sql) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("MEMORY");
  q.SetParamCheck(false);
  q.SetSQL(sql);
  q.Open();
  const std::int32_t columns = q.FieldCount();
  for (q.First(); !q.Eof(); q.Next()) {
  }
  q.Close();
  return columns;
}

std::int32_t Theirs(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    return -1;
  }
  const std::int32_t columns = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  return columns;
}

std::string JoinChain(int n) {
  std::string text = "SELECT COUNT(*) FROM one t0";
  for (int i = 1; i < n; ++i)
    text += " JOIN one t" + std::to_string(i) + " ON t" + std::to_string(i) + ".k = t" + std::to_string(i - 1) + ".k";
  return text;
}

std::string JoinChainShown(int n) {
  std::string text = JoinChain(n);
  return "SELECT *" + text.substr(std::string("SELECT COUNT(*)").size());
}

std::string ConcatChain(int n) {
  std::string text = "SELECT 'a'";
  for (int i = 1; i < n; ++i) text += " || 'b'";
  return text + " FROM one";
}

std::string SelectList(int n) {
  std::string text = "SELECT k";
  for (int i = 1; i < n; ++i) text += ", k";
  return text + " FROM one";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  EngineStartup();
  {
    TNRDTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName("one");
    t.AdvFieldDefs().Add("k", aftInteger, 0, false);
    t.AdvFieldDefs().Add("v", aftInteger, 0, false);
    t.CreateTable();
    t.Open();
    t.Append();
    t.Fields(0).SetAsInteger(7);
    t.Fields(1).SetAsInteger(1);
    t.Post();
  }
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE one (k INTEGER, v INTEGER); INSERT INTO one VALUES (7, 1);", nullptr, nullptr, nullptr);
  struct Work {
    std::string name;
    std::string sql;
  };
  std::vector<Work> works;
  // SQLite joins at most 64 tables: its side of the longer chains reports its refusal.
  for (int n : {100, 400, 1000}) works.push_back({"JOIN .. ON chain of " + std::to_string(n) + " tables", JoinChain(n)});
  works.push_back({"SELECT * of the 1,000-table chain", JoinChainShown(1000)});
  for (int n : {1000, 10000, 50000, 100000})
    works.push_back({"select list of " + std::to_string(n) + " items", SelectList(n)});
  for (int n : {10000, 50000, 100000}) works.push_back({"|| chain of " + std::to_string(n) + " operands", ConcatChain(n)});
  std::printf("%-36s %10s %10s %8s\n", "statement", "ours s", "sqlite s", "ratio");
  for (const Work& w : works) {
    double ours = 1e30, theirs = 1e30;
    bool theirsOk = true;
    for (int r = 0; r < runs; ++r) {
      double t0 = Seconds();
      Ours(w.sql);
      ours = std::min(ours, Seconds() - t0);
      t0 = Seconds();
      theirsOk = Theirs(db, w.sql) >= 0;
      theirs = std::min(theirs, Seconds() - t0);
    }
    if (theirsOk)
      std::printf("%-36s %10.3f %10.3f %8.2f\n", w.name.c_str(), ours, theirs, ours / theirs);
    else
      std::printf("%-36s %10.3f %10s %8s\n", w.name.c_str(), ours, "refused", "-");
  }
  sqlite3_close(db);
  EngineShutdown();
  return 0;
}

// A table component of a multi-user connection walking its table (First, then Next to the end) and
// looking rows up by key (FindKey), alone and beside a writer process that commits to the same
// table. One figure per process: the script table-walk.sh beside this file runs each figure in fresh
// processes and prints the medians.
//
//   bench_table_walk fill FILE ROWS
//       makes FILE with the table People (id primary key, name, born, note) of ROWS rows.
//   bench_table_walk walk FILE [PASSES=1] [PAUSE_MS]
//       walks the table PASSES times; with PAUSE_MS a writer process runs beside the walks,
//       committing one UPDATE of a row of the table and then pausing PAUSE_MS milliseconds (0:
//       never pausing). Prints "walk ROWS rows SECONDS s writer COMMITS commits PER_SECOND/s", the
//       rows and seconds of one pass (the mean of the passes) and the writer's commits a second
//       while the walks ran.
//   bench_table_walk findkey FILE COUNT
//       COUNT lookups by primary key (spread over the table) through FindKey.
//       Prints "findkey COUNT keys SECONDS s".
//
// The file is opened multi-user in every figure but fill.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDTable.h"
#include "engine/components/NRDValues.h"
#include "bench/engine-components/PeopleTable.h"
#include "engine/sql/NRDEngine.h"

using namespace nrd;

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Note(int i) { return peopletable::Note(i, 20, 30); }

void Fill(const std::string& file, int rows) {
  std::filesystem::remove(file);
  peopletable::Fill(file, rows, 60, Note);
}

void OpenMulti(TNRDDatabase& db, const std::string& file) {
  db.SetDatabaseName("Bench");
  db.SetDatabaseFileName(file);
  db.SetMultiUser(true);
  db.SetSilentMode(true);
  db.Open();
}

// The writer: one UPDATE (its own commit) after another, PAUSE_MS apart, until the pipe `stop`
// has something or is closed; then writes its number of commits to `tell`.
[[noreturn]] void Writer(const std::string& file, int pauseMs, int ready, int stop, int tell) {
  long commits = 0;
  try {
    EngineStartup();
    TNRDDatabase db(nullptr);
    OpenMulti(db, file);
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Bench");
    q.SetParamCheck(false);
    if (write(ready, "r", 1) != 1) _exit(2);
    for (int i = 0;; ++i) {
      q.SetSQL("UPDATE People SET born = born + 1 WHERE id = " + std::to_string(1 + i % 1000));
      q.ExecSQL();
      ++commits;
      pollfd p{stop, POLLIN, 0};
      if (poll(&p, 1, pauseMs) != 0) break;
    }
    q.Close();
    db.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the writer failed: %s\n", e.what());
  }
  const std::string n = std::to_string(commits);
  if (write(tell, n.data(), n.size()) < 0) _exit(2);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s fill|walk|findkey FILE [ROWS|PASSES|COUNT] [PAUSE_MS]\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1], file = argv[2];
  if (what == "fill") {
    EngineStartup();
    Fill(file, argc > 3 ? std::atoi(argv[3]) : 100000);
    return 0;
  }
  if (what == "walk") {
    // The writer is started before this process starts the engine: a forked child must not share
    // the parent's open file.
    const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const bool beside = argc > 4;
    int ready[2] = {-1, -1}, stop[2] = {-1, -1}, tell[2] = {-1, -1};
    pid_t writer = -1;
    if (beside) {
      if (pipe(ready) != 0 || pipe(stop) != 0 || pipe(tell) != 0) return 1;
      writer = fork();
      if (writer < 0) return 1;
      if (writer == 0) Writer(file, std::atoi(argv[4]), ready[1], stop[0], tell[1]);
      char c = 0;
      if (read(ready[0], &c, 1) != 1) return 1;
    }
    EngineStartup();
    TNRDDatabase db(nullptr);
    OpenMulti(db, file);
    TNRDTable t(nullptr);
    t.SetDatabaseName("Bench");
    t.SetTableName("People");
    t.Open();
    TField& born = t.FieldByName("born");
    long rows = 0, sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass)
      for (t.First(); !t.Eof(); t.Next()) {
        sum += born.AsInteger();
        ++rows;
      }
    const double seconds = Seconds(start);
    long commits = 0;
    if (beside) {
      if (write(stop[1], "s", 1) != 1) return 1;
      char buf[32] = {};
      const ssize_t n = read(tell[0], buf, sizeof buf - 1);
      commits = n > 0 ? std::atol(buf) : -1;
      waitpid(writer, nullptr, 0);
    }
    t.Close();
    db.Close();
    std::printf("walk %ld rows %.4f s writer %ld commits %.1f/s (sum %ld)\n", rows / passes, seconds / passes, commits,
                commits / seconds, sum);
    return 0;
  }
  if (what == "findkey") {
    const int count = argc > 3 ? std::atoi(argv[3]) : 20000;
    EngineStartup();
    TNRDDatabase db(nullptr);
    OpenMulti(db, file);
    TNRDTable t(nullptr);
    t.SetDatabaseName("Bench");
    t.SetTableName("People");
    t.SetIndexName("pk");
    t.Open();
    const long rows = t.RecordCount();
    long found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
      if (t.FindKey({IntValue(static_cast<std::int32_t>(1 + (static_cast<long>(i) * 7919) % rows))})) ++found;
    const double seconds = Seconds(start);
    t.Close();
    db.Close();
    std::printf("findkey %d keys %.3f s (found %ld)\n", count, seconds, found);
    return 0;
  }
  std::fprintf(stderr, "unknown figure %s\n", what.c_str());
  return 2;
}

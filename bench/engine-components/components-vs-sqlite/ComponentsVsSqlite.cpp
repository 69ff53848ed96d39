// The table copy into a new file and the compaction of a database file, side by side with
// SQLite's VACUUM INTO on the same rows. Both sides get the same table (id primary key, two texts,
// an integer), filled the same way; each side's time covers the whole operation into a new file,
// synced, as each engine does it.
//
//   bench_components_vs_sqlite [ROWS] [FOLDER] [RUNS] [WHAT] [keep]
//     ROWS: default 1000000; FOLDER: default the temporary folder; RUNS: runs of each workload
//     (default 5), the two sides taking turns; WHAT: "copy", "compact" or "both" (default).
//     "keep": the filled files stay in FOLDER/trevolan-bench-ROWS and a later run with "keep"
//     takes them as they are, so that each run can be a fresh process (the first run fills).
//     A sixth argument "ours" leaves SQLite's side out, for profiling our side alone.
//
// Prints one line per workload: the medians of our seconds and of SQLite's, and their ratio;
// every run's times go to stderr. Each compaction starts from a copy of the filled file (made and
// synced outside the timing), so every run compacts the same file.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "bench/engine-components/PeopleTable.h"
#include "engine/sql/NRDEngine.h"

using namespace nrd;
namespace fs = std::filesystem;

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Note(int i) { return peopletable::Note(i, 30, 40); }
using peopletable::Name;

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err != nullptr ? err : "?");
    std::exit(1);
  }
}

void FillOurs(const std::string& file, int rows) { peopletable::Fill(file, rows, 100, Note); }

void FillSqlite(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "CREATE TABLE People (id INTEGER PRIMARY KEY, name VARCHAR(40), born INTEGER, note VARCHAR(100))");
  Exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO People VALUES (?, ?, ?, ?)", -1, &st, nullptr);
  for (int i = 1; i <= rows; ++i) {
    const std::string name = Name(i), note = Note(i);
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, 1800 + i % 200);
    sqlite3_bind_text(st, 4, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

double VacuumInto(const std::string& from, const std::string& to) {
  fs::remove(to);
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_open(from.c_str(), &db);
  Exec(db, "VACUUM INTO '" + to + "'");
  sqlite3_close(db);
  return Seconds(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Report(const char* name, const std::vector<double>& ours, const std::vector<double>& peer) {
  std::printf("%-34s ours %8.2f s   sqlite %8.2f s   ratio %5.2f   (medians of %zu)\n", name, Median(ours),
              Median(peer), Median(ours) / Median(peer), ours.size());
}

double CopyOurs(const std::string& from, const std::string& to) {
  fs::remove(to);
  TNRDDatabase target(nullptr);
  target.SetDatabaseName("Target");
  target.SetDatabaseFileName(to);
  target.SetSilentMode(true);
  target.CreateDatabase();
  TNRDDatabase db(nullptr);
  db.SetDatabaseName("Bench");
  db.SetDatabaseFileName(from);
  db.SetSilentMode(true);
  TNRDTable t(nullptr);
  t.SetDatabaseName("Bench");
  t.SetTableName("People");
  const auto start = std::chrono::steady_clock::now();
  t.CopyTable("People", to, "");
  const double seconds = Seconds(start);
  t.Close();
  db.Close();
  return seconds;
}

// The copy's data is synced before the timing starts: SQLite's side reads a file that is long on
// disk, and a sync inside the compaction would otherwise write out this copy as well.
void SyncFile(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

double CompactOurs(const std::string& from, const std::string& work) {
  fs::copy_file(from, work, fs::copy_options::overwrite_existing);
  SyncFile(work);
  TNRDDatabase db(nullptr);
  db.SetDatabaseName("Bench");
  db.SetDatabaseFileName(work);
  db.SetSilentMode(true);
  const auto start = std::chrono::steady_clock::now();
  db.CompactDatabase();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string what = argc > 4 ? argv[4] : "both";
  const bool keep = argc > 5 && std::string(argv[5]) == "keep";
  const bool oursOnly = argc > 6 && std::string(argv[6]) == "ours";
  const fs::path dir = fs::path(argc > 2 ? argv[2] : fs::temp_directory_path().string()) /
                       ("trevolan-bench-" + std::to_string(keep ? rows : ::getpid()));
  fs::create_directories(dir);
  const std::string ours = (dir / "people.at4").string();
  const std::string copy = (dir / "copy.at4").string();
  const std::string work = (dir / "work.at4").string();
  const std::string lite = (dir / "people.sqlite").string();
  const std::string vacuum = (dir / "vacuum.sqlite").string();
  EngineStartup();

  if (!keep || !fs::exists(ours) || !fs::exists(lite)) {
    fs::remove(ours);
    fs::remove(lite);
    auto start = std::chrono::steady_clock::now();
    FillOurs(ours, rows);
    const double fillOurs = Seconds(start);
    start = std::chrono::steady_clock::now();
    FillSqlite(lite, rows);
    const double fillLite = Seconds(start);
    Report("fill (one batch / one transaction)", {fillOurs}, {fillLite});
  }
  std::printf("%d rows: our file %.1f MB, SQLite's %.1f MB\n", rows, fs::file_size(ours) / 1e6, fs::file_size(lite) / 1e6);

  // The table copied into a new file (indexes along) against VACUUM INTO of the same rows.
  if (what != "compact") {
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
      a.push_back(CopyOurs(ours, copy));
      b.push_back(oursOnly ? 1.0 : VacuumInto(lite, vacuum));
      std::fprintf(stderr, "copy run %d: ours %.2f s, sqlite %.2f s\n", i + 1, a.back(), b.back());
    }
    std::printf("copied file %.1f MB\n", fs::file_size(copy) / 1e6);
    Report("copy of the table into a new file", a, b);
  }

  // Compaction of the whole file in place against VACUUM INTO.
  if (what != "copy") {
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
      a.push_back(CompactOurs(ours, work));
      b.push_back(oursOnly ? 1.0 : VacuumInto(lite, vacuum));
      std::fprintf(stderr, "compaction run %d: ours %.2f s, sqlite %.2f s\n", i + 1, a.back(), b.back());
    }
    std::printf("compacted file %.1f MB\n", fs::file_size(work) / 1e6);
    Report("compaction of the file", a, b);
  }
  EngineShutdown();
  if (keep) {
    fs::remove(copy);
    fs::remove(work);
    fs::remove(vacuum);
  } else {
    fs::remove_all(dir);
  }
  return 0;
}

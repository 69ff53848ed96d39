// Keeping the rows of a synthetic ".at5" tree (tools/At5Synth.h, 100k persons, the value tables' keys
// indexed) in row sets, as the reader does on its threads, but on one thread: the three value tables
// through TSqliteTable's fill in 8 parts, and the role, person and stamp tables through
// TSqliteStatement::AppendTo in 8 row-id ranges each. SQLite's own stepping is in the time as well.
// Counters: "cells" kept per iteration and "faults" (minor page faults per iteration: the fresh memory
// the kept rows touch, about 10 us of processor time each on a loaded machine).
#include "platform/SqliteDb.h"
#include "tools/At5Synth.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

const std::string& File() {
  static QTemporaryDir dir;
  static std::string path;
  if (path.empty()) {
    path = dir.filePath(QStringLiteral("rowset-100000.at5")).toStdString();
    at5synth::WriteAt5(at5synth::MakeTree(100000, 1), path, at5synth::Indexes::Keys);
  }
  return path;
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

constexpr int kParts = 8;

void BM_KeepAt5Tables(benchmark::State& state) {
  using namespace platform;
  TSqliteConnection c;
  c.Open(File(), TSqliteConnection::Access::ReadOnly);
  // A small page cache, as the reader's helpers have: the faults counted are those of the kept rows.
  c.Exec("PRAGMA cache_size = -256");
  struct Kept {
    const char* table;
    const char* keys;
    const char* fields;
  };
  const Kept kept[] = {{"ValuesStr", "rec_table;f_id;rec_id", "vstr;rec_db_id;vblob"},
                       {"ValuesDates", "rec_table;rec_id", "d;m;y;d2;m2;y2;isjulian;isdateBC;type;sortdate;sortdate2"},
                       {"ValuesLinks", "rec_table;f_id;rec_id", "vlink_id"}};
  struct Scan {
    const char* table;
    const char* columns;
    int count;
  };
  const Scan scans[] = {{"EventDetails", "p_id, e_id, er_id, e_ord, e_db_id, er_db_id", 6},
                        {"Persons", "id, db_id, sex, birth_id, death_id", 5},
                        {"__Recs", "rec_id, rec_table, rec_db_id, rec_di, rec_de", 5}};
  const std::size_t bound = RowReserveBound(c);
  // The memory the file's making freed goes back to the system, so the first iteration's rows touch
  // fresh memory as a reader's would.
  malloc_trim(0);
  double cells = 0, faults = 0;
  for (auto _ : state) {
    const long before = MinorFaults();
    std::size_t kept_cells = 0;
    {
      std::vector<std::unique_ptr<TSqliteTable>> tables;
      for (const Kept& k : kept) {
        auto t = std::make_unique<TSqliteTable>(c);
        t->TableName = k.table;
        t->IndexFieldNames = k.keys;
        t->Prefetch = true;
        t->FieldNames = k.fields;
        t->Prepare();
        const int parts = t->PlanFill(kParts);
        for (int p = 0; p < parts; ++p) t->FillPart(c, p);
        t->FinishFill();
        kept_cells += t->KeptRows() * std::size_t(t->FieldCount());
        tables.push_back(std::move(t));
      }
      std::vector<TSqliteRowSet> sets;
      for (const Scan& s : scans) {
        const auto ranges = RowidRanges(c, s.table, kParts);
        for (const auto& [first, last] : ranges) {
          TSqliteStatement st(c, std::string("SELECT ") + s.columns + " FROM " + SqlIdent(s.table) +
                                     " NOT INDEXED WHERE rowid BETWEEN ?1 AND ?2");
          st.Bind(1, first);
          st.Bind(2, last);
          TSqliteRowSet rows;
          rows.Reset(s.count);
          const auto width = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
          rows.Reserve(std::size_t(std::min<std::uint64_t>(width, bound / ranges.size())));
          while (st.Step()) st.AppendTo(rows, 0, s.count);
          kept_cells += rows.Rows() * std::size_t(s.count);
          sets.push_back(std::move(rows));
        }
      }
      faults += double(MinorFaults() - before);
      benchmark::DoNotOptimize(sets.data());
    }
    cells = double(kept_cells);
  }
  state.counters["cells"] = cells;
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeepAt5Tables)->Unit(benchmark::kMillisecond);

}  // namespace

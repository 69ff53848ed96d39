// The ".at5" reader's table reads: every table read once in its storage order, the large ones in parts
// on helper connections, and the kept tables' lookups built; see TAt5Reader::ReadTables.
#include "sources/readers/At5ReaderParts.h"

#include <sqlite3.h>

using namespace at5parts;

namespace {

// Reads every row of a table (or of one row-id range of it) in its storage order into a row set: no
// index the file has is used, so neither the cost nor the order depends on them. Room for up to bound
// rows (at most the range's width) is made at once, so that the rows are not moved as they come.
platform::TSqliteRowSet ScanTable(platform::TSqliteConnection& c, const char* table,
                                  std::initializer_list<const char*> columns,
                                  const std::pair<std::int64_t, std::int64_t>* range = nullptr,
                                  std::size_t bound = 0) {
  std::string sql = "SELECT ";
  for (const char* col : columns) sql += (sql.size() > 7 ? ", " : "") + platform::SqlIdent(col);
  sql += " FROM " + platform::SqlIdent(table) + " NOT INDEXED";
  if (range) sql += " WHERE rowid BETWEEN ?1 AND ?2";
  platform::TSqliteStatement st(c, sql);
  if (range) {
    st.Bind(1, range->first);
    st.Bind(2, range->second);
  }
  platform::TSqliteRowSet rows;
  const int n = static_cast<int>(columns.size());
  rows.Reset(n);
  if (range) {
    const auto width = static_cast<std::uint64_t>(range->second) - static_cast<std::uint64_t>(range->first) + 1;
    rows.Reserve(std::size_t(std::min<std::uint64_t>(width, bound)));
  }
  while (st.Step()) st.AppendTo(rows, 0, n);
  return rows;
}

}  // namespace

void TAt5Reader::ReadTables(Tables& t, std::atomic<bool>& stop, std::atomic<bool>& late,
                            std::chrono::steady_clock::time_point deadline, const std::function<void()>& rolesRead,
                            const std::function<void()>& placed) {
  platform::TSqliteConnection& c = dm_.FDConnection1;
  using Conn = platform::TSqliteConnection;
  const int most = c.ReadsCopy() ? 1 : int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxThreads));
  // The large tables are read in parts (ranges of row ids) on several threads at once, each part into
  // rows of its own that are joined in row order without a copy: the same rows in the same order as
  // one scan. A part is worth a thread at some tens of thousands of rows.
  const auto widthOf = [&c](const std::string& table) -> std::uint64_t {
    const auto whole = platform::RowidRanges(c, table, 1);
    return whole.empty() ? 0 : static_cast<std::uint64_t>(whole[0].second) - static_cast<std::uint64_t>(whole[0].first) + 1;
  };
  const auto partsFor = [this, most](std::uint64_t width) {
    return int(std::clamp<std::uint64_t>(width / rowsPerPart_, 1, std::uint64_t(most)));
  };

  // What is made of the tables' rows is made as soon as they are read, by the thread that reads the last
  // part they need, before it takes a next part, while other tables are still read: the role rows (see
  // rolesRead), the persons' places and room (PlacePersons, MakeRoom), and of each kept table (values,
  // dates, links) its parts joined and the lookup of the keys the person and family passes ask. When a
  // part failed on a helper (this thread reads it again) or the read stopped, a step not done is done
  // after the reads.
  struct Step {
    std::atomic<std::size_t> parts{0};  // parts not yet read
    bool done = false;
    std::exception_ptr failure;
    std::function<void()> run;
  };
  enum { kRoleStep, kPlaceStep, kValueStep, kDateStep, kLinkStep, kSteps };
  Step steps[kSteps];
  // The threads that help this one read (set once the parts are planned): none for a small tree, whose
  // work is then all done here.
  int helpers = 0;
  const auto partRead = [&stop](Step& step) {
    if (step.parts.fetch_sub(1) != 1 || stop.load()) return;
    try {
      step.run();
      step.done = true;
    } catch (...) {
      step.failure = std::current_exception();
    }
  };
  struct Scan {
    const char* table;
    std::initializer_list<const char*> columns;
    platform::TSqliteRowSet* into;
    int step;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::vector<platform::TSqliteRowSet> parts;
    void Join() {
      into->Reset(int(columns.size()));
      for (platform::TSqliteRowSet& p : parts) into->Adopt(std::move(p));
    }
  };
  Scan scans[] = {{"EventDetails", kRoleTableColumns, &t.roles, kRoleStep, {}, {}},
                  {"Persons", {"id", "db_id", "sex", "birth_id", "death_id"}, &t.persons, kPlaceStep, {}, {}},
                  {"__Recs", {"rec_id", "rec_table", "rec_db_id", "rec_di", "rec_de"}, &t.stamps, kPlaceStep, {}, {}}};
  steps[kRoleStep].run = [&] {
    scans[0].Join();
    rolesRead();
  };
  steps[kPlaceStep].run = [&] {
    scans[1].Join();
    scans[2].Join();
    // Room for every person at once: the array never moves while threads fill it (they reach the persons
    // through its start). It is made aside; the model takes it once the tables are read. Its memory costs
    // as much as placing the persons, so it is made meanwhile on a thread of its own, for as many persons
    // as there are person rows or stamp rows (no more can be placed), and cut to the persons placed.
    const std::size_t most = t.origin + std::min(t.persons.Rows(), t.stamps.Rows());
    std::exception_ptr roomFailure;
    const auto room = [&t, most, &roomFailure] {
      try {
        MakeRoom(t.room, most);
      } catch (...) {
        roomFailure = std::current_exception();
      }
    };
    platform::TWorkerThreads maker("at5.room");
    if (helpers == 0 || !maker.Start(room)) room();  // a small tree's room is made here, as when no thread is to be had
    PlacePersons(t);
    ListPersons(t);
    maker.JoinAndRethrow();
    if (roomFailure) std::rethrow_exception(roomFailure);
    t.room.resize(t.origin + t.starts.size());
    personsEnd_ = std::int64_t(t.origin + t.starts.size());
    placed();
  };
  // Each kept table (in the order of its step) with its lookup: the key columns and the fields the
  // person and family passes look up.
  struct Kept {
    platform::TSqliteTable& table;
    std::uint64_t columns;  // read, the weight of a row
    TAt5KeyIndex& keys;
    std::initializer_list<const char*> keyColumns;
    std::initializer_list<TAt5KeyIndex::Field> fields;
  };
  const Kept kept[] = {
      {dm_.FDTable_Values, 7, valuesKeys_, {"rec_table", "f_id", "rec_id"},
       {{kPerson, kPersonNote}, {kEvent, kEventNote}, {kEvent, kDeathCause}, {kPlace, kPlaceShort}, {kPlace, kPlaceFull}}},
      {dm_.FDTable_Dates, 14, datesKeys_, {"rec_table", "rec_id"}, {{kEvent, 0}}},
      {dm_.FDTable_ValuesLinks, 5, linksKeys_, {"rec_table", "f_id", "rec_id"},
       {{kEvent, kEventPlace}, {kPerson, kResidence}}}};
  for (std::size_t k = 0; k < std::size(kept); ++k)
    steps[kValueStep + int(k)].run = [&e = kept[k]] {
      if (e.table.NeedsFill()) e.table.FinishFill();
      e.keys.Build(e.table, e.keyColumns, e.fields);
    };

  // Each part with its weight (rows by the width of their row ids, times the columns read): the
  // heaviest are read first, so that no thread starts a large part when the others are done; but the
  // tables the role rows and the persons' places need go before all but the heaviest.
  std::vector<std::pair<std::uint64_t, std::function<void(Conn&)>>> planned, first;
  std::uint64_t tableRows = 0;  // of the tables read (by the width of their row ids)
  const std::size_t reserveBound = platform::RowReserveBound(c);
  for (Scan& sc : scans) {
    const std::uint64_t width = widthOf(sc.table);
    tableRows += width;
    sc.ranges = platform::RowidRanges(c, sc.table, partsFor(width));
    sc.parts.resize(std::max<std::size_t>(1, sc.ranges.size()));
    Step& step = steps[sc.step];
    step.parts += sc.parts.size();
    const std::size_t bound = reserveBound / sc.parts.size();
    for (std::size_t k = 0; k < sc.parts.size(); ++k)
      first.emplace_back(width / sc.parts.size() * sc.columns.size(), [&sc, k, bound, &step, &partRead](Conn& from) {
        sc.parts[k] = ScanTable(from, sc.table, sc.columns, sc.ranges.empty() ? nullptr : &sc.ranges[k], bound);
        partRead(step);
      });
  }
  for (std::size_t k = 0; k < std::size(kept); ++k) {
    platform::TSqliteTable& table = kept[k].table;
    Step& step = steps[kValueStep + int(k)];
    if (!table.NeedsFill()) continue;  // filled already: its lookup is built after the reads
    const std::uint64_t width = widthOf(table.TableName);
    tableRows += width;
    const int parts = table.PlanFill(partsFor(width));
    step.parts = std::size_t(parts);
    for (int part = 0; part < parts; ++part)
      planned.emplace_back(width / std::uint64_t(parts) * kept[k].columns, [&table, part, &step, &partRead](Conn& from) {
        table.FillPart(from, part);
        partRead(step);
      });
  }
  const auto heavier = [](const auto& a, const auto& b) { return a.first > b.first; };
  std::stable_sort(planned.begin(), planned.end(), heavier);
  std::stable_sort(first.begin(), first.end(), heavier);
  // This thread starts with the heaviest part; the helpers take the first tables first.
  if (!planned.empty()) first.insert(first.begin(), std::move(planned.front()));
  std::vector<std::function<void(Conn&)>> jobs;
  std::vector<std::uint64_t> weights;  // of each job, as above
  for (auto& p : first) {
    weights.push_back(p.first);
    jobs.push_back(std::move(p.second));
  }
  for (std::size_t k = 1; k < planned.size(); ++k) {
    weights.push_back(planned[k].first);
    jobs.push_back(std::move(planned[k].second));
  }
  const int kJobs = int(jobs.size());
  // Runs job k on a connection, the memory of the rows it keeps readied first (see ReadyHeap), of a
  // thread's share of all the rows.
  std::uint64_t allRows = 0;
  for (const std::uint64_t w : weights) allRows += w;
  const std::size_t share = std::size_t(allRows * kRowBytesPerCell / std::uint64_t(std::clamp(most, 1, kJobs > 0 ? kJobs : 1)));
  const auto run = [&](int k, Conn& on) {
    ReadyHeap(std::size_t(weights[std::size_t(k)] * kRowBytesPerCell), share);
    jobs[std::size_t(k)](on);
  };
  enum State { Waiting, Done, Failed };
  std::atomic<int> next{0};
  const std::unique_ptr<std::atomic<int>[]> state(new std::atomic<int>[std::size_t(kJobs)]);
  for (int k = 0; k < kJobs; ++k) state[std::size_t(k)] = Waiting;
  std::atomic<std::uint64_t> helperWork{0};

  // Helpers read tables through connections of their own to the same file. A helper that cannot open
  // one, or whose read fails but for a stop, leaves its table to this thread, which reads it again
  // and meets the failure, if any, itself. A private copy (see SqliteDb.h) is read by this thread alone.
  // As many helpers as the rows are worth (a part's rows each), within the jobs and the threads to be had.
  helpers = std::min({most, kJobs, int(std::min<std::uint64_t>(tableRows / rowsPerPart_ + 1, std::uint64_t(most)))}) - 1;
  const std::string file = c.Path();
  const auto helper = [&] {
    Conn own;
    try {
      own.Open(file, Conn::Access::ReadOnly);
      // A helper reads each page of its ranges once: a small page cache serves it as well as a large
      // one, and the memory a large one touches would stay with the process after the helper ends.
      own.Exec("PRAGMA cache_size = -256");
    } catch (const std::exception&) {
      return;
    }
    own.SetProgressHandler([&stop, &late, deadline] {
      if (!stop.load() && std::chrono::steady_clock::now() >= deadline) late = stop = true;
      return stop.load();
    });
    for (int k; (k = next.fetch_add(1)) < kJobs;) {
      try {
        run(k, own);
        state[std::size_t(k)] = Done;
      } catch (const std::exception&) {
        state[std::size_t(k)] = Failed;
      }
    }
    helperWork += own.ProgressTicks();
  };
  platform::TWorkerThreads threads("at5.tables");
  struct Join {
    platform::TWorkerThreads& threads;
    std::atomic<bool>& stop;
    ~Join() {
      if (std::uncaught_exceptions() > 0) stop = true;
      threads.Join();
    }
  } join{threads, stop};
  next = 1;  // the heaviest part is this thread's
  for (int h = 0; h < helpers; ++h)
    if (!threads.Start(helper)) break;  // no thread to be had: this thread reads the rest
  if (kJobs > 0) {
    run(0, c);
    state[0] = Done;
  }
  for (int k; (k = next.fetch_add(1)) < kJobs;) {
    run(k, c);
    state[std::size_t(k)] = Done;
  }
  threads.JoinAndRethrow();
  c.CountWork(helperWork);
  for (int k = 0; k < kJobs; ++k) {
    if (stop) break;
    if (state[std::size_t(k)] != Done) run(k, c);
  }
  if (stop) {
    timedOut_ = timedOut_ || late;
    throw platform::ESqliteError(SQLITE_INTERRUPT, file + ": interrupted");
  }
  for (const Step& step : steps)
    if (step.failure) std::rethrow_exception(step.failure);
  // The steps not done yet, the role rows first (see rolesRead), the others at once (on threads of their
  // own when the tree is worth helpers).
  if (!steps[kRoleStep].done) steps[kRoleStep].run();
  std::vector<int> left;
  for (int k = kPlaceStep; k < kSteps; ++k)
    if (!steps[k].done) left.push_back(k);
  if (helpers > 0 && left.size() > 1)
    RunParts(int(left.size()), [&](int k) { steps[left[std::size_t(k)]].run(); });
  else
    for (const int k : left) steps[k].run();
}

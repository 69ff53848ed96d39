// What the ".at4" reader's own sources share (At4Read.cpp, At4Tables.cpp, At4Schema.cpp, At4IndexCheck.cpp,
// At4PersonPass.cpp, At4FamilyPass.cpp): the schema it reads, the value codes, the passes' sizes, the store
// of values, dates and places, and the small helpers of a read. Internal to sources/readers/; nothing
// outside the reader includes it.
#pragma once

#include "sources/readers/At4Reader.h"

#include "app/core/LargeMemory.h"
#include "sources/readers/At4IdIndex.h"
#include "sources/readers/At4Memory.h"
#include "sources/readers/DbValues.h"
#include "sources/readers/RecordColumn.h"

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/components/NRDLocalCursor.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/file/NRDCommitCount.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "platform/NativeFile.h"
#include "platform/WorkerThreads.h"

#include <QFileInfo>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace at4parts {

// How often (rows) progress is reported and the stop flag looked at.
inline constexpr std::int64_t kProgressStep = 10;
// The rows the family pass may make from the role table: this many per role row plus a fixed allowance.
// A family tree's events have a father, a mother and a few children, far below it; an event with hundreds
// of each would make millions of combinations out of a few hundred rows.
inline constexpr std::uint64_t kCombinationsPerRole = 8;
inline constexpr std::uint64_t kCombinationAllowance = 10000;

// The tables the reader opens, with the columns it reads and the index it searches by.
struct TableColumns {
  const char* table;
  std::initializer_list<const char*> columns;
};
inline const TableColumns kSchema[] = {
    {"Persons", {"id", "fullname", "sex", "birth_id", "death_id"}},
    {"Values", {"f_id", "r_id", "vstr", "vlink", "vblob"}},
    {"Dates", {"id", "shortname", "d", "m", "y", "type", "isjulian", "isdateBC"}},
    {"Places", {"id", "shortname", "fullname"}},
    {"EventDetails", {"p_id", "e_id", "er_id", "e_ord"}},
};

// The value codes the reader looks up.
enum Code { cSurname, cBirthSurname, cFirstName, cPatronymic, cResidence, cEventPlace, cEventDate, cEventNote, kCodes };
inline constexpr const char* kCodeText[kCodes] = {"P_8", "P_9", "P_10", "P_11", "P_26", "E_6", "E_7", "E_14"};

inline int CodeOf(std::string_view fid) {
  for (int c = 0; c < kCodes; ++c)
    if (fid == kCodeText[c]) return c;
  return -1;
}

// Opens one component; a missing index (or any other refusal) names what was being opened.
inline void OpenNamed(nrd::TNRDDataSet& ds, const QString& path, const char* what) {
  try {
    ds.Open();
  } catch (const nrd::ENRDException& e) {
    if (e.NativeError == 10325) throw EAt4Read(EAt4Read::NotFamilyTree, path, QString::fromLatin1(what));
    throw EAt4Read::FromEngine(e.NativeError, path, QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromStdString(e.what()));
  } catch (const nrd::EDatabaseError& e) {
    throw EAt4Read(EAt4Read::Damaged, path, QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromStdString(e.what()));
  }
}
// The field of an open component; a missing one says the file is no family tree.
inline nrd::TField& FieldOf(nrd::TNRDDataSet& ds, const QString& path, const char* table, const char* name) {
  nrd::TField* f = ds.FindField(name);
  if (f == nullptr)
    throw EAt4Read(EAt4Read::NotFamilyTree, path, QString::fromLatin1(table) + u'.' + QString::fromLatin1(name));
  return *f;
}

// Texts of a column with few distinct values (the sex), made once each and shared.
class FewTexts {
 public:
  TText Of(std::string_view bytes) {
    for (const auto& [b, text] : made_)
      if (b == bytes) return text;
    TText text(WideFromAnsi(bytes));
    if (made_.size() < kMost) made_.emplace_back(std::string(bytes), text);
    return text;
  }

 private:
  static constexpr std::size_t kMost = 8;
  std::vector<std::pair<std::string, TText>> made_;
};

// A table of the module's database opened alone, in storage order.
class Scan {
 public:
  Scan(TDataModule2& dm, const QString& path, const char* table) : table_(table) {
    t_.SetDatabaseName(dm.DatabaseName());
    t_.SetTableName(table);
    t_.SetReadOnly(true);
    OpenNamed(t_, path, table);
  }
  nrd::TNRDTable& T() { return t_; }
  nrd::TField& F(const QString& path, const char* name) { return FieldOf(t_, path, table_, name); }
  TRecordColumn C(const QString& path, const char* name) { return TRecordColumn(t_, F(path, name)); }

 private:
  const char* table_;
  nrd::TNRDTable t_;
};

// The five columns a person row is read from, in the table or in the person query.
template <class Column>
struct PersonColumns {
  Column id, fio, sex, birth, death;
  template <class Row>
  void Read(Row& r) const {
    r.idNull = id.IsNull();
    r.id = id.AsString();
    r.fio = fio.AsQString();
    r.sex = sex.AsString();
    r.birth = birth.AsString();
    r.death = death.AsString();
  }
};

// Threads that are joined on every way out, told to stop first when the way out is an error.
class Workers {
 public:
  explicit Workers(std::atomic<bool>& stop) : stop_(stop), threads_("at4.workers", [this] { stop_ = true; }) {}
  ~Workers() {
    if (std::uncaught_exceptions() > 0) stop_ = true;
    Join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Runs work on a thread of its own, or here and now when `here` (work too small for a thread); what it
  // throws is kept for Rethrow, and tells the others to stop.
  void Run(std::function<void()> work, bool here = false) {
    errors_.emplace_back();
    std::exception_ptr& error = errors_.back();
    const auto run = [this, &error](const std::function<void()>& w) {
      try {
        w();
      } catch (...) {
        error = std::current_exception();
        stop_ = true;
      }
    };
    if (here) {
      run(work);
    } else if (!threads_.Start([run, work] { run(work); })) {
      // No thread to be had: the work may wait for work given after it, so it is not done here; the
      // read ends with the error instead.
      error = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                        "no thread to be had"));
      stop_ = true;
    }
  }
  void Join() { threads_.Join(); }
  // After Join: the first failure, in the order the work was given.
  void Rethrow() const {
    for (const std::exception_ptr& e : errors_)
      if (e) std::rethrow_exception(e);
    threads_.Rethrow();
  }

 private:
  std::atomic<bool>& stop_;
  std::deque<std::exception_ptr> errors_;  // a deque: the threads hold references into it
  platform::TWorkerThreads threads_;
};

}  // namespace at4parts

// One value the reader may use: its short text (or the whole text when it may be cut), and the row of
// Dates ("E_7") or Places ("E_6", "P_26") its link names (kNoTarget for none, and for an id that names
// no row).
struct TAt4Reader::Value {
  static constexpr std::uint32_t kNoTarget = TAt4IdIndex::kNone;
  // The text as a field of the model (a name's node is shared by every equal name of its part of the
  // table, a note's by every person that shows it).
  TText text;
  TText shortText;  // vstr, when text is the whole text
  std::uint32_t target = kNoTarget;
  bool oddBlob = false;  // the whole text's BLOB has an odd number of bytes
  mutable bool skipped = false;  // listed among the skipped values
  bool whole = false;    // text is the whole text from vblob
};

// The values, dates and places of the file, read once in storage order. A record's first value of a
// code wins, as a lookup by the index "search" finds the first of equal keys.
// The values are kept by record (a person or an event): one lookup of the record gives all its values,
// where a lookup per code would cost a hash search for each of them.
struct TAt4Reader::Record {
  std::int32_t value[at4parts::kCodes];  // index in Store::values, -1 when the record has no value of the code
};

struct TAt4Reader::Store {
  // The records in shards by a hash of their ids, so that several threads number them at once, each its
  // own shard: r_id -> index in the shard's recordValues.
  std::vector<TAt4IdIndex> records;
  std::vector<std::vector<Record>> recordValues;
  void Shards(std::size_t n) {
    records.resize(n);
    recordValues.resize(n);
  }
  // The shard of an id among n (FNV-1a: a hash unlike the one the shard's own index spreads ids by).
  static std::size_t ShardOf(std::string_view rid, std::size_t n) {
    if (n == 1) return 0;
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : rid) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return std::size_t((h >> 32) % n);
  }
  const Record* RecordOf(std::string_view rid) const {
    const std::size_t shard = ShardOf(rid, records.size());
    const std::uint32_t i = records[shard].Find(rid);
    return i == TAt4IdIndex::kNone ? nullptr : &recordValues[shard][i];
  }
  void Prefetch(std::string_view rid) const { records[ShardOf(rid, records.size())].Prefetch(rid); }
  // The values, in the parts of the table their scans read (each part's values where its scan left them,
  // never moved again); a value's number (Record::value) is its part's number and its place in the part.
  static constexpr int kPartShift = 28;
  static constexpr std::int32_t kPartValues = std::int32_t(1) << kPartShift;  // the most values of a part
  static constexpr std::size_t kMostParts = 7;
  std::vector<std::vector<Value>> values;
  static std::int32_t Number(std::size_t part, std::size_t i) { return std::int32_t(part << kPartShift | i); }
  const Value& V(std::int32_t number) const {
    return values[std::size_t(number >> kPartShift)][std::size_t(number & (kPartValues - 1))];
  }
  // The number of a value of the store; -1 for none.
  std::int32_t NumberOf(const Value& v) const {
    for (std::size_t p = 0; p < values.size(); ++p)
      if (!values[p].empty() && &v >= values[p].data() && &v < values[p].data() + values[p].size())
        return Number(p, std::size_t(&v - values[p].data()));
    return -1;
  }
  struct DateRow {
    QString shortText;
    int d = 0, m = 0, y = 0, type = 0;
    bool julian = false, bc = false;
    bool exact = false;  // see dbvalues::At4DateIsExact; its date then needs no look at the short text
    TDATES date;         // the parsed date (MakeDates), shared by every event of the row
  };
  TAt4IdIndex dateIds;  // id -> index in dates
  std::vector<DateRow> dates;
  struct PlaceRow {
    QString shortName, fullName;
    TText full;  // fullName as a field of the model, shared by every value that links here
  };
  TAt4IdIndex placeIds;  // id -> index in places
  std::vector<PlaceRow> places;
  // The date or place a value links to, or null.
  const DateRow* Date(const Value& v) const { return v.target == Value::kNoTarget ? nullptr : &dates[v.target]; }
  const PlaceRow* Place(const Value& v) const { return v.target == Value::kNoTarget ? nullptr : &places[v.target]; }
  // The dates of the rows parsed, once each (today: the parser's "today"), their years shared; after the
  // last row of Dates. Touches only the dates: it may run beside work on the values. The rows are cut
  // into `parts` runs parsed at once, each on a thread of its own (one on the caller's), each sharing its
  // own years.
  // Rows of equal columns (a tree holds many equal dates) share the date parsed for the first of them.
  struct Same {
      std::size_t operator()(const DateRow* r) const {
        return qHash(r->shortText) ^ (std::size_t(std::uint32_t(r->d)) * 0x9E3779B97F4A7C15ull) ^
               (std::size_t(std::uint32_t(r->m)) << 5) ^ (std::size_t(std::uint32_t(r->y)) << 13) ^
               (std::size_t(std::uint32_t(r->type)) << 40) ^ (std::size_t(r->julian) << 50) ^ (std::size_t(r->bc) << 51);
      }
      bool operator()(const DateRow* a, const DateRow* b) const {
        return a->d == b->d && a->m == b->m && a->y == b->y && a->type == b->type && a->julian == b->julian &&
               a->bc == b->bc && a->shortText == b->shortText;
      }
  };
  // What one thread that parses dates keeps: the rows it parsed by their columns (an open-addressing
  // table of row numbers + 1, at most half full: no memory per row), and the years it made.
  struct DateParse {
    QHash<QString, TText> years;
    std::vector<TText> exactYears;  // by year (1 ... 9999), the YEARS of the exact dates parsed
    std::vector<std::uint32_t> first;
    std::size_t firstCount = 0;
  };
  // The row parsed first of those equal to row i (by their columns), i itself when it is the first.
  std::size_t FirstEqual(std::size_t i, DateParse& p) const {
    if (2 * (p.firstCount + 1) > p.first.size()) {
      std::vector<std::uint32_t> grown(std::max<std::size_t>(1024, 2 * p.first.size()), 0);
      for (const std::uint32_t n : p.first)
        if (n != 0)
          for (std::size_t k = Same{}(&dates[n - 1]) & (grown.size() - 1);; k = (k + 1) & (grown.size() - 1))
            if (grown[k] == 0) {
              grown[k] = n;
              break;
            }
      p.first.swap(grown);
    }
    const DateRow* r = &dates[i];
    for (std::size_t k = Same{}(r) & (p.first.size() - 1);; k = (k + 1) & (p.first.size() - 1)) {
      const std::uint32_t n = p.first[k];
      if (n == 0) {
        p.first[k] = std::uint32_t(i + 1);
        ++p.firstCount;
        return i;
      }
      if (Same{}(&dates[n - 1], r)) return n - 1;
    }
  }
  // Parses the dates of rows [from, to) (their texts shared with the rows the same thread parsed before).
  void ParseDates(std::size_t from, std::size_t to, const TDateContext& today, DateParse& p) {
    // The dates' texts and parts, readied a run at a time on each of the threads that parse them.
    ReadyHeap((to - from) * at4memory::kBytesPerParsedDate, dates.capacity() / 4 * at4memory::kBytesPerParsedDate);
    for (std::size_t i = from; i < to; ++i) {
      DateRow& r = dates[i];
      if (const std::size_t first = FirstEqual(i, p); first != i) {
        r.date = dates[first].date;
        continue;
      }
      if (r.exact) {
        if (p.exactYears.empty()) p.exactYears.resize(10000);
        TText& years = p.exactYears[std::size_t(r.y)];  // an exact date's year is 1 ... 9999
        if (!years.isEmpty()) {
          r.date = dbvalues::ExactAt4Date(r.d, r.m, r.y, r.julian, years);
          continue;
        }
        r.date = dbvalues::ExactAt4Date(r.d, r.m, r.y, r.julian);
      } else {
        r.date = dbvalues::At4Date(r.shortText, r.d, r.m, r.y, r.type, r.julian, r.bc, today);
      }
      if (r.date.YEARS.isEmpty()) continue;
      const auto it = p.years.constFind(r.date.YEARS.str());
      if (it != p.years.cend())
        r.date.YEARS = *it;
      else
        p.years.insert(r.date.YEARS.str(), r.date.YEARS);
      if (r.exact) p.exactYears[std::size_t(r.y)] = r.date.YEARS;
    }
  }
  void MakeDates(const TDateContext& today, std::size_t parts = 1) {
    const auto make = [this, &today](std::size_t from, std::size_t to) {
      DateParse p;
      ParseDates(from, to, today, p);
    };
    parts = std::max<std::size_t>(1, std::min(parts, dates.size() / 1024 + 1));
    platform::TWorkerThreads helpers("at4.dates");
    const auto cut = [&](std::size_t k) { return dates.size() * k / parts; };
    for (std::size_t k = 1; k < parts; ++k) {
      const auto part = [&, k] { make(cut(k), cut(k + 1)); };
      if (!helpers.Start(part)) helpers.RunHere(part);  // no thread to be had: the part is made here
    }
    helpers.RunHere([&] { make(0, cut(1)); });
    helpers.JoinAndRethrow();
  }
};

// One row of the person query.
struct TAt4Reader::PersonRow {
  std::string id, sex, birth, death;
  QString fio;
  bool idNull = true;
};

// Work on a thread of its own (or, when no thread is to be had, done at once), joined by Join, which
// rethrows what it threw, or on the way out.
class TAt4Reader::Work {
 public:
  Work() = default;
  ~Work() = default;  // the thread is joined
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  // here: the work is too small for a thread, and is done at once.
  void Start(const std::function<void()>& work, bool here = false) {
    if (here) {
      try {
        work();
      } catch (...) {
        error_ = std::current_exception();
      }
      return;
    }
    if (!thread_.Start([this, work] {
          try {
            work();
          } catch (...) {
            error_ = std::current_exception();
          }
        }))
      work();
  }
  void Join() {
    thread_.JoinAndRethrow();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  platform::TWorkerThreads thread_{"at4.work"};
  std::exception_ptr error_;
};

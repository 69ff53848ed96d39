// What the ".at5" reader's own sources share (At5Reader.cpp, At5Tables.cpp, At5PersonPass.cpp,
// At5FamilyPass.cpp, At5RoleRows.cpp, At5IdMap.cpp): the schema's codes, the passes' sizes, the text
// cache, the small cell readers, the thread helper and the tables of one read. Internal to sources/;
// nothing outside the reader includes it.
#pragma once

#include "sources/At5Reader.h"

#include "app/core/LargeMemory.h"
#include "app/core/UnitFunc.h"
#include "sources/DbValues.h"
#include "sources/EventRows.h"
#include "platform/WorkerThreads.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <array>
#include <charconv>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#include <unordered_map>

namespace at5parts {

inline constexpr int kEvent = 7;
inline constexpr int kPerson = 13;
inline constexpr int kPlace = 14;

inline constexpr int kResidence = 63;
inline constexpr int kSurname = 64;
inline constexpr int kBirthSurname = 65;
inline constexpr int kFirstName = 66;
inline constexpr int kPatronymic = 67;
inline constexpr int kPersonNote = 89;
inline constexpr int kEventPlace = 28;
inline constexpr int kEventNote = 37;
inline constexpr int kDeathCause = 38;
inline constexpr int kPlaceShort = 93;
inline constexpr int kPlaceFull = 94;

// A short text this long may have been cut; the whole text is then in vblob.
inline constexpr qsizetype kShortTextLimit = 120;

// How often (rows) progress is reported and pending events run.
inline constexpr std::int64_t kProgressStep = 10;

}  // namespace at5parts

class TAt5Reader::TextCache {
 public:
  // The text of these UTF-8 bytes; the bytes must stay in place while the cache lives (the kept rows).
  // A text met again is the same model text (one node for all the fields that hold it, as the GEDCOM
  // reader's pool gives): a node per field would cost an allocation and some fifty bytes of fresh memory
  // per name, place and code of every person.
  TText Get(std::string_view bytes) {
    // Long texts (notes) seldom repeat: they are not kept.
    if (bytes.size() > kLongest) return TText(Decode(bytes));
    // The kept rows mostly store a short text met lately once and point to it again: a text at a place
    // met before is found by its place alone, without hashing its bytes.
    if (placed_.empty()) placed_.resize(kPlaced);
    Placed& p = placed_[(reinterpret_cast<std::uintptr_t>(bytes.data()) >> 3) & (kPlaced - 1)];
    if (p.data == bytes.data() && p.size == bytes.size()) return p.text;
    const auto it = map_.find(bytes);
    const TText& text = it != map_.end() ? it->second : map_.emplace(bytes, TText(Decode(bytes))).first->second;
    p = {bytes.data(), bytes.size(), text};
    return text;
  }

  // The text make() gives for these parts, when it depends on them alone (a given name of a first name
  // and patronymic, kind 0; a display name of its name parts, kind 1): the one made before for equal
  // parts, while such texts are found to repeat, and without making it again. Of each kind the first
  // kProbe texts are kept and counted; when fewer than a quarter of them had been made before (a tree of
  // distinct names), the rest are made as they come, as keeping them would cost a table entry each and
  // save nothing.
  template <typename Make>
  TText Joined(int kind, std::initializer_list<QStringView> parts, const Make& make) {
    Gate& gate = gates_[kind];
    if (gate.seen >= kProbe && gate.repeated * 4 < gate.seen) return TText(make());
    // The key: the kind, then each part's length and its characters, so that no two lists of parts
    // share one.
    char16_t key[kLongestKey];
    qsizetype n = 0;
    key[n++] = char16_t(kind);
    for (const QStringView part : parts) {
      if (n + 1 + part.size() > qsizetype(kLongestKey)) return TText(make());
      key[n++] = char16_t(part.size());
      std::copy(part.utf16(), part.utf16() + part.size(), key + n);
      n += part.size();
    }
    const QStringView view(key, n);
    const auto it = joined_.find(view);
    const bool found = it != joined_.end();
    if (gate.seen < kProbe) {
      ++gate.seen;
      gate.repeated += found ? 1 : 0;
    }
    if (found) return it->second;
    return joined_.emplace(view.toString(), TText(make())).first->second;
  }

  // The cells of one stored date that decide its parsed form (see StoredOf): per cell its number, and in
  // two masks whether it is NULL and its flag.
  static constexpr int kDateCells = Columns::kDateCells;
  struct DateKey {
    std::int64_t number[kDateCells];
    std::uint32_t null = 0, flag = 0;
    bool operator==(const DateKey& o) const {
      return null == o.null && flag == o.flag && std::equal(std::begin(number), std::end(number), std::begin(o.number));
    }
  };
  // The date of key: the one made before for an equal key (its texts shared), else make(), kept. Equal
  // cells make equal dates, so a date met again (a year alone, a common day) costs no new texts. At most
  // kDates dates are kept; the cache then starts afresh, so a tree of distinct days costs no more memory
  // than a few thousand dates. The reference lives until the next call.
  template <typename Make>
  const TDATES& Date(const DateKey& key, const Make& make) {
    if (dateSlots_.empty()) dateSlots_.assign(2 * kDates, 0);
    const std::size_t mask = dateSlots_.size() - 1;
    std::size_t at = Hash(key) & mask;
    for (; dateSlots_[at] != 0; at = (at + 1) & mask)
      if (dateKeys_[dateSlots_[at] - 1] == key) return dates_[dateSlots_[at] - 1];
    if (dates_.size() == kDates) {
      dates_.clear();
      dateKeys_.clear();
      std::fill(dateSlots_.begin(), dateSlots_.end(), 0);
      at = Hash(key) & mask;
    }
    dates_.push_back(make());
    dateKeys_.push_back(key);
    dateSlots_[at] = std::uint32_t(dates_.size());
    return dates_.back();
  }

  // Years and sort-key texts shared by the dates of this cache.
  dbvalues::TDateTexts& DateTexts() { return dateTexts_; }

  // The texts of a date made anew that recur across a tree whatever its day (the year, the type word)
  // become the equal texts met before: one node for all of them rather than one per date.
  void ShareDateTexts(TDATES& d) {
    Share(d.YEARS);
    Share(d.STYPE);
    // An exact day's two sort keys are one text.
    if (d.SORT2 == d.SORT1) d.SORT2 = d.SORT1;
  }

  // The few texts a person's fields take by a code: the sex letters and the death mark, one node each.
  const TText& Man() const { return man_; }
  const TText& Woman() const { return woman_; }
  const TText& Dead() const { return dead_; }

 private:
  static constexpr std::size_t kLongest = 64;
  static constexpr std::size_t kLongestKey = 160;  // characters of the parts of a joined text, with their lengths
  static constexpr int kProbe = 1024;
  static constexpr std::size_t kDates = 4096;
  static QString Decode(std::string_view b) { return QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())); }
  static std::size_t Hash(const DateKey& k) {
    std::uint64_t h = (std::uint64_t(k.null) << 32 | k.flag) * 0x9E3779B97F4A7C15ull;
    for (const std::int64_t n : k.number) h = (h ^ static_cast<std::uint64_t>(n)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  // t becomes the text last kept at the place of its hash when they are equal; else it is kept there.
  void Share(TText& t) {
    if (t.isEmpty()) return;
    if (shared_.empty()) shared_.resize(kShared);
    TText& kept = shared_[qHash(t.str()) & (kShared - 1)];
    if (kept == t)
      t = kept;
    else
      kept = t;
  }
  static constexpr std::size_t kShared = 4096;  // a power of two
  std::vector<TText> shared_;
  const TText man_{QStringLiteral("M")}, woman_{QStringLiteral("F")}, dead_{QStringLiteral("+")};
  std::unordered_map<std::string_view, TText> map_;
  // The texts last found, by the place of their bytes.
  struct Placed {
    const char* data = nullptr;
    std::size_t size = 0;
    TText text;
  };
  static constexpr std::size_t kPlaced = 1024;
  std::vector<Placed> placed_;
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(QStringView v) const noexcept { return qHash(v); }
  };
  std::unordered_map<QString, TText, ViewHash, std::equal_to<>> joined_;
  struct Gate {
    int seen = 0, repeated = 0;
  } gates_[2];
  std::vector<std::uint32_t> dateSlots_;  // place in dates_ + 1 by the key's hash (0: none)
  std::vector<DateKey> dateKeys_;
  std::vector<TDATES> dates_;
  dbvalues::TDateTexts dateTexts_;
};

namespace at5parts {

// The text of a kept value as dbvalues::Text gives it; a TEXT value is read without a copy of its bytes
// (and made once per cache, when one is given).
inline TText KeptString(const platform::TSqliteTable& t, std::size_t r, int col, TAt5Reader::TextCache* cache = nullptr) {
  std::string_view bytes;
  if (t.KeptText(r, col, bytes))
    return cache ? cache->Get(bytes) : TText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return TText(dbvalues::Text(t.KeptValue(r, col)));
}

// The kept row of a full key of a value or link table: through the reader's lookup when it holds the
// key, else through the table's own.
inline std::ptrdiff_t Kept(const TAt5KeyIndex& index, const platform::TSqliteTable& t, int table, int field, std::int64_t rec) {
  return index.Covers(t, table, field, rec) ? index.Find(table, field, rec) : t.FindKeptRow({table, field, rec});
}

// A cell as TSqliteValue::AsInteger reads it; an integer cell without making a value.
inline std::int64_t IntegerOf(const platform::TSqliteRowSet& rows, std::size_t r, int c) {
  std::int64_t x = 0;
  if (rows.Kind(r, c) == platform::TSqliteValue::Kind::Integer && rows.WholeNumber(r, c, x)) return x;
  return rows.Value(r, c).AsInteger();
}

// A record stamp as dbvalues::DateTime reads it; a text without a copy of its bytes.
inline TDateTime StampOf(const platform::TSqliteRowSet& rows, std::size_t r, int c) {
  std::string_view bytes;
  if (rows.TextBytes(r, c, bytes)) return dbvalues::DateTimeText(bytes);
  return dbvalues::DateTime(rows.Value(r, c));
}

// Person rows: id, db_id, sex, birth_id, death_id (isfav, which no field shows, is not fetched).
// Record stamps: rec_id, rec_table, rec_db_id, rec_di, rec_de.
// Roles: p_id, e_id, er_id, e_ord, e_db_id, er_db_id.
enum { pId, pDb, pSex, pBirth, pDeath };
enum { sRec, sTable, sDb, sCreated, sChanged };
enum { rPerson, rEvent, rRole, rOrder, rEventDb, rRoleDb };

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The role table's columns, read in this order (see the enum above).
inline constexpr std::initializer_list<const char*> kRoleTableColumns = {"p_id", "e_id", "er_id", "e_ord", "e_db_id", "er_db_id"};
// NULL among the flat keys of role cells (see TAt5RoleRows::Make).
inline constexpr std::int64_t kNullKey = std::numeric_limits<std::int64_t>::min();

// An integer cell or NULL, ordered as SQL orders them: NULL first, then integers by value.
struct Num {
  bool null;
  std::int64_t v;
  static int Compare(const Num& a, const Num& b) {
    if (a.null || b.null) return int(b.null) - int(a.null);
    return a.v < b.v ? -1 : a.v > b.v ? 1 : 0;
  }
};

// The person pass: the most threads it uses and the fewest persons worth a thread of their own.
inline constexpr unsigned kMaxThreads = 8;
inline constexpr std::size_t kPersonsPerThread = 512;
// The persons filled in small rounds at the start (a stop soon after it keeps a few), and the block of
// persons a thread takes at a time after them.
inline constexpr std::size_t kRoundsUpTo = 256;
inline constexpr std::size_t kBlock = 256;
// The fewest persons of a small round worth a thread of their own.
inline constexpr std::size_t kRoundPersonsPerThread = 64;
// The memory a person's texts take in a family tree (names, dates, places, ids), and a cell of a table
// kept in memory, for readying it (see ReadyHeap).
inline constexpr std::size_t kTextBytesPerPerson = 640;
// The same for a family (its key text and its children's list) and for a marriage's date and place.
inline constexpr std::size_t kBytesPerFamily = 192;
inline constexpr std::size_t kBytesPerMarriage = 320;
inline constexpr std::size_t kRowBytesPerCell = 3;

// Runs task(k) for k in [0, n) and side() at once: with n of 1 both on this thread, one after the other;
// else the tasks on n threads of their own while this thread runs side. Rethrows the first failure once
// every task and side have ended.
template <typename Task, typename Side>
void RunParts(int n, const Task& task, const Side& side) {
  if (n <= 1) {
    task(0);
    side();
    return;
  }
  platform::TWorkerThreads threads("at5.parts");
  for (int k = 0; k < n; ++k)
    if (!threads.Start([&task, k] { task(k); })) threads.RunHere([&task, k] { task(k); });  // no thread: here
  threads.RunHere(side);
  threads.JoinAndRethrow();
}

template <typename Task>
void RunParts(int n, const Task& task) {
  RunParts(n, task, [] {});
}

// One column of a date row as the date rules read it: NULL or not, the value as a whole number
// (TSqliteValue::AsInteger) and as a flag (AsBoolean). A kept cell that is an integer or NULL, as in any
// family tree, is read without making a value.
struct DateCell {
  bool null;
  std::int64_t number;
  bool flag;
  static DateCell Of(const platform::TSqliteValue& v) { return {v.IsNull(), v.AsInteger(), v.AsBoolean()}; }
  // Column col of kept row r of t, whose view is row.
  static DateCell Kept(const platform::TSqliteTable& t, const platform::TSqliteRowSet::RowView& row, std::size_t r,
                       int col) {
    const int at = t.KeptColumn(col);
    switch (row.Kind(at)) {
      case platform::TSqliteValue::Kind::Null:
        return {true, 0, false};
      case platform::TSqliteValue::Kind::Integer: {
        std::int64_t x = 0;
        row.WholeNumber(at, x);
        return {false, x, x != 0};
      }
      default:
        return Of(t.KeptValue(r, col));
    }
  }
};

// The cells of a date row, in the order d, m, y, d2, m2, y2, isjulian, isdateBC, type, sortdate,
// sortdate2, as the date of the row.
inline constexpr int kDateCells = TAt5Reader::TextCache::kDateCells;
inline dbvalues::TStoredDate StoredOf(const DateCell (&cells)[kDateCells]) {
  const auto part = [](const DateCell& c) { return dbvalues::TStoredDate::Part{!c.null, c.number}; };
  dbvalues::TStoredDate d;
  d.day = part(cells[0]);
  d.month = part(cells[1]);
  d.year = part(cells[2]);
  d.day2 = part(cells[3]);
  d.month2 = part(cells[4]);
  d.year2 = part(cells[5]);
  d.isJulian = cells[6].flag;
  d.isDateBC = cells[7].flag;
  d.type = cells[8].number;
  d.sort1 = cells[9].number;
  d.sort2 = cells[10].number;
  return d;
}

// Empties a container and gives its memory back ("v = {}" would keep the memory: it assigns an empty
// list to the elements the container holds).
template <typename T>
void GiveBack(T& v) {
  T().swap(v);
}

// Makes the records made aside (in made, from origin on) the model's array, whose first origin records
// it keeps, without moving the records made; made is then empty. The model shows the records only from
// here on, on the caller's thread (while threads made them, it was unchanged).
template <typename T>
void TakeRoom(std::vector<T>& model, std::vector<T>& made, std::size_t origin) {
  for (std::size_t k = 0; k < origin && k < made.size() && k < model.size(); ++k) made[k] = std::move(model[k]);
  model.swap(made);
  GiveBack(made);
}

// Resizes v to n elements, the memory of the new ones asked for in large pages and made ready by several
// threads first: the persons of a large tree take some hundred megabytes, and the system supplying them
// page by page as one thread first writes them costs as much as filling them. Neither changes a byte.
template <typename T>
void MakeRoom(std::vector<T>& v, std::size_t n) {
  if (n <= v.size()) {
    v.resize(n);
    return;
  }
  // Large pages where the system gives them: a few faults instead of one per small page.
  ReserveLarge(v, n);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(v.data() + v.size()) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(v.data() + n) / page * page;
  constexpr std::uintptr_t kSlice = std::uintptr_t(4) << 20;
  if (page > 0 && end > begin && end - begin >= 2 * kSlice) {
    const int parts = int(std::min<std::uintptr_t>(kMaxThreads, (end - begin) / kSlice));
    RunParts(parts, [&](int k) {
      const std::uintptr_t from = begin + (end - begin) / page * std::uintptr_t(k) / std::uintptr_t(parts) * page;
      const std::uintptr_t to = begin + (end - begin) / page * std::uintptr_t(k + 1) / std::uintptr_t(parts) * page;
      // Advice only: a system without it (or short of memory) leaves the pages to the first write.
      PopulatePages(reinterpret_cast<void*>(from), to - from);
    });
  }
#endif
  v.resize(n);
}

// A person read: its record stamps, and of its name values (record table 13, database 0) how many rows it
// has (each counts as one row of progress) and the last row of each name field in storage order.
struct PersonNames {
  TDateTime created = 0, changed = 0;  // from the person's record-stamp row
  std::uint32_t rows = 0;
  std::uint32_t last[5] = {kNone, kNone, kNone, kNone, kNone};  // surname, birth surname, first, patronymic, note
};

}  // namespace at5parts

// A person of the person pass: its first row, its record-stamp row, its id and its name values.
struct TAt5Reader::Start {
  std::uint32_t row;
  std::int64_t id;
  const at5parts::PersonNames* names;
};

// The tables of one read, held in memory while the passes run, and the persons' places (see
// PlacePersons and ListPersons).
struct TAt5Reader::Tables {
  platform::TSqliteRowSet persons, stamps, roles;
  std::vector<std::uint32_t> order;  // person rows in the order of (id, db_id)
  TAt5IdMap nameOf;                  // person id (with a stamp row) -> its place in names
  std::vector<at5parts::PersonNames> names;
  std::vector<std::int64_t> personOf;  // place in names -> the person's index (0: none), once listed
  std::vector<Start> starts;           // the persons read, in the order of their indexes from origin on
  std::size_t origin = 0;  // the index of the first person read
  std::vector<TINDI> room;  // the persons' room, made while the tables are read (see TakeRoom)
};

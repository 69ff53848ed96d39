// The ".at5" reader; see At5Reader.h.
//
// Schema as read (SQLite; ids are integers; a value belongs to the record (rec_table, rec_id)):
//   Persons      id, db_id, isfav, sex (1 man, 2 woman), birth_id, death_id (event ids)
//   ValuesStr    f_id, rec_id, rec_db_id, rec_table, vstr (up to 150 characters), vblob (whole text, UTF-8)
//   ValuesDates  rec_table, rec_id, d, m, y, d2, m2, y2 (NULL when unknown), isjulian, isdateBC, type,
//                sortdate, sortdate2
//   ValuesLinks  rec_table, f_id, rec_id, vlink_id
//   __Recs       rec_id, rec_table, rec_db_id, rec_di (created), rec_de (changed)
//   EventDetails p_id, e_id, er_id (role), e_ord, e_db_id, er_db_id
// Record tables: 7 event, 13 person, 14 place. Fields: person 63 residence (link), 64 surname, 65 birth
// surname, 66 first name, 67 patronymic, 89 note; event 28 place (link), 37 note, 38 cause of death;
// place 93 short name, 94 full name. Roles: 1 child, 2 father, 3 mother, 5/6 and 40/41 couples.
#include "sources/At5Reader.h"

#include "app/core/LargeMemory.h"
#include "app/core/UnitFunc.h"
#include "sources/DbValues.h"

#include <sqlite3.h>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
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


namespace {

std::atomic<At5BlockHook> blockHook{nullptr};

constexpr int kEvent = 7;
constexpr int kPerson = 13;
constexpr int kPlace = 14;

constexpr int kResidence = 63;
constexpr int kSurname = 64;
constexpr int kBirthSurname = 65;
constexpr int kFirstName = 66;
constexpr int kPatronymic = 67;
constexpr int kPersonNote = 89;
constexpr int kEventPlace = 28;
constexpr int kEventNote = 37;
constexpr int kDeathCause = 38;
constexpr int kPlaceShort = 93;
constexpr int kPlaceFull = 94;

// A short text this long may have been cut; the whole text is then in vblob.
constexpr qsizetype kShortTextLimit = 120;

// How often (rows) progress is reported and pending events run.
constexpr std::int64_t kProgressStep = 10;
// While SQLite reads the tables, the window gets a chance to repaint (and the user to stop) every this
// many progress points of the connection.
constexpr std::uint64_t kTicksPerProgress = 64;

// The rows the family pass may make from the role table: this many per role row plus a fixed allowance.
// A family tree's events have a father, a mother and a few children, far below it; an event with hundreds
// of each would make millions of combinations out of a few hundred rows.
constexpr std::uint64_t kCombinationsPerRole = 8;
constexpr std::uint64_t kCombinationAllowance = 10000;

// What the reader needs of the file: the tables and the columns it reads.
const struct {
  const char* table;
  std::initializer_list<const char*> columns;
} kSchema[] = {
    {"Persons", {"id", "db_id", "isfav", "sex", "birth_id", "death_id"}},
    {"__Recs", {"rec_id", "rec_table", "rec_db_id", "rec_di", "rec_de"}},
    {"ValuesStr", {"rec_table", "f_id", "rec_id", "rec_db_id", "vstr", "vblob"}},
    {"ValuesDates",
     {"rec_table", "rec_id", "d", "m", "y", "d2", "m2", "y2", "isjulian", "isdateBC", "type", "sortdate", "sortdate2"}},
    {"ValuesLinks", {"rec_table", "f_id", "rec_id", "vlink_id"}},
    {"EventDetails", {"p_id", "e_id", "er_id", "e_ord", "e_db_id", "er_db_id"}},
};

// Ends the read transaction and closes the work components on every way out of a read.
class ReadScope {
 public:
  explicit ReadScope(TDataModule3& dm) : dm_(dm) {}
  ~ReadScope() {
    dm_.FDConnection1.SetProgressHandler({});
    dm_.FDQuery_.Close();
    dm_.FDQuery_TMP.Close();
    dm_.FDTable_Dates.Close();
    dm_.FDTable_Values.Close();
    dm_.FDTable_ValuesLinks.Close();
    dm_.FDConnection1.Rollback();
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  TDataModule3& dm_;
};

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

class TAt5Reader::TextCache {
 public:
  // The text of these UTF-8 bytes; the bytes must stay in place while the cache lives (the kept rows).
  QString Get(std::string_view bytes) {
    // Long texts (notes) seldom repeat: they are not kept.
    if (bytes.size() > kLongest) return Decode(bytes);
    // The kept rows mostly store a short text met lately once and point to it again: a text at a place
    // met before is found by its place alone, without hashing its bytes.
    if (placed_.empty()) placed_.resize(kPlaced);
    Placed& p = placed_[(reinterpret_cast<std::uintptr_t>(bytes.data()) >> 3) & (kPlaced - 1)];
    if (p.data == bytes.data() && p.size == bytes.size()) return p.text;
    const auto it = map_.find(bytes);
    const QString& text = it != map_.end() ? it->second : map_.emplace(bytes, Decode(bytes)).first->second;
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
  std::unordered_map<std::string_view, QString> map_;
  // The texts last found, by the place of their bytes.
  struct Placed {
    const char* data = nullptr;
    std::size_t size = 0;
    QString text;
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

namespace {

// The text of a kept value as dbvalues::Text gives it; a TEXT value is read without a copy of its bytes
// (and made once per cache, when one is given).
QString KeptString(const platform::TSqliteTable& t, std::size_t r, int col, TAt5Reader::TextCache* cache = nullptr) {
  std::string_view bytes;
  if (t.KeptText(r, col, bytes))
    return cache ? cache->Get(bytes) : QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return dbvalues::Text(t.KeptValue(r, col));
}

// The kept row of a full key of a value or link table: through the reader's lookup when it holds the
// key, else through the table's own.
std::ptrdiff_t Kept(const TAt5KeyIndex& index, const platform::TSqliteTable& t, int table, int field, std::int64_t rec) {
  return index.Covers(t, table, field, rec) ? index.Find(table, field, rec) : t.FindKeptRow({table, field, rec});
}

// A cell as TSqliteValue::AsInteger reads it; an integer cell without making a value.
std::int64_t IntegerOf(const platform::TSqliteRowSet& rows, std::size_t r, int c) {
  std::int64_t x = 0;
  if (rows.Kind(r, c) == platform::TSqliteValue::Kind::Integer && rows.WholeNumber(r, c, x)) return x;
  return rows.Value(r, c).AsInteger();
}

// A record stamp as dbvalues::DateTime reads it; a text without a copy of its bytes.
TDateTime StampOf(const platform::TSqliteRowSet& rows, std::size_t r, int c) {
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

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The role table's columns, read in this order (see the enum above).
constexpr std::initializer_list<const char*> kRoleTableColumns = {"p_id", "e_id", "er_id", "e_ord", "e_db_id", "er_db_id"};
// The rows of the role query one event makes: each child with every father and every mother (or with
// NULL when there is none), each husband with every wife, each role 40 with every 41.
std::uint64_t EventRows(std::uint64_t children, std::uint64_t fathers, std::uint64_t mothers, std::uint64_t husbands,
                        std::uint64_t wives, std::uint64_t firsts, std::uint64_t seconds) {
  return children * std::max<std::uint64_t>(1, fathers) * std::max<std::uint64_t>(1, mothers) + husbands * wives +
         firsts * seconds;
}

// NULL among the flat keys of role cells (see TAt5RoleRows::Make).
constexpr std::int64_t kNullKey = std::numeric_limits<std::int64_t>::min();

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
constexpr unsigned kMaxThreads = 8;
constexpr std::size_t kPersonsPerThread = 512;
// The persons filled in small rounds at the start (a stop soon after it keeps a few), and the block of
// persons a thread takes at a time after them.
constexpr std::size_t kRoundsUpTo = 256;
constexpr std::size_t kBlock = 256;
// The fewest persons of a small round worth a thread of their own.
constexpr std::size_t kRoundPersonsPerThread = 64;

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
  std::mutex mu;
  std::exception_ptr failure;
  const auto guarded = [&](const auto& f) {
    try {
      f();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(std::size_t(n));
  for (int k = 0; k < n; ++k) {
    try {
      threads.emplace_back([&guarded, &task, k] { guarded([&] { task(k); }); });
    } catch (const std::system_error&) {
      guarded([&] { task(k); });  // no thread to be had: the part runs here
    }
  }
  guarded(side);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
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
constexpr int kDateCells = TAt5Reader::TextCache::kDateCells;
dbvalues::TStoredDate StoredOf(const DateCell (&cells)[kDateCells]) {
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
      (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
  }
#endif
  v.resize(n);
}

}  // namespace

QString EAt5Read::Key(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("FileOpenError");
    case NotDatabase:
      return QStringLiteral("At5NotDatabase");
    case Damaged:
      return QStringLiteral("At5Damaged");
    case Busy:
      return QStringLiteral("At5Busy");
    case NotFamilyTree:
      return QStringLiteral("At5NotFamilyTree");
    case NotATable:
      return QStringLiteral("At5NotATable");
    case TooManyRoles:
      return QStringLiteral("At5TooManyRoles");
    case TooSlow:
      return QStringLiteral("At5TooSlow");
    case ReadFailed:
      break;
  }
  return QStringLiteral("FileReadError");
}

QString EAt5Read::DefaultText(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("Не удалось открыть файл \"%s\"");
    case NotDatabase:
      return QStringLiteral("Файл \"%s\" не является базой данных SQLite");
    case Damaged:
      return QStringLiteral("База данных \"%s\" повреждена");
    case Busy:
      return QStringLiteral("База данных \"%s\" занята другой программой; попробуйте открыть её позже");
    case NotFamilyTree:
      return QStringLiteral("В базе данных \"%s\" нет таблицы или поля семейного дерева: %s");
    case NotATable:
      return QStringLiteral("В базе данных \"%s\" объект %s не является таблицей");
    case TooManyRoles:
      return QStringLiteral("База данных \"%s\" не читается: у событий слишком много участников");
    case TooSlow:
      return QStringLiteral("Чтение базы данных \"%s\" прервано: оно длится слишком долго");
    case ReadFailed:
      break;
  }
  return QStringLiteral("Не удалось прочитать файл \"%s\"");
}

// The tables of one read, held in memory while the passes run.
namespace {

// A person read: its record stamps, and of its name values (record table 13, database 0) how many rows it
// has (each counts as one row of progress) and the last row of each name field in storage order.
struct PersonNames {
  TDateTime created = 0, changed = 0;  // from the person's record-stamp row
  std::uint32_t rows = 0;
  std::uint32_t last[5] = {kNone, kNone, kNone, kNone, kNone};  // surname, birth surname, first, patronymic, note
};

}  // namespace

// A person of the person pass: its first row, its record-stamp row, its id and its name values.
struct TAt5Reader::Start {
  std::uint32_t row;
  std::int64_t id;
  const PersonNames* names;
};

// The tables of one read, held in memory while the passes run, and the persons' places (see
// PlacePersons and ListPersons).
struct TAt5Reader::Tables {
  platform::TSqliteRowSet persons, stamps, roles;
  std::vector<std::uint32_t> order;  // person rows in the order of (id, db_id)
  TAt5IdMap nameOf;                  // person id (with a stamp row) -> its place in names
  std::vector<PersonNames> names;
  std::vector<std::int64_t> personOf;  // place in names -> the person's index (0: none), once listed
  std::vector<Start> starts;           // the persons read, in the order of their indexes from origin on
  std::size_t origin = 0;  // the index of the first person read
  std::vector<TINDI> room;  // the persons' room, made while the tables are read (see TakeRoom)
};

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
    PlacePersons(t);
    ListPersons(t);
    // Room for every person at once: the array never moves while threads fill it (they reach the persons
    // through its start). It is made aside; the model takes it once the tables are read.
    MakeRoom(t.room, t.origin + t.starts.size());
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
  const std::size_t reserveBound = platform::RowReserveBound(c);
  for (Scan& sc : scans) {
    const std::uint64_t width = widthOf(sc.table);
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
  for (auto& p : first) jobs.push_back(std::move(p.second));
  for (std::size_t k = 1; k < planned.size(); ++k) jobs.push_back(std::move(planned[k].second));
  const int kJobs = int(jobs.size());
  enum State { Waiting, Done, Failed };
  std::atomic<int> next{0};
  const std::unique_ptr<std::atomic<int>[]> state(new std::atomic<int>[std::size_t(kJobs)]);
  for (int k = 0; k < kJobs; ++k) state[std::size_t(k)] = Waiting;
  std::atomic<std::uint64_t> helperWork{0};

  // Helpers read tables through connections of their own to the same file. A helper that cannot open
  // one, or whose read fails but for a stop, leaves its table to this thread, which reads it again
  // and meets the failure, if any, itself. A private copy (see SqliteDb.h) is read by this thread alone.
  const int helpers = std::min(most, kJobs) - 1;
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
        jobs[std::size_t(k)](own);
        state[std::size_t(k)] = Done;
      } catch (const std::exception&) {
        state[std::size_t(k)] = Failed;
      }
    }
    helperWork += own.ProgressTicks();
  };
  std::vector<std::thread> threads;
  struct Join {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Join() {
      if (std::uncaught_exceptions() > 0) stop = true;
      for (std::thread& th : threads) th.join();
    }
  } join{threads, stop};
  next = 1;  // the heaviest part is this thread's
  for (int h = 0; h < helpers; ++h) {
    try {
      threads.emplace_back(helper);
    } catch (const std::system_error&) {
      break;  // no thread to be had: this thread reads the rest
    }
  }
  if (kJobs > 0) {
    jobs[0](c);
    state[0] = Done;
  }
  for (int k; (k = next.fetch_add(1)) < kJobs;) {
    jobs[std::size_t(k)](c);
    state[std::size_t(k)] = Done;
  }
  for (std::thread& th : threads) th.join();
  threads.clear();
  c.CountWork(helperWork);
  for (int k = 0; k < kJobs; ++k) {
    if (stop) break;
    if (state[std::size_t(k)] != Done) jobs[std::size_t(k)](c);
  }
  if (stop) {
    timedOut_ = timedOut_ || late;
    throw platform::ESqliteError(SQLITE_INTERRUPT, file + ": interrupted");
  }
  for (const Step& step : steps)
    if (step.failure) std::rethrow_exception(step.failure);
  // The steps not done yet, the role rows first (see rolesRead), the others at once.
  if (!steps[kRoleStep].done) steps[kRoleStep].run();
  RunParts(kSteps - kPlaceStep, [&](int k) {
    if (!steps[kPlaceStep + k].done) steps[kPlaceStep + k].run();
  });
}

void TAt5IdMap::Reserve(std::size_t n, std::int64_t least, std::int64_t most) {
  if (count_ == 0 && least >= 0 && least <= most && std::uint64_t(most) < DenseLimit(n)) {
    // Dense from the start: no hash is made only to be turned into the array.
    GiveBack(slots_);
    GiveBack(dense_);
    ReserveLarge(narrow_, std::size_t(most) + 1);
    narrow_.assign(std::size_t(most) + 1, kNarrowAbsent);
    return;
  }
  std::size_t cap = 16;
  while (cap < n * 2) cap *= 2;
  if (cap > slots_.size()) Rehash(cap);
}

void TAt5IdMap::Rehash(std::size_t capacity) {
  std::vector<Slot> grown(capacity);
  const std::size_t mask = capacity - 1;
  for (const Slot& old : slots_) {
    if (!old.used) continue;
    std::size_t s = Hash(old.key) & mask;
    while (grown[s].used) s = (s + 1) & mask;
    grown[s] = old;
  }
  slots_.swap(grown);
}

void TAt5IdMap::Widen() {
  ReserveLarge(dense_, narrow_.size());
  dense_.assign(narrow_.size(), kAbsent);
  for (std::size_t k = 0; k < narrow_.size(); ++k)
    if (narrow_[k] != kNarrowAbsent) dense_[k] = narrow_[k];
  GiveBack(narrow_);
}

void TAt5IdMap::Freeze() {
  if (slots_.empty()) return;
  // Dense: every id below DenseLimit (a few words per id at most), no value kAbsent.
  const std::uint64_t limit = DenseLimit(count_);
  std::uint64_t end = 0;
  bool narrow = true;
  for (const Slot& s : slots_) {
    if (!s.used) continue;
    if (std::uint64_t(s.key) >= limit || s.value == kAbsent) return;
    end = std::max(end, std::uint64_t(s.key) + 1);
    narrow = narrow && Narrow(s.value);
  }
  if (narrow) {
    ReserveLarge(narrow_, std::size_t(end));
    narrow_.assign(std::size_t(end), kNarrowAbsent);
    for (const Slot& s : slots_)
      if (s.used) narrow_[std::size_t(s.key)] = std::uint32_t(s.value);
  } else {
    ReserveLarge(dense_, std::size_t(end));
    dense_.assign(std::size_t(end), kAbsent);
    for (const Slot& s : slots_)
      if (s.used) dense_[std::size_t(s.key)] = s.value;
  }
  GiveBack(slots_);
}

bool TAt5IdMap::TryEmplace(std::int64_t id, std::int64_t v) {
  if (!narrow_.empty()) {
    if (std::uint64_t(id) < narrow_.size() && Narrow(v)) {
      std::uint32_t& at = narrow_[std::size_t(id)];
      if (at != kNarrowAbsent) return false;
      at = std::uint32_t(v);
      ++count_;
      return true;
    }
    Widen();  // a value beyond four bytes, or an id beyond the array
  }
  if (!dense_.empty() && std::uint64_t(id) < dense_.size() && v != kAbsent) {
    std::int64_t& at = dense_[std::size_t(id)];
    if (at != kAbsent) return false;
    at = v;
    ++count_;
    return true;
  }
  if (!dense_.empty()) {
    // Back to the hash: the ids held go in first.
    std::vector<std::int64_t> dense;
    dense.swap(dense_);
    const std::size_t count = count_;
    count_ = 0;
    Reserve(count + 1);
    for (std::size_t k = 0; k < dense.size(); ++k)
      if (dense[k] != kAbsent) TryEmplace(std::int64_t(k), dense[k]);
  }
  if ((count_ + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(16, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = Hash(id) & mask;
  for (; slots_[s].used; s = (s + 1) & mask)
    if (slots_[s].key == id) return false;
  slots_[s] = {id, v, true};
  ++count_;
  return true;
}

std::optional<std::int64_t> TAt5IdMap::FindSlot(std::int64_t id) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = Hash(id) & mask; slots_[s].used; s = (s + 1) & mask)
    if (slots_[s].key == id) return slots_[s].value;
  return std::nullopt;
}

void TAt5KeyIndex::Build(const platform::TSqliteTable& t, std::initializer_list<const char*> keys,
                         std::initializer_list<Field> fields) {
  count_ = 0;
  limit_ = 0;
  generation_ = t.Generation();
  for (const Field& f : fields) {
    if (count_ == kMostFields) break;
    fields_[count_] = f;
    sorted_[count_].clear();
    rows_[count_++].clear();
  }
  const std::size_t rows = t.KeptRows();
  if (t.UsesFileIndex() || rows >= kNone) {
    count_ = 0;  // nothing held: the table's own lookup answers
    return;
  }
  // The arrays hold ids up to some times the rows: the ids of a family tree's persons, events and places
  // come from one sequence, so one table's ids may run to several times its rows (a tree of 100,000
  // persons has ids up to 700,000 and 160,000 link rows). A file with sparse or huge ids costs no more
  // memory than a few words per row (those keys go to the table's lookup).
  limit_ = std::int64_t(std::min<std::uint64_t>(16 * std::uint64_t(rows) + 1024, kNone));
  std::vector<int> cols;  // the key columns' places in a kept row's view
  for (const char* k : keys) cols.push_back(t.KeptColumn(t.FieldIndex(k)));
  const bool withField = cols.size() == 3;
  // The group and id of a kept row's key (-1: not held here). The record table and field first: most
  // rows of a value table belong to fields not held, and their ids are then not read.
  const auto keyOf = [&](std::size_t r, std::int64_t& rec) {
    const platform::TSqliteRowSet::RowView row = t.KeptRowView(r);
    std::int64_t table = 0, field = 0;
    if (!row.WholeNumber(cols[0], table) || (withField && !row.WholeNumber(cols[1], field))) return -1;
    const int g = Group(table, field);
    if (g < 0 || !row.WholeNumber(cols.back(), rec) || rec < 0 || rec >= limit_) return -1;
    return g;
  };
  // Each array is made once at its final size (growing it as ids come would write it several times);
  // a field whose ids are sparse among those up to its greatest takes its ids and rows in order instead.
  std::size_t end[kMostFields] = {}, hits[kMostFields] = {};
  std::int64_t rec = 0;
  for (std::size_t r = 0; r < rows; ++r)
    if (const int g = keyOf(r, rec); g >= 0) {
      end[g] = std::max(end[g], std::size_t(rec) + 1);
      ++hits[g];
    }
  for (std::size_t g = 0; g < count_; ++g) {
    if (end[g] <= 4 * hits[g])
      rows_[g].assign(end[g], 0);
    else
      sorted_[g].reserve(hits[g]);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const int g = keyOf(r, rec);
    if (g < 0) continue;
    if (rows_[g].empty()) {
      sorted_[g].push_back(std::uint64_t(rec) << 32 | std::uint64_t(r));
      continue;
    }
    // Rows come in row order: the first of equal keys stays, as the table's lookup finds it.
    std::uint32_t& at = rows_[std::size_t(g)][std::size_t(rec)];
    if (at == 0) at = std::uint32_t(r + 1);
  }
  for (std::size_t g = 0; g < count_; ++g) {
    std::vector<std::uint64_t>& v = sorted_[g];
    // By id, then row (rows of equal ids keep their order): the first row of an id stays.
    if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end(), [](std::uint64_t a, std::uint64_t b) { return a >> 32 == b >> 32; }),
            v.end());
  }
}

std::ptrdiff_t TAt5KeyIndex::FindSorted(const std::vector<std::uint64_t>& sorted, std::int64_t rec) {
  if (rec < 0 || std::uint64_t(rec) >= kNone) return -1;
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::uint64_t(rec) << 32);
  if (it == sorted.end() || *it >> 32 != std::uint64_t(rec)) return -1;
  return std::ptrdiff_t(*it & 0xFFFFFFFFu);
}

TAt5Reader::TAt5Reader(Model& model, TDataModule3& dm, TDateContext today)
    : model_(model), dm_(dm), today_(std::move(today)), empty_(GDate_RDates(QString(), today_)) {}

void TAt5Reader::At5_Indi(const QString& path, const QString& nameTemplate, const GedProgress& progress) {
  model_.Clear();  // also clears AbortFlag
  model_.aIndi[0].BIRT_DATE = empty_;
  timedOut_ = false;
  try {
    Read(path, nameTemplate, progress);
  } catch (const platform::ESqliteError& e) {
    const int code = e.Code() & 0xFF;
    if (code == SQLITE_INTERRUPT && !timedOut_ && model_.AbortFlag) {
      // Stopped while SQLite read the tables: nothing was read yet.
      model_.Clear();
      model_.aIndi[0].BIRT_DATE = empty_;
      model_.AbortFlag = true;
      return;
    }
    EAt5Read::Kind kind = EAt5Read::ReadFailed;
    switch (code) {
      case SQLITE_CANTOPEN:
        kind = EAt5Read::OpenFailed;
        break;
      case SQLITE_NOTADB:
        kind = EAt5Read::NotDatabase;
        break;
      case SQLITE_CORRUPT:
      case SQLITE_FORMAT:
        kind = EAt5Read::Damaged;
        break;
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_READONLY:  // a change of another program that began after the file was opened
        kind = EAt5Read::Busy;
        break;
      case SQLITE_INTERRUPT:
        kind = EAt5Read::TooSlow;
        break;
      default:
        break;
    }
    throw EAt5Read(kind, path);
  }
}

void TAt5Reader::CheckSchema() {
  platform::TSqliteConnection& c = dm_.FDConnection1;
  const QString path = QString::fromStdString(c.Path());
  for (const auto& t : kSchema) {
    switch (c.KindOf(t.table)) {
      case platform::TSqliteConnection::ObjectKind::Table:
        break;
      case platform::TSqliteConnection::ObjectKind::None:
        throw EAt5Read(EAt5Read::NotFamilyTree, path, QString::fromLatin1(t.table));
      default:
        // A view or a virtual table runs code of the file's choosing on every read (a view may recurse
        // without end): only a stored table is read.
        throw EAt5Read(EAt5Read::NotATable, path, QString::fromLatin1(t.table));
    }
    std::vector<std::string> have = c.ColumnsOf(t.table);
    for (std::string& h : have) h = QString::fromStdString(h).toLower().toStdString();
    for (const char* col : t.columns)
      if (std::find(have.begin(), have.end(), QString::fromLatin1(col).toLower().toStdString()) == have.end())
        throw EAt5Read(EAt5Read::NotFamilyTree, path, QString::fromLatin1(t.table) + u'.' + QString::fromLatin1(col));
  }
}

void TAt5Reader::Read(const QString& path, const QString& nameTemplate, const GedProgress& progress) {
  dm_.CloseAll();
  platform::TSqliteConnection& c = dm_.FDConnection1;
  c.Open(path.toStdString(), platform::TSqliteConnection::Access::ReadOnly);
  ReadScope scope(dm_);
  // While SQLite works: the stop flag and the time limit end the statement, and the window stays live.
  // stop also ends the statements of the helper connections that read tables beside this one.
  const auto deadline = std::chrono::steady_clock::now() + timeLimit_;
  std::uint64_t points = 0;
  std::atomic<bool> stop{false}, late{false};
  c.SetProgressHandler([this, &progress, deadline, &points, &stop, &late] {
    if (!model_.AbortFlag && !stop.load()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        late = timedOut_ = true;
      } else {
        if (progress && ++points % kTicksPerProgress == 0) progress(0, 0);
        if (!model_.AbortFlag) return false;
      }
    }
    stop = true;
    return true;
  });
  // One snapshot for the whole read: every table and lookup agree, and SQLite takes its shared lock once
  // instead of once per statement. Helper connections read while this one holds its shared lock, so no
  // writer can change the file between their reads.
  c.StartTransaction();
  CheckSchema();
  dm_.FDTable_Dates.Prepare();
  dm_.FDTable_Values.Prepare();
  dm_.FDTable_ValuesLinks.Prepare();
  Tables t;
  // The role query's rows depend on the role table alone, and the families on them and on the persons'
  // indexes, not on the persons' fields: both are made on a thread of their own, started as soon as the
  // role table is read (while other tables are still read and the person pass fills the persons), or
  // after the person pass when no thread is to be had. The families' links kept for the persons (FAMC,
  // FAMS) are given to them once they are filled.
  t.origin = model_.aIndi.size();
  TAt5RoleRows roleRows(t.roles);
  std::uint64_t bound = 0;
  const std::size_t famOrigin = model_.aFam.size();
  std::atomic<bool> cancel{false};
  bool made = false, families = false;
  std::size_t roleCount = 0;
  Links links;
  std::exception_ptr failure;
  std::mutex mu;
  std::condition_variable ready;
  bool mapped = false;       // the persons' indexes are known (t.personOf, personsEnd_)
  bool tablesReady = false;  // the kept tables may be read
  const auto await = [&](const bool& what) {
    std::unique_lock<std::mutex> lock(mu);
    ready.wait(lock, [&] { return what || cancel.load(); });
    return !cancel.load();
  };
  const auto familyWork = [&] {
    made = roleRows.Make(bound, &cancel);
    if (await(mapped) && made)
      families = FamilyPass(t, roleRows, famOrigin, links, cancel, [&] { return await(tablesReady); });
    // The role rows serve the family pass alone: their memory goes back while the person pass may still
    // be running. Only their number is kept (the progress of the families).
    roleCount = roleRows.Size();
    roleRows.Release();
    t.roles.Reset(0);
  };
  // Wakes the family work: what (mapped, tablesReady) has come to be, or the read stops (null).
  const auto signal = [&](bool* what) {
    {
      const std::lock_guard<std::mutex> lock(mu);
      if (what)
        *what = true;
      else
        cancel = true;
    }
    ready.notify_all();
  };
  std::thread worker;
  struct Join {
    std::thread& worker;
    std::function<void()> stop;
    ~Join() {
      if (!worker.joinable()) return;
      stop();  // only reached by a failure of the table reads or the person pass
      worker.join();
    }
  } join{worker, [&] { signal(nullptr); }};
  ReadTables(t, stop, late, deadline, [&] {
    bound = kCombinationsPerRole * t.roles.Rows() + kCombinationAllowance;
    try {
      worker = std::thread([&] {
        try {
          familyWork();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
  }, [&] { signal(&mapped); });
  // From here on the work is in memory. The model takes the persons' room, made aside meanwhile.
  TakeRoom(model_.aIndi, t.room, t.origin);
  c.SetProgressHandler([this, deadline] {
    if (std::chrono::steady_clock::now() >= deadline) return timedOut_ = true;
    return false;
  });
  PersonPass(t, nameTemplate.isEmpty() ? QString::fromUtf16(kDefaultNameTemplate) : nameTemplate, progress,
             [&] { signal(&tablesReady); });
  // The person rows and places serve the person pass alone (the stamps went once read): their memory is
  // given back at once (the family pass, which may still run, reads the roles and the persons' indexes
  // only).
  t.persons.Reset(0);
  GiveBack(t.order);
  GiveBack(t.starts);
  GiveBack(t.names);
  signal(model_.AbortFlag ? nullptr : &tablesReady);
  if (worker.joinable())
    worker.join();
  else if (!model_.AbortFlag)
    familyWork();
  // Both passes read the kept tables (the family pass for its marriages' dates and places): once both are
  // done, the tables and their lookups give their memory back, rather than when the read ends.
  for (platform::TSqliteTable* kept : {&dm_.FDTable_Values, &dm_.FDTable_Dates, &dm_.FDTable_ValuesLinks}) kept->Close();
  for (TAt5KeyIndex* keys : {&valuesKeys_, &datesKeys_, &linksKeys_}) keys->Clear();
  if (failure) std::rethrow_exception(failure);
  if (!model_.AbortFlag && !made)
    throw EAt5Read(EAt5Read::TooManyRoles, QString::fromStdString(c.Path()));
  // A stop during the person pass ends the family pass before its first row: no family is kept.
  if (!model_.AbortFlag) {
    const auto max = static_cast<std::int64_t>(roleCount);
    if (progress) progress(0, max);
    if (!model_.AbortFlag && families) {
      // Each person's own links: on several threads, each its own persons.
      const std::size_t persons = std::min(links.famc.size(), model_.aIndi.size());
      const int parts = int(std::clamp<std::size_t>(persons / (8 * kPersonsPerThread), 1, kMaxThreads));
      RunParts(parts, [&](int part) {
        for (std::size_t i = persons * std::size_t(part) / std::size_t(parts);
             i < persons * std::size_t(part + 1) / std::size_t(parts); ++i) {
          TINDI& p = model_.aIndi[i];
          if (links.famc[i] != 0) p.FAMC = links.famc[i];
          if (!links.fams[i].empty()) p.FAMS = std::move(links.fams[i]);
        }
      });
      if (progress) progress(max, max);
    }
  }
  // The families, made aside, are the model's only when the read went through.
  if (!model_.AbortFlag && families) TakeRoom(model_.aFam, links.families, famOrigin);
  c.Commit();
}

void TAt5Reader::PlacePersons(Tables& t) const {
  const platform::TSqliteRowSet& persons = t.persons;
  const platform::TSqliteRowSet& stamps = t.stamps;
  // The person rows in the order of (id, db_id), as the person query of the data module gives them; rows
  // that compare equal keep their storage order.
  std::vector<std::uint32_t>& order = t.order;
  order.reserve(persons.Rows());
  for (std::size_t r = 0; r < persons.Rows(); ++r) order.push_back(std::uint32_t(r));
  // When every id and db_id is an integer, as in any family tree, the rows are ordered by flat keys (the
  // row last, which keeps equal rows in storage order), and not at all when they are in order already,
  // which the cells tell in place, without the keys.
  const auto integers = [&persons](std::size_t r, std::int64_t& id, std::int64_t& db) {
    const platform::TSqliteRowSet::RowView row = persons.Row(r);
    return row.Kind(pId) == platform::TSqliteValue::Kind::Integer &&
           row.Kind(pDb) == platform::TSqliteValue::Kind::Integer && row.WholeNumber(pId, id) &&
           row.WholeNumber(pDb, db);
  };
  bool flat = true, sorted = true;
  {
    std::int64_t lastId = 0, lastDb = 0;
    for (std::size_t r = 0; r < persons.Rows() && sorted; ++r) {
      std::int64_t id = 0, db = 0;
      flat = integers(r, id, db);
      sorted = flat && (r == 0 || std::make_pair(lastId, lastDb) <= std::make_pair(id, db));
      lastId = id;
      lastDb = db;
    }
  }
  if (!sorted) {
    std::vector<std::array<std::int64_t, 3>> keys;
    if (flat) {
      keys.reserve(persons.Rows());
      for (std::size_t r = 0; r < persons.Rows(); ++r) {
        std::int64_t id = 0, db = 0;
        if (!integers(r, id, db)) break;
        keys.push_back({id, db, std::int64_t(r)});
      }
    }
    if (flat && keys.size() == persons.Rows()) {
      std::sort(keys.begin(), keys.end());
      for (std::size_t k = 0; k < keys.size(); ++k) order[k] = std::uint32_t(keys[k][2]);
    } else {
      std::stable_sort(order.begin(), order.end(), [&persons](std::uint32_t a, std::uint32_t b) {
        const int c = platform::TSqliteRowSet::Compare(persons, a, pId, persons, b, pId);
        return c != 0 ? c < 0 : platform::TSqliteRowSet::Compare(persons, a, pDb, persons, b, pDb) < 0;
      });
    }
  }

  // A person is read only with its record-stamp row (record table 13, database 0, whole numbers as SQL's
  // "column = v" finds them); the first such row gives the stamps.
  const auto personStamp = [&stamps](std::size_t r, std::int64_t& id) {
    const platform::TSqliteRowSet::RowView row = stamps.Row(r);
    std::int64_t table = 0, db = 0;
    return row.WholeNumber(sTable, table) && table == kPerson && row.WholeNumber(sDb, db) && db == 0 &&
           row.WholeNumber(sRec, id);
  };
  // The least and greatest ids first: the maps below are made as arrays by id at once when the ids are
  // dense, as a family tree's are.
  std::int64_t least = std::numeric_limits<std::int64_t>::max(), most = std::numeric_limits<std::int64_t>::min();
  std::size_t count = 0;
  for (std::size_t r = 0; r < stamps.Rows(); ++r) {
    std::int64_t id = 0;
    if (!personStamp(r, id)) continue;
    least = std::min(least, id);
    most = std::max(most, id);
    ++count;
  }

  // The name values of each person read, by id (the map gives the place in the list), each person
  // placed with its stamps, read from their texts now: the stamp rows go once placed, as their texts
  // would take more memory than the numbers through the person pass.
  TAt5IdMap& nameOf = t.nameOf;
  std::vector<PersonNames>& names = t.names;
  const auto place = [&](std::size_t stamp) {
    names.emplace_back();
    names.back().created = StampOf(stamps, stamp, sCreated);
    names.back().changed = StampOf(stamps, stamp, sChanged);
  };
  // Dense ids: one array by id serves both maps. It holds each id's first stamp row, then, as the
  // persons come in storage order, the place of each person placed (marked), and last the places
  // alone.
  constexpr std::uint32_t kPlaced = 0x80000000u, kAbsent = TAt5IdMap::kNarrowAbsent;
  ReserveLarge(names, std::min(count, persons.Rows()));
  if (count > 0 && least >= 0 && std::uint64_t(most) < TAt5IdMap::DenseLimit(count) && stamps.Rows() < kPlaced &&
      persons.Rows() < kPlaced) {
    std::vector<std::uint32_t> byId;
    ReserveLarge(byId, std::size_t(most) + 1);
    byId.assign(std::size_t(most) + 1, kAbsent);
    for (std::size_t r = 0; r < stamps.Rows(); ++r) {
      std::int64_t id = 0;
      if (personStamp(r, id) && byId[std::size_t(id)] == kAbsent) byId[std::size_t(id)] = std::uint32_t(r);
    }
    for (std::size_t r = 0; r < persons.Rows(); ++r) {
      std::int64_t id = 0;
      if (!persons.WholeNumber(r, pId, id) || id < 0 || id > most) continue;
      std::uint32_t& at = byId[std::size_t(id)];
      if (at == kAbsent || (at & kPlaced)) continue;
      const std::uint32_t stamp = at;
      at = std::uint32_t(names.size()) | kPlaced;
      place(stamp);
    }
    for (std::uint32_t& at : byId) at = at != kAbsent && (at & kPlaced) ? at & ~kPlaced : kAbsent;
    nameOf.Adopt(std::move(byId), names.size());
  } else {
    TAt5IdMap stampOf;
    stampOf.Reserve(count, least, most);
    for (std::size_t r = 0; r < stamps.Rows(); ++r) {
      std::int64_t id = 0;
      if (personStamp(r, id)) stampOf.TryEmplace(id, std::int64_t(r));
    }
    stampOf.Freeze();
    nameOf.Reserve(stampOf.Size(), least, most);
    for (std::size_t r = 0; r < persons.Rows(); ++r) {
      std::int64_t id = 0;
      if (!persons.WholeNumber(r, pId, id)) continue;
      const std::optional<std::int64_t> stamp = stampOf.Find(id);
      if (stamp && nameOf.TryEmplace(id, std::int64_t(names.size()))) place(std::size_t(*stamp));
    }
  }
  nameOf.Freeze();
  t.stamps.Reset(0);
}

void TAt5Reader::ListPersons(Tables& t) const {
  // One person per id, from the first of its rows; ids that compare equal are next to each other in the
  // order.
  const platform::TSqliteRowSet& persons = t.persons;
  std::vector<Start>& starts = t.starts;
  starts.reserve(t.names.size());
  t.personOf.assign(t.names.size(), 0);
  for (std::uint32_t r : t.order) {
    std::int64_t id = 0;
    if (!persons.WholeNumber(r, pId, id)) continue;
    const std::optional<std::int64_t> at = t.nameOf.Find(id);  // only ids with a stamp row
    if (!at) continue;
    if (!starts.empty() && starts.back().id == id) continue;
    starts.push_back({r, id, &t.names[std::size_t(*at)]});
    t.personOf[std::size_t(*at)] = std::int64_t(t.origin + starts.size() - 1);
  }
}

void TAt5Reader::PersonPass(Tables& t, const QString& nameTemplate, const GedProgress& progress,
                            const std::function<void()>& ready) {
  const TAt5IdMap& nameOf = t.nameOf;
  std::vector<PersonNames>& names = t.names;
  // The kept rows serve every lookup of the pass; the column positions are found here, once.
  (void)Cols();
  for (const platform::TSqliteTable* k : {&dm_.FDTable_Values, &dm_.FDTable_ValuesLinks, &dm_.FDTable_Dates})
    if (k->KeptRows() == 0 && k->UsesFileIndex())
      throw platform::ESqliteError(SQLITE_MISUSE, k->TableName + ": the person pass reads kept rows");
  ready();

  // The name values gathered, the value rows split in parts.
  const platform::TSqliteTable& values = dm_.FDTable_Values;
  const int vTable = values.FieldIndex("rec_table"), vField = values.FieldIndex("f_id"),
            vRec = values.FieldIndex("rec_id"), vDb = values.FieldIndex("rec_db_id");
  const int threads = int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxThreads));
  const int scanParts = int(std::clamp<std::size_t>(values.KeptRows() / (16 * kPersonsPerThread), 1, std::size_t(threads)));
  // A person's name value: its place in the list, the slot of its field (-1: another field), its row.
  struct Hit {
    std::uint32_t person;
    std::int32_t slot;
    std::uint32_t row;
  };
  std::vector<std::vector<Hit>> hits(static_cast<std::size_t>(scanParts));
  const std::vector<Start>& starts = t.starts;
  const std::size_t origin = t.origin;
  std::size_t done = 0;
  // A stop keeps the whole persons only.
  struct Trim {
    std::vector<TINDI>& persons;
    std::size_t origin;
    const std::size_t& done;
    ~Trim() {
      if (persons.size() > origin + done) persons.resize(origin + done);
    }
  } trim{model_.aIndi, origin, done};
  RunParts(scanParts, [&](int job) {
    const std::size_t part = std::size_t(job), rows = values.KeptRows();
    std::vector<Hit>& mine = hits[part];
    const int kTable = values.KeptColumn(vTable), kDb = values.KeptColumn(vDb), kRec = values.KeptColumn(vRec),
              kField = values.KeptColumn(vField);
    for (std::size_t r = rows * part / std::size_t(scanParts); r < rows * (part + 1) / std::size_t(scanParts); ++r) {
      const platform::TSqliteRowSet::RowView row = values.KeptRowView(r);
      std::int64_t x = 0, id = 0;
      if (!row.WholeNumber(kTable, x) || x != kPerson || !row.WholeNumber(kDb, x) || x != 0 ||
          !row.WholeNumber(kRec, id))
        continue;
      const std::optional<std::int64_t> at = nameOf.Find(id);
      if (!at) continue;
      std::int64_t field = 0;
      if (!row.WholeNumber(kField, field)) field = values.KeptValue(r, vField).AsInteger();
      const int slot = field == kSurname ? 0 : field == kBirthSurname ? 1 : field == kFirstName ? 2
                       : field == kPatronymic ? 3 : field == kPersonNote ? 4 : -1;
      mine.push_back({std::uint32_t(*at), slot, std::uint32_t(r)});
    }
  });
  // The parts in row order: the last row of each field wins, as in one scan.
  for (const std::vector<Hit>& part : hits)
    for (const Hit& h : part) {
      PersonNames& n = names[h.person];
      ++n.rows;
      if (h.slot >= 0) n.last[h.slot] = h.row;
    }
  GiveBack(hits);
  std::int64_t max = 0;
  for (const Start& s : starts) max += std::max<std::uint32_t>(1, s.names->rows);

  if (progress) progress(0, max);
  std::int64_t pos = 0;
  std::vector<std::vector<std::size_t>> longNotes(static_cast<std::size_t>(threads));
  std::vector<TextCache> caches(static_cast<std::size_t>(threads));
  TINDI* const filled = model_.aIndi.data() + origin;
  const auto fill = [&](std::size_t k, int part) {
    bool longNote = false;
    FillPerson(filled[k], starts[k], std::int64_t(origin + k), t, nameTemplate, longNote, caches[std::size_t(part)]);
    if (longNote) longNotes[std::size_t(part)].push_back(k);
  };
  // Whole texts beside a short text that may be cut, when not kept in memory, are read from the file on
  // this thread, for the persons kept.
  const auto finish = [&](std::size_t upTo) {
    for (std::vector<std::size_t>& list : longNotes) {
      for (std::size_t k : list)
        if (k < upTo) filled[k].NOTE = fDesc5(kPerson, kPersonNote, starts[k].id, 1, 1);
      list.clear();
    }
    for (; done < upTo; ++done) pos += std::max<std::uint32_t>(1, starts[done].names->rows);
  };
  // First a few small rounds, so that a stop soon after the start keeps a few persons: each round is
  // filled and added whole, and the stop flag is tested and progress given between rounds.
  while (done < std::min(starts.size(), kRoundsUpTo)) {
    if (model_.AbortFlag) return;
    const std::size_t round = std::min(starts.size() - done, std::max<std::size_t>(done, std::size_t(kProgressStep)));
    const int parts = int(std::clamp<std::size_t>(round / kRoundPersonsPerThread, 1, std::size_t(threads)));
    const std::size_t first = done;
    RunParts(parts, [&](int part) {
      for (std::size_t k = first + round * std::size_t(part) / std::size_t(parts);
           k < first + round * std::size_t(part + 1) / std::size_t(parts); ++k)
        fill(k, part);
    });
    finish(first + round);
    if (progress) progress(pos, max);
  }
  if (done == starts.size() || model_.AbortFlag) return;
  // Then the rest in blocks that the threads take in order as they come free, while this thread gives
  // progress about every 20 ms and passes a stop on; a stop keeps the blocks finished before the first
  // unfinished one.
  const std::size_t from = done, blocks = (starts.size() - from + kBlock - 1) / kBlock;
  std::atomic<std::size_t> nextBlock{0};
  std::atomic<bool> halt{false};
  const std::unique_ptr<std::atomic<bool>[]> finished(new std::atomic<bool>[blocks]);
  for (std::size_t b = 0; b < blocks; ++b) finished[b] = false;
  std::mutex mu;
  std::condition_variable wake;
  int running = threads;
  RunParts(threads, [&](int part) {
    // Counted out on every way out, a failure too, so that this thread stops waiting.
    struct Leave {
      std::mutex& mu;
      std::condition_variable& wake;
      int& running;
      ~Leave() {
        const std::lock_guard<std::mutex> lock(mu);
        if (--running == 0) wake.notify_all();
      }
    } leave{mu, wake, running};
    for (std::size_t b; !halt.load(std::memory_order_relaxed) && (b = nextBlock.fetch_add(1)) < blocks;) {
      const std::size_t end = std::min(starts.size(), from + (b + 1) * kBlock);
      for (std::size_t k = from + b * kBlock; k < end; ++k) fill(k, part);
      finished[b].store(true, std::memory_order_release);
      if (const At5BlockHook hook = blockHook.load(std::memory_order_acquire)) hook(halt);
    }
  }, [&] {
    std::size_t prefix = 0, shown = from;
    std::int64_t at = pos;
    std::unique_lock<std::mutex> lock(mu);
    while (!wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) {
      lock.unlock();
      while (prefix < blocks && finished[prefix].load(std::memory_order_acquire)) ++prefix;
      for (; shown < std::min(starts.size(), from + prefix * kBlock); ++shown)
        at += std::max<std::uint32_t>(1, starts[shown].names->rows);
      if (progress) progress(at, max);
      if (model_.AbortFlag) halt = true;
      lock.lock();
    }
  });
  std::size_t prefix = 0;
  while (prefix < blocks && finished[prefix].load(std::memory_order_acquire)) ++prefix;
  finish(std::min(starts.size(), from + prefix * kBlock));
  if (progress && !model_.AbortFlag) progress(pos, max);
}

void SetAt5BlockHook(At5BlockHook hook) { blockHook.store(hook, std::memory_order_release); }

void TAt5Reader::FillPerson(TINDI& p, const Start& s, std::int64_t index, const Tables& t,
                            const QString& nameTemplate, bool& longNote, TextCache& cache) const {
  const platform::TSqliteRowSet& persons = t.persons;
  const platform::TSqliteTable& values = dm_.FDTable_Values;
  p._UID = dbvalues::DecimalText(s.id);
  p.INDI = dbvalues::DecimalText(index);
  p.FAMS.clear();
  // Sex as its id text: "1" a man, "2" a woman (an integer cell is that text exactly when it is 1 or 2).
  std::int64_t code = 0;
  if (persons.Kind(s.row, pSex) != platform::TSqliteValue::Kind::Integer || !persons.WholeNumber(s.row, pSex, code)) {
    const QString sex = dbvalues::IdText(persons.Value(s.row, pSex));
    code = sex == u"1" ? 1 : sex == u"2" ? 2 : 0;
  }
  p.SEX = code == 1 ? QStringLiteral("M") : code == 2 ? QStringLiteral("F") : QString();
  p.INSE = s.names->created;
  p.EDIT = s.names->changed;
  const std::int64_t birth = IntegerOf(persons, s.row, pBirth);
  // Every person gets a parsed birth date, as a GEDCOM or ".at4" person without one does.
  p.BIRT_DATE = birth > 0 ? KeptDate(kEvent, birth, &cache) : empty_;
  p.BIRT_DATE.CALEN = dbvalues::DecimalText(birth);
  // No event, no lookups: an event with id 0 must not lend its place to every person without a birth.
  if (birth > 0) {
    p.BIRT_PLAC = KeptPlace(kEvent, kEventPlace, birth, 2, &cache);
    // Notes are free texts that seldom repeat: they are not kept in the cache.
    p.BIRT_NOTE = KeptText(kEvent, kEventNote, birth);
  }
  const std::int64_t death = IntegerOf(persons, s.row, pDeath);
  if (death > 0) {
    p.DEAT = QStringLiteral("+");
    p.DEAT_DATE = KeptDate(kEvent, death, &cache);
    p.DEAT_PLAC = KeptPlace(kEvent, kEventPlace, death, 2, &cache);
    p.DEAT_NOTE = KeptText(kEvent, kEventNote, death);
    p.DEAT_CAUS = KeptText(kEvent, kDeathCause, death, &cache);
  }
  const PersonNames& n = *s.names;
  const auto text = [&](int slot) { return KeptString(values, n.last[slot], cols_.vstr, &cache); };
  if (n.last[0] != kNone) p.SURN = p.SURN1 = text(0);
  if (n.last[1] != kNone) p.SURN0 = text(1);
  if (n.last[2] != kNone) p.FIRS1 = text(2);
  if (n.last[3] != kNone) p.PATR1 = text(3);
  if (n.last[4] != kNone) {
    const std::ptrdiff_t r = Kept(valuesKeys_, values, kPerson, kPersonNote, s.id);
    if (r >= 0) {
      p.NOTE = KeptString(values, std::size_t(r), cols_.vstr);
      if (p.NOTE.size() >= kShortTextLimit) {
        // The whole text is in vblob; an empty vblob leaves the short text rather than losing it.
        if (values.Kept(cols_.vblob)) {
          QString whole = dbvalues::Utf8Bytes(values.KeptValue(std::size_t(r), cols_.vblob).AsBytes());
          if (!whole.isEmpty()) p.NOTE = std::move(whole);
        } else {
          longNote = true;
        }
      }
    }
  }
  p.RESI_PLAC = KeptPlace(kPerson, kResidence, s.id, 2, &cache);
  // Given names and display names repeat from person to person: equal ones share one text.
  if (p.GIVN.isEmpty()) p.GIVN = cache.Joined(0, {p.FIRS1.str(), p.PATR1.str()}, [&p] { return QString(p.FIRS1 + u' ' + p.PATR1); });
  p.FIO1 = cache.Joined(1, {p.SURN1.str(), p.FIRS1.str(), p.PATR1.str(), p.SURN0.str()},
                        [&] { return FormatFullName(p.SURN1, p.FIRS1, p.PATR1, p.SURN0, nameTemplate); });
  p.iPr = -1;
  p.iPot = -1;
}

QString TAt5Reader::KeptText(int iTable, int iField, std::int64_t iRec, TextCache* cache) const {
  const platform::TSqliteTable& t = dm_.FDTable_Values;
  const std::ptrdiff_t r = Kept(valuesKeys_, t, iTable, iField, iRec);
  return r < 0 ? QString() : KeptString(t, std::size_t(r), cols_.vstr, cache);
}

QString TAt5Reader::KeptPlace(int iTable, int iField, std::int64_t iRec, int iType, TextCache* cache) const {
  const platform::TSqliteTable& links = dm_.FDTable_ValuesLinks;
  const std::ptrdiff_t r = Kept(linksKeys_, links, iTable, iField, iRec);
  if (r < 0) return QString();
  std::int64_t place = 0;
  switch (links.KeptKind(std::size_t(r), cols_.vlink)) {
    case platform::TSqliteValue::Kind::Null:
      return QString();
    case platform::TSqliteValue::Kind::Integer:
      links.KeptWhole(std::size_t(r), cols_.vlink, place);
      break;
    default:
      place = links.KeptValue(std::size_t(r), cols_.vlink).AsInteger();
  }
  return KeptText(kPlace, iType == 1 ? kPlaceShort : kPlaceFull, place, cache);
}

TDATES TAt5Reader::KeptDate(int iTable, std::int64_t iRec, TextCache* cache) const {
  const platform::TSqliteTable& t = dm_.FDTable_Dates;
  const std::ptrdiff_t r =
      datesKeys_.Covers(t, iTable, 0, iRec) ? datesKeys_.Find(iTable, 0, iRec) : t.FindKeptRow({iTable, iRec});
  if (r < 0) return empty_;
  const platform::TSqliteRowSet::RowView row = t.KeptRowView(std::size_t(r));
  // A date is made of these cells and nothing else: equal cells make an equal date.
  DateCell cells[kDateCells];
  for (int k = 0; k < kDateCells; ++k) cells[k] = DateCell::Kept(t, row, std::size_t(r), cols_.date[k]);
  if (!cache) return dbvalues::StoredDate(StoredOf(cells));
  TextCache::DateKey key;
  for (int k = 0; k < kDateCells; ++k) {
    key.number[k] = cells[k].number;
    key.null |= std::uint32_t(cells[k].null) << k;
    key.flag |= std::uint32_t(cells[k].flag) << k;
  }
  const auto make = [&] { return dbvalues::StoredDate(StoredOf(cells), &cache->DateTexts()); };
  // A date without its day (a year, a month, a qualified year) recurs across a tree; one with its day
  // seldom does, and keeping it would cost more than it saves.
  return cells[0].null ? cache->Date(key, make) : make();
}

std::int64_t TAt5Reader::PersonById(const Tables& t, std::int64_t id) {
  const std::optional<std::int64_t> at = t.nameOf.Find(id);
  return at ? t.personOf[std::size_t(*at)] : 0;
}

std::int64_t TAt5Reader::PersonByUid(const Tables& t, const QString& id) {
  if (id.isEmpty()) return 0;
  bool ok = false;
  const qint64 n = id.toLongLong(&ok);
  if (!ok || QString::number(n) != id) return 0;
  return PersonById(t, n);
}

TAt5RoleRows::TAt5RoleRows(const platform::TSqliteRowSet& roles) : roles_(roles) {
  consts_.Reset(3);
  consts_.Append(platform::TSqliteValue());
  consts_.Append(platform::TSqliteValue::Integer(0));
  consts_.Append(platform::TSqliteValue::Integer(1));
}

TAt5RoleRows::Ref TAt5RoleRows::Cell(const Row& r, int col) const {
  const Ref null{&consts_, 0, 0};
  switch (col) {
    case 0:
    case 1:
    case 2: {
      const std::uint32_t who = r.couple ? r.a : r.b;
      if (who == kNone) return null;
      return {&roles_, who, col == 0 ? rPerson : col == 1 ? rRole : rOrder};
    }
    case 3:
    case 4:
    case 5: {
      const std::uint32_t who = r.couple ? r.b : r.c;
      if (who == kNone) return null;
      return {&roles_, who, col == 3 ? rPerson : col == 4 ? rRole : rOrder};
    }
    case 6:
      return {&roles_, r.a, r.couple ? rEvent : rPerson};
    default:
      return {&consts_, 0, r.couple ? 1 : 2};
  }
}

int TAt5RoleRows::Compare(const Row& x, const Row& y, int col) const {
  const Ref a = Cell(x, col), b = Cell(y, col);
  return platform::TSqliteRowSet::Compare(*a.set, a.row, a.col, *b.set, b.row, b.col);
}

std::ptrdiff_t TAt5RoleRows::PersonRow(std::size_t row, int col) const {
  const Ref a = Cell(rows_[row], col);
  return a.set == &roles_ && a.col == rPerson ? std::ptrdiff_t(a.row) : -1;
}

platform::TSqliteValue TAt5RoleRows::Value(std::size_t row, int col) const {
  const Ref a = Cell(rows_[row], col);
  return a.set->Value(a.row, a.col);
}

// The rows of a family tree's role table: every cell of the rows that take part (their role one of the
// query's) an integer that four bytes hold above their least, or NULL; their joinable events of one
// e_db_id and er_db_id; and the query's eight columns of a row, each counted from its least value (NULL
// as 0), in at most 96 bits. Then the cells are read from the row set in place (no flat copy of the
// role rows; only the joinable rows' event ids and roles are kept), the rows of an event are brought
// together by one count per event id (by a sort when the ids lie far apart; not moved at all when the
// rows of each event come together already), and each query row sorts by one 128-bit key: its columns in sort
// order, then its place among the rows made. As every row is placed by its key alone, the order in
// which the events and their rows are met does not matter. Keys of equal columns are equal rows (their
// cells are equal integers or NULLs), so one of them stays, whichever. The same rows in the same order
// as the general way below.
std::optional<bool> TAt5RoleRows::MakePacked(std::uint64_t bound, const std::atomic<bool>* cancel) {
  using Kind = platform::TSqliteValue::Kind;
  using Key = unsigned __int128;
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  const platform::TSqliteRowSet& roles = roles_;
  const std::size_t n = roles.Rows();
  // The least and greatest of the values a column takes (none: least > most).
  struct Span {
    std::int64_t least = std::numeric_limits<std::int64_t>::max(), most = std::numeric_limits<std::int64_t>::min();
    void Add(std::int64_t v) {
      least = std::min(least, v);
      most = std::max(most, v);
    }
    // The bits of a value counted from the least, NULL as 0.
    int Bits() const { return least > most ? 0 : std::bit_width(std::uint64_t(most - least) + 1); }
    std::uint64_t Code(bool null, std::int64_t v) const { return null ? 0 : std::uint64_t(v - least) + 1; }
  };
  Span person, order, event, shown;  // shown: column 6, a child's p_id or a couple's e_id
  // The joinable rows in row order (each its row times 8 plus its role's place in kRoles) with their
  // event ids, and the children that cannot be joined; whether the joinable ones come by event already.
  static constexpr std::int64_t kRoles[] = {1, 2, 3, 5, 6, 40, 41};
  enum { kChild, kFather, kMother, kHusband, kWife, kFirst, kSecond };
  if (n >= std::size_t(1) << 29) return std::nullopt;
  std::vector<std::uint32_t> byEvent, lone;
  std::vector<std::int32_t> events;
  ReserveLarge(byEvent, n);
  ReserveLarge(events, n);
  bool inOrder = true, dbSeen = false;
  std::int64_t eventDb = 0, roleDb = 0, lastEvent = std::numeric_limits<std::int64_t>::min();
  for (std::size_t r = 0; r < n; ++r) {
    const platform::TSqliteRowSet::RowView row = roles.Row(r);
    std::int64_t role = 0;
    if (!row.WholeNumber(rRole, role)) continue;
    const std::int64_t* const known = std::find(std::begin(kRoles), std::end(kRoles), role);
    if (known == std::end(kRoles)) continue;
    if (row.Kind(rRole) != Kind::Integer) return std::nullopt;
    std::int64_t v[6] = {};
    bool null[6] = {};
    v[rRole] = role;
    for (int c = 0; c < 6; ++c) {
      if (c == rRole) continue;
      const Kind kind = row.Kind(c);
      null[c] = kind == Kind::Null;
      if (null[c]) continue;
      if (kind != Kind::Integer || !row.WholeNumber(c, v[c]) || v[c] <= std::numeric_limits<std::int32_t>::min() ||
          v[c] > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    }
    if (!null[rPerson]) person.Add(v[rPerson]);
    if (!null[rOrder]) order.Add(v[rOrder]);
    if (!null[rEvent] && !null[rEventDb] && !null[rRoleDb]) {
      if (!dbSeen) {
        eventDb = v[rEventDb];
        roleDb = v[rRoleDb];
        dbSeen = true;
      } else if (v[rEventDb] != eventDb || v[rRoleDb] != roleDb) {
        return std::nullopt;
      }
      event.Add(v[rEvent]);
      inOrder = inOrder && v[rEvent] >= lastEvent;
      lastEvent = v[rEvent];
      byEvent.push_back(std::uint32_t(r) << 3 | std::uint32_t(known - std::begin(kRoles)));
      events.push_back(std::int32_t(v[rEvent]));
    } else if (role == 1) {
      lone.push_back(std::uint32_t(r));
    }
  }
  for (const Span& s : {person, event}) {
    if (s.least > s.most) continue;
    shown.Add(s.least);
    shown.Add(s.most);
  }
  const int personBits = person.Bits(), orderBits = order.Bits(), shownBits = shown.Bits();
  if (2 * personBits + 2 * orderBits + 2 + 2 + shownBits + 1 > 96) return std::nullopt;
  const std::uint64_t width = inOrder ? 0 : std::uint64_t(event.most - event.least) + 1;
  const bool near = width <= 16 * std::uint64_t(byEvent.size()) + 1024;
  // The rows of an event are written together, as a rule, when not by event id: then they need not
  // move, which one bit per event id tells (an event met again after another is not together).
  bool together = inOrder;
  if (!together && near) {
    std::vector<std::uint64_t> seen(std::size_t((width + 63) / 64), 0);
    together = true;
    for (std::size_t k = 0; k < events.size() && together; ++k) {
      if (k > 0 && events[k] == events[k - 1]) continue;
      const std::size_t e = std::size_t(events[k] - event.least);
      together = !(seen[e / 64] >> (e % 64) & 1);
      seen[e / 64] |= std::uint64_t(1) << (e % 64);
    }
  }
  if (!together) {
    // By event id, then row; the event ids follow.
    if (near) {
      std::vector<std::uint32_t> start(std::size_t(width) + 1, 0);  // by event: its first place in the order
      for (const std::int32_t e : events) ++start[std::size_t(e - event.least) + 1];
      for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
      std::vector<std::uint32_t> ordered;
      ReserveLarge(ordered, byEvent.size());
      ordered.resize(byEvent.size());
      for (std::size_t k = 0; k < byEvent.size(); ++k) ordered[start[std::size_t(events[k] - event.least)]++] = byEvent[k];
      byEvent.swap(ordered);
      // Each event's places now end where the next one's begin.
      std::size_t at = 0;
      for (std::size_t e = 0; e < width; ++e)
        for (; at < start[e]; ++at) events[at] = std::int32_t(event.least + std::int64_t(e));
    } else {
      std::vector<std::uint64_t> keyed;
      ReserveLarge(keyed, byEvent.size());
      for (std::size_t k = 0; k < byEvent.size(); ++k)
        keyed.push_back(std::uint64_t(events[k] - event.least) << 32 | byEvent[k]);
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t k = 0; k < keyed.size(); ++k) {
        byEvent[k] = std::uint32_t(keyed[k]);
        events[k] = std::int32_t(event.least + std::int64_t(keyed[k] >> 32));
      }
    }
  }
  if (cancelled()) return false;

  // A role row as a column of the query shows it: its row, and its p_id and e_ord as codes.
  struct Member {
    std::uint32_t row;
    std::uint64_t person, order, shown;  // shown: its p_id as column 6 shows a child's
  };
  const auto member = [&](std::uint32_t r) {
    const platform::TSqliteRowSet::RowView row = roles.Row(r);
    std::int64_t p = 0, o = 0;
    const bool noPerson = !row.WholeNumber(rPerson, p), noOrder = !row.WholeNumber(rOrder, o);
    return Member{r, person.Code(noPerson, p), order.Code(noOrder, o), shown.Code(noPerson, p)};
  };
  // A row's key: its columns in sort order (father's p_id, mother's p_id, father's e_ord, father's
  // er_id, mother's er_id, mother's e_ord, column 6, column 7), then its place. A father's er_id is
  // NULL, 2, 5 or 40 (codes 0 to 3), a mother's NULL, 3, 6 or 41.
  std::vector<Key> keys;
  ReserveLarge(keys, byEvent.size() + lone.size());
  ReserveLarge(rows_, byEvent.size() + lone.size());
  const auto add = [&](const Member* father, const Member* mother, int roleCode, std::uint64_t shownCode, bool child,
                       const Row& row) {
    Key k = 0;
    const auto put = [&k](std::uint64_t v, int bits) { k = k << bits | v; };
    put(father ? father->person : 0, personBits);
    put(mother ? mother->person : 0, personBits);
    put(father ? father->order : 0, orderBits);
    put(father ? std::uint64_t(roleCode) : 0, 2);
    put(mother ? std::uint64_t(roleCode) : 0, 2);
    put(mother ? mother->order : 0, orderBits);
    put(shownCode, shownBits);
    put(child ? 1 : 0, 1);
    put(rows_.size(), 32);
    keys.push_back(k);
    rows_.push_back(row);
  };
  std::vector<Member> lists[std::size(kRoles)];  // the rows of one event by role
  const std::vector<Member> &child = lists[kChild], &father = lists[kFather], &mother = lists[kMother],
                            &husband = lists[kHusband], &wife = lists[kWife], &first = lists[kFirst],
                            &second = lists[kSecond];
  for (std::size_t i = 0, groups = 0; i < byEvent.size(); ++groups) {
    if (groups % 4096 == 0 && cancelled()) return rows_.clear(), false;
    for (std::vector<Member>& list : lists) list.clear();
    const std::int32_t e = events[i];
    std::size_t j = i;
    for (; j < byEvent.size() && events[j] == e; ++j) lists[byEvent[j] & 7].push_back(member(byEvent[j] >> 3));
    i = j;
    if (rows_.size() + EventRows(child.size(), father.size(), mother.size(), husband.size(), wife.size(),
                                 first.size(), second.size()) > bound)
      return rows_.clear(), false;
    const std::size_t fathers = std::max<std::size_t>(1, father.size());
    const std::size_t mothers = std::max<std::size_t>(1, mother.size());
    const std::uint64_t eventCode = shown.Code(false, e);
    for (const Member& c : child) {
      for (std::size_t f = 0; f < fathers; ++f)
        for (std::size_t m = 0; m < mothers; ++m) {
          const Member* fm = father.empty() ? nullptr : &father[f];
          const Member* mm = mother.empty() ? nullptr : &mother[m];
          add(fm, mm, 1, c.shown, true, {c.row, fm ? fm->row : kNone, mm ? mm->row : kNone, false});
        }
    }
    for (const Member& h : husband)
      for (const Member& w : wife) add(&h, &w, 2, eventCode, false, {h.row, w.row, kNone, true});
    for (const Member& h : first)
      for (const Member& w : second) add(&h, &w, 3, eventCode, false, {h.row, w.row, kNone, true});
  }
  GiveBack(byEvent);
  GiveBack(events);
  if (rows_.size() + lone.size() > bound) return rows_.clear(), false;
  for (const std::uint32_t r : lone) {
    add(nullptr, nullptr, 0, member(r).shown, true, {r, kNone, kNone, false});
  }
  GiveBack(lone);

  if (cancelled()) return rows_.clear(), false;
  std::sort(keys.begin(), keys.end());
  // The rows to the order of their keys, in place: the place of the row that goes to place j is the low
  // 32 bits of key j, set to j once it is there.
  const auto from = [&keys](std::size_t j) { return std::size_t(std::uint32_t(keys[j])); };
  const auto mark = [&keys](std::size_t j) { keys[j] = keys[j] >> 32 << 32 | Key(j); };
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (from(i) == i) continue;
    const Row held = rows_[i];
    for (std::size_t j = i;;) {
      const std::size_t k = from(j);
      mark(j);
      if (k == i) {
        rows_[j] = held;
        break;
      }
      rows_[j] = rows_[k];
      j = k;
    }
  }
  // Without repeated rows.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < rows_.size(); ++k)
    if (k == 0 || keys[k] >> 32 != keys[k - 1] >> 32) rows_[kept++] = rows_[k];
  rows_.resize(kept);
  return true;
}

bool TAt5RoleRows::Make(std::uint64_t bound, const std::atomic<bool>* cancel) {
  rows_.clear();
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  const platform::TSqliteRowSet& roles = roles_;
  if (roles.Rows() >= kNone) return false;
  if (const std::optional<bool> made = MakePacked(bound, cancel)) return *made;
  // The role rows of one event (same e_id, e_db_id and er_db_id, none of them NULL) meet as the query
  // joins them: child rows (a child with every father and every mother of its event, or with none) and
  // couple rows (every husband with every wife, every role 40 with every 41). A child whose event
  // cannot be joined (a NULL among those three) still gives its row, with neither father nor mother.
  constexpr std::uint32_t kLone = 0x80000000u;
  std::vector<std::uint32_t> byEvent;
  ReserveLarge(byEvent, roles.Rows());
  for (std::size_t r = 0; r < roles.Rows(); ++r) {
    std::int64_t role = 0;
    if (!roles.WholeNumber(r, rRole, role)) continue;
    if (role != 1 && role != 2 && role != 3 && role != 5 && role != 6 && role != 40 && role != 41) continue;
    const bool joinable = roles.Kind(r, rEvent) != platform::TSqliteValue::Kind::Null &&
                          roles.Kind(r, rEventDb) != platform::TSqliteValue::Kind::Null &&
                          roles.Kind(r, rRoleDb) != platform::TSqliteValue::Kind::Null;
    if (joinable)
      byEvent.push_back(std::uint32_t(r));
    else if (role == 1)
      byEvent.push_back(std::uint32_t(r) | kLone);
  }
  // When every cell of the role rows is an integer or NULL, as in any family tree, and none holds the
  // least integer (which then stands for NULL), the sorts below compare them from a flat copy of one
  // integer each, in the same order; the general comparison (any storage class) orders them alike. The
  // copy takes four bytes a cell while every integer fits in them above their least (as ids, roles and
  // orders of a family tree do), else eight.
  constexpr int kRoleColumns = 6;
  constexpr std::int32_t kNullNarrow = std::numeric_limits<std::int32_t>::min();
  std::vector<std::int32_t> narrowKeys;
  std::vector<std::int64_t> keys;
  enum Copied { kCopied, kNotFlat, kTooWide };
  const auto copy = [&](auto& into, auto null) {
    using K = decltype(null);
    ReserveLarge(into, roles.Rows() * kRoleColumns);
    for (std::size_t r = 0; r < roles.Rows(); ++r) {
      const platform::TSqliteRowSet::RowView row = roles.Row(r);
      for (int c = 0; c < kRoleColumns; ++c) {
        const platform::TSqliteValue::Kind kind = row.Kind(c);
        std::int64_t v = 0;
        if (kind == platform::TSqliteValue::Kind::Null) {
          into.push_back(null);
          continue;
        }
        if (kind != platform::TSqliteValue::Kind::Integer || !row.WholeNumber(c, v) || v == kNullKey) return kNotFlat;
        // Never for the wide copy: every integer but the least fits it.
        if (v <= std::numeric_limits<K>::min() || v > std::numeric_limits<K>::max()) return kTooWide;
        into.push_back(K(v));
      }
    }
    return kCopied;
  };
  Copied copied = copy(narrowKeys, kNullNarrow);
  const bool narrow = copied == kCopied;
  if (!narrow) GiveBack(narrowKeys);
  if (copied == kTooWide) copied = copy(keys, kNullKey);
  const bool flat = copied == kCopied;
  if (!flat) GiveBack(keys);
  const auto key = [&](std::uint32_t r, int c) -> std::int64_t {
    const std::size_t at = std::size_t(r) * kRoleColumns + std::size_t(c);
    if (!narrow) return keys[at];
    const std::int32_t k = narrowKeys[at];
    return k == kNullNarrow ? kNullKey : k;
  };
  const auto num = [&key](std::uint32_t r, int c) {
    const std::int64_t k = key(r, c);
    return Num{k == kNullKey, k};
  };
  const auto compareEvent = [&](std::uint32_t a, std::uint32_t b) {
    for (int c : {rEvent, rEventDb, rRoleDb}) {
      const int d = flat ? Num::Compare(num(a, c), num(b, c)) : platform::TSqliteRowSet::Compare(roles, a, c, roles, b, c);
      if (d != 0) return d;
    }
    return 0;
  };
  // The rows of one event in one database (as in any family tree: e_db_id and er_db_id alike in every
  // joinable row) with event ids below a bound set by the rows: ordered by event id and row through one
  // count per id, without a sort or a key per row; the same order as the sort below.
  const auto byCount = [&](std::vector<std::uint32_t>::iterator lone) {
    const std::size_t n = std::size_t(lone - byEvent.begin());
    if (n == 0) return true;
    const std::uint64_t limit = 16 * std::uint64_t(n) + 1024;
    const std::int64_t eventDb = key(byEvent[0], rEventDb), roleDb = key(byEvent[0], rRoleDb);
    std::uint64_t end = 0;
    for (auto it = byEvent.begin(); it != lone; ++it) {
      const std::int64_t e = key(*it, rEvent);
      if (key(*it, rEventDb) != eventDb || key(*it, rRoleDb) != roleDb || e < 0 || std::uint64_t(e) >= limit)
        return false;
      end = std::max(end, std::uint64_t(e) + 1);
    }
    std::vector<std::uint32_t> start(std::size_t(end) + 1, 0);  // by event id: its first place in the order
    for (auto it = byEvent.begin(); it != lone; ++it) ++start[std::size_t(key(*it, rEvent)) + 1];
    for (std::size_t e = 1; e < start.size(); ++e) start[e] += start[e - 1];
    std::vector<std::uint32_t> ordered(n);
    for (auto it = byEvent.begin(); it != lone; ++it) ordered[start[std::size_t(key(*it, rEvent))]++] = *it;
    std::copy(ordered.begin(), ordered.end(), byEvent.begin());
    return true;
  };
  if (flat) {
    // Joinable rows by event, then row; the rows that cannot be joined after them, in row order.
    const auto lone = std::stable_partition(byEvent.begin(), byEvent.end(), [](std::uint32_t r) { return !(r & kLone); });
    if (!byCount(lone)) {
      std::vector<std::pair<std::array<std::int64_t, 4>, std::uint32_t>> keyed;
      ReserveLarge(keyed, std::size_t(lone - byEvent.begin()));
      for (auto it = byEvent.begin(); it != lone; ++it)
        keyed.push_back({{key(*it, rEvent), key(*it, rEventDb), key(*it, rRoleDb), std::int64_t(*it)}, *it});
      std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t k = 0; k < keyed.size(); ++k) byEvent[k] = keyed[k].second;
    }
  } else {
    std::sort(byEvent.begin(), byEvent.end(), [&](std::uint32_t a, std::uint32_t b) {
      const bool loneA = a & kLone, loneB = b & kLone;
      if (loneA != loneB) return loneB;
      if (loneA) return a < b;
      const int d = compareEvent(a, b);
      return d != 0 ? d < 0 : a < b;
    });
  }

  if (cancelled()) return false;
  std::vector<std::uint32_t> child, father, mother, husband, wife, first, second;
  // A family tree gives fewer rows than role rows (a child row stands for three, a couple row for two):
  // room for that many, untouched until used, grows only for events of many parents.
  ReserveLarge(rows_, byEvent.size());
  for (std::size_t i = 0, groups = 0; i < byEvent.size(); ++groups) {
    if (groups % 4096 == 0 && cancelled()) return rows_.clear(), false;
    if (byEvent[i] & kLone) {
      if (rows_.size() + 1 > bound) return rows_.clear(), false;
      rows_.push_back({byEvent[i] & ~kLone, kNone, kNone, false});
      ++i;
      continue;
    }
    for (auto* v : {&child, &father, &mother, &husband, &wife, &first, &second}) v->clear();
    std::size_t j = i;
    for (; j < byEvent.size() && !(byEvent[j] & kLone) && compareEvent(byEvent[i], byEvent[j]) == 0; ++j) {
      std::int64_t role = 0;
      roles.WholeNumber(byEvent[j], rRole, role);
      auto& list = role == 1 ? child : role == 2 ? father : role == 3 ? mother : role == 5 ? husband
                   : role == 6 ? wife : role == 40 ? first : second;
      list.push_back(byEvent[j]);
    }
    i = j;
    if (rows_.size() + EventRows(child.size(), father.size(), mother.size(), husband.size(), wife.size(),
                                 first.size(), second.size()) > bound)
      return rows_.clear(), false;
    const std::size_t fathers = std::max<std::size_t>(1, father.size());
    const std::size_t mothers = std::max<std::size_t>(1, mother.size());
    for (std::uint32_t c : child)
      for (std::size_t f = 0; f < fathers; ++f)
        for (std::size_t m = 0; m < mothers; ++m)
          rows_.push_back({c, father.empty() ? kNone : father[f], mother.empty() ? kNone : mother[m], false});
    for (std::uint32_t h : husband)
      for (std::uint32_t w : wife) rows_.push_back({h, w, kNone, true});
    for (std::uint32_t h : first)
      for (std::uint32_t w : second) rows_.push_back({h, w, kNone, true});
  }

  // Ordered by father, mother and the father's order, then by the other columns in their order (the
  // query's UNION orders by every column), without repeated rows.
  if (cancelled()) return rows_.clear(), false;
  static constexpr int kOrder[8] = {0, 3, 2, 1, 4, 5, 6, 7};
  // The value of a column of a query row, from the flat copy (as Cell gives it from the row sets).
  const auto cell = [&num](const Row& r, int col) -> Num {
    switch (col) {
      case 0:
      case 1:
      case 2: {
        const std::uint32_t who = r.couple ? r.a : r.b;
        return who == kNone ? Num{true, 0} : num(who, col == 0 ? rPerson : col == 1 ? rRole : rOrder);
      }
      case 3:
      case 4:
      case 5: {
        const std::uint32_t who = r.couple ? r.b : r.c;
        return who == kNone ? Num{true, 0} : num(who, col == 3 ? rPerson : col == 4 ? rRole : rOrder);
      }
      case 6:
        return num(r.a, r.couple ? rEvent : rPerson);
      default:
        return Num{false, r.couple ? 0 : 1};
    }
  };
  // Each row with its columns as flat keys in sort order: the sort compares arrays of integers, of four
  // bytes each when the flat copy has them (NULL as their least, below every other).
  const auto sortFlat = [&](auto null) {
    using K = decltype(null);
    std::vector<std::pair<std::array<K, 8>, Row>> keyed;
    keyed.reserve(rows_.size());
    for (const Row& r : rows_) {
      std::array<K, 8> k;
      for (std::size_t i = 0; i < k.size(); ++i) {
        const Num n = cell(r, kOrder[i]);
        k[i] = n.null ? null : K(n.v);
      }
      keyed.emplace_back(k, r);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                keyed.end());
    rows_.clear();
    for (const auto& k : keyed) rows_.push_back(k.second);
  };
  if (narrow) {
    sortFlat(kNullNarrow);
    return true;
  }
  if (flat) {
    sortFlat(kNullKey);
    return true;
  }
  const auto compare = [&](const Row& x, const Row& y, int col) { return Compare(x, y, col); };
  std::sort(rows_.begin(), rows_.end(), [&](const Row& x, const Row& y) {
    for (int col : kOrder) {
      const int d = compare(x, y, col);
      if (d != 0) return d < 0;
    }
    return false;
  });
  rows_.erase(std::unique(rows_.begin(), rows_.end(),
                          [&](const Row& x, const Row& y) {
                            for (int col : kOrder)
                              if (compare(x, y, col) != 0) return false;
                            return true;
                          }),
              rows_.end());
  return true;
}

bool TAt5Reader::FamilyPass(const Tables& t, const TAt5RoleRows& rows, std::size_t origin, Links& links,
                            const std::atomic<bool>& cancel, const std::function<bool()>& tablesReady) {
  // Arrays by person and by role row are sized once, in large pages where the system gives them.
  ReserveLarge(links.famc, std::size_t(personsEnd_));
  links.famc.assign(std::size_t(personsEnd_), 0);
  ReserveLarge(links.fams, std::size_t(personsEnd_));
  links.fams.assign(std::size_t(personsEnd_), {});
  // Each role row's person id and the person it names, made once: a row of the query shows the same
  // father and mother as the rows of their other children. An integer id is kept as the number, whose
  // text (its decimal digits) is canonical and holds no blank, so that neither its text nor a key is
  // made for it; other ids are kept as their texts.
  const platform::TSqliteRowSet& roles = t.roles;
  const std::size_t roleRows = roles.Rows();
  std::vector<std::int64_t> number, person;
  ResizeLarge(number, roleRows);
  ResizeLarge(person, roleRows);
  std::vector<char> isNumber;
  ResizeLarge(isNumber, roleRows);
  std::vector<QString> idText;  // made only when some id is not an integer
  std::atomic<bool> anyText{false};
  const int idParts = int(std::clamp<std::size_t>(roleRows / (8 * kPersonsPerThread), 1, kMaxThreads));
  const auto eachPart = [&](const auto& body) {
    RunParts(idParts, [&](int part) {
      for (std::size_t r = roleRows * std::size_t(part) / std::size_t(idParts);
           r < roleRows * std::size_t(part + 1) / std::size_t(idParts); ++r)
        body(r);
    });
  };
  eachPart([&](std::size_t r) {
    std::int64_t id = 0;
    if (roles.Kind(r, rPerson) == platform::TSqliteValue::Kind::Integer && roles.WholeNumber(r, rPerson, id)) {
      // Its person is found by the number itself.
      isNumber[r] = 1;
      number[r] = id;
      person[r] = PersonById(t, id);
    } else {
      anyText.store(true, std::memory_order_relaxed);
    }
  });
  if (anyText.load()) {
    idText.resize(roleRows);
    eachPart([&](std::size_t r) {
      if (isNumber[r]) return;
      idText[r] = dbvalues::IdText(roles.Value(r, rPerson));
      person[r] = PersonByUid(t, idText[r]);
    });
  }
  // A column's role row (-1: NULL), its text, and whether that is empty.
  const auto textOf = [&](std::ptrdiff_t r) {
    if (r < 0) return QString();
    return isNumber[std::size_t(r)] ? dbvalues::DecimalText(number[std::size_t(r)]) : idText[std::size_t(r)];
  };
  const auto empty = [&](std::ptrdiff_t r) { return r < 0 || (!isNumber[std::size_t(r)] && idText[std::size_t(r)].isEmpty()); };
  const auto plain = [&](std::ptrdiff_t r) { return r < 0 || isNumber[std::size_t(r)]; };
  // A family per key "father mother" (texts that hold blanks may make one key of two pairs).
  const auto keyText = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    if (a >= 0 && b >= 0 && isNumber[std::size_t(a)] && isNumber[std::size_t(b)])
      return dbvalues::DecimalText(number[std::size_t(a)], number[std::size_t(b)]);  // the common key, at once
    return textOf(a) + u' ' + textOf(b);
  };
  // Keys of numbers (or NULL) alone are equal exactly when their numbers are: no text holds a blank.
  const auto sameKey = [&](std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t pa, std::ptrdiff_t pb) {
    if (plain(a) && plain(b) && plain(pa) && plain(pb)) {
      const auto same = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        return (x < 0) == (y < 0) && (x < 0 || number[std::size_t(x)] == number[std::size_t(y)]);
      };
      return same(a, pa) && same(b, pb);
    }
    return keyText(a, b) == keyText(pa, pb);
  };
  const auto who = [&](std::size_t row, int col) {
    const std::ptrdiff_t r = rows.PersonRow(row, col);
    return r < 0 ? std::int64_t(0) : person[std::size_t(r)];
  };
  // The families' first rows are found in one pass (a family per key, see sameKey); the families are
  // then made at once and filled on several threads, each thread its own families. The links of their
  // persons are noted by each thread in row order and given to the persons after, in that order, so the
  // last child row of a person sets its FAMC and FAMS keep the order of the rows.
  std::vector<std::uint32_t> firstRow;
  {
    std::ptrdiff_t previousFather = -1, previousMother = -1;
    for (std::size_t row = 0; row < rows.Size(); ++row) {
      if (row % 4096 == 0 && cancel.load(std::memory_order_relaxed)) return false;
      const std::ptrdiff_t father = rows.PersonRow(row, 0), mother = rows.PersonRow(row, 3);
      if (empty(father) && empty(mother)) continue;  // neither father nor mother: no family
      if (firstRow.empty() || !sameKey(father, mother, previousFather, previousMother)) {
        firstRow.push_back(std::uint32_t(row));
        previousFather = father;
        previousMother = mother;
      }
    }
  }
  const std::size_t count = firstRow.size();
  firstRow.push_back(std::uint32_t(rows.Size()));
  MakeRoom(links.families, origin + count);
  // The event of each family's last couple row (0: none); its date, place and note are looked up for all
  // families at once, on several threads, after the rows.
  std::vector<std::int64_t> marriage;
  ResizeLarge(marriage, origin + count);
  std::vector<char> married;
  ResizeLarge(married, origin + count);
  struct Link {
    std::int64_t person, family;
    bool child;
  };
  const int familyParts = int(std::clamp<std::size_t>(count / kPersonsPerThread, 1, kMaxThreads));
  std::vector<std::vector<Link>> noted(static_cast<std::size_t>(familyParts));
  TFAM* const all = links.families.data();
  std::atomic<bool> stopped{false};
  RunParts(familyParts, [&](int part) {
    std::vector<Link>& note = noted[std::size_t(part)];
    // A row notes at most three links: room for all at once (what is not written is never touched), so
    // that the list is not copied as it grows.
    note.reserve(3 * std::size_t(firstRow[count * std::size_t(part + 1) / std::size_t(familyParts)] -
                                 firstRow[count * std::size_t(part) / std::size_t(familyParts)]));
    for (std::size_t k = count * std::size_t(part) / std::size_t(familyParts);
         k < count * std::size_t(part + 1) / std::size_t(familyParts); ++k) {
      if (k % 1024 == 0 && cancel.load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      const std::int64_t f = std::int64_t(origin + k);
      TFAM& fam = all[origin + k];
      for (std::size_t row = firstRow[k]; row < firstRow[k + 1]; ++row) {
        const std::ptrdiff_t father = rows.PersonRow(row, 0), mother = rows.PersonRow(row, 3);
        if (empty(father) && empty(mother)) continue;
        if (row == firstRow[k]) fam.FAM = keyText(father, mother);
        if (!rows.Couple(row)) {
          // A child row. The persons of the row, looked up through the id map, are taken in index order
          // with the rules of a scan over all persons: a person is the child, else the father while
          // there is none, else the mother while there is none; the scan ends once all three are known.
          // A person's _UID is the id text that finds it, and no two persons share one: a person holds
          // the text of a column exactly when that column's text finds it, so persons are told by index,
          // without touching their texts.
          const std::int64_t child = who(row, 6), husband = who(row, 0), wife = who(row, 3);
          int found = (fam.HUSB != 0 || empty(father) ? 1 : 0) + (fam.WIFE != 0 || empty(mother) ? 1 : 0);
          std::int64_t who3[3] = {child, husband, wife};
          std::sort(std::begin(who3), std::end(who3));
          std::int64_t last = 0;
          for (std::int64_t i : who3) {
            if (found >= 3) break;
            if (i == 0 || i == last) continue;
            last = i;
            if (i == child) {
              fam.CHIL.push_back(i);
              note.push_back({i, f, true});
              ++found;
            } else if (i == husband && fam.HUSB == 0) {
              fam.HUSB = i;
              note.push_back({i, f, false});
              ++found;
            } else if (i == wife && fam.WIFE == 0) {
              fam.WIFE = i;
              note.push_back({i, f, false});
              ++found;
            }
          }
        } else {
          // A couple row: husband in column 1, wife in column 4, the event in column 7.
          fam.MARR = QStringLiteral("x");
          const platform::TSqliteValue eventValue = rows.Value(row, 6);
          if (!dbvalues::IdText(eventValue).isEmpty()) {
            const std::int64_t event = eventValue.AsInteger();
            marriage[std::size_t(f)] = event;
            married[std::size_t(f)] = 1;
            if (fam.HUSB == 0) {
              const std::int64_t husband = who(row, 0), wife = who(row, 3);
              std::int64_t who2[2] = {husband, wife};
              std::sort(std::begin(who2), std::end(who2));
              std::int64_t last = 0;
              for (std::int64_t i : who2) {
                if (i == 0 || i == last) continue;
                last = i;
                if (i == husband) {
                  fam.HUSB = i;
                  note.push_back({i, f, false});
                } else if (i == wife && fam.WIFE == 0) {
                  // A wife already known from the child rows is the same person: listing the family in
                  // her FAMS a second time would show it twice.
                  fam.WIFE = i;
                  note.push_back({i, f, false});
                }
              }
            }
          }
        }
      }
    }
  });
  if (stopped) return false;
  for (const std::vector<Link>& part : noted)
    for (const Link& l : part) {
      if (l.child)
        links.famc[std::size_t(l.person)] = l.family;
      else
        links.fams[std::size_t(l.person)].push_back(l.family);
    }
  // The marriage's date, place and short note: the lookups of ADate_RDates5, fPlace5 and fDesc5 (whole
  // key, short text, line breaks kept) over the kept rows, which threads may read at once.
  if (!tablesReady()) return false;
  const std::size_t families = links.families.size();
  const int threads = int(std::clamp<std::size_t>(families / kPersonsPerThread, 1, kMaxThreads));
  std::vector<TextCache> caches(static_cast<std::size_t>(threads));
  RunParts(threads, [&](int part) {
    TextCache& cache = caches[std::size_t(part)];
    for (std::size_t k = families * std::size_t(part) / std::size_t(threads);
         k < families * std::size_t(part + 1) / std::size_t(threads); ++k) {
      if (!married[k]) continue;
      TFAM& fam = links.families[k];
      fam.MARR_DATE = KeptDate(kEvent, marriage[k], &cache);
      fam.MARR_PLAC = KeptPlace(kEvent, kEventPlace, marriage[k], 2, &cache);
      fam.MARR_NOTE = KeptText(kEvent, kEventNote, marriage[k]);
    }
  });
  return true;
}

const TAt5Reader::Columns& TAt5Reader::Cols() {
  const platform::TSqliteTable& v = dm_.FDTable_Values;
  const platform::TSqliteTable& l = dm_.FDTable_ValuesLinks;
  const platform::TSqliteTable& t = dm_.FDTable_Dates;
  if (v.Active() && cols_.values != v.Generation()) {
    cols_.vstr = v.FieldIndex("vstr");
    cols_.vblob = v.FieldIndex("vblob");
    cols_.values = v.Generation();
  }
  if (l.Active() && cols_.links != l.Generation()) {
    cols_.vlink = l.FieldIndex("vlink_id");
    cols_.links = l.Generation();
  }
  if (t.Active() && cols_.dates != t.Generation()) {
    static constexpr const char* kDateColumns[Columns::kDateCells] = {
        "d", "m", "y", "d2", "m2", "y2", "isjulian", "isdateBC", "type", "sortdate", "sortdate2"};
    for (int k = 0; k < Columns::kDateCells; ++k) cols_.date[k] = t.FieldIndex(kDateColumns[k]);
    cols_.dates = t.Generation();
  }
  return cols_;
}

QString TAt5Reader::fDesc5(int iTable, int iField, std::int64_t iRec, int iFull, int iCRLF) {
  platform::TSqliteTable& t = dm_.FDTable_Values;
  if (iTable > 0 && !t.FindKey({iTable, iField, iRec})) return QString();
  if (!t.HasRow()) return QString();
  const Columns& c = Cols();
  QString r = dbvalues::Text(t.Field(c.vstr));
  if (r.size() >= kShortTextLimit && iFull != 0) {
    // The whole text is in vblob; an empty vblob leaves the short text rather than losing it.
    const QString whole = dbvalues::Utf8Bytes(t.Field(c.vblob).AsBytes());
    if (!whole.isEmpty()) r = whole;
  }
  if (iCRLF == 0) r = dbvalues::CrLfToBlank(r);
  return r;
}

QString TAt5Reader::fValue5(int iTable, int iField, std::int64_t iRec) {
  platform::TSqliteTable& t = dm_.FDTable_Values;
  if (!t.FindKey({iTable, iField, iRec})) return QString();
  return dbvalues::Text(t.Field(Cols().vstr));
}

QString TAt5Reader::fPlace5(int iTable, int iField, std::int64_t iRec, int iType) {
  platform::TSqliteTable& links = dm_.FDTable_ValuesLinks;
  if (!links.FindKey({iTable, iField, iRec})) return QString();
  const platform::TSqliteValue place = links.Field(Cols().vlink);
  if (place.IsNull()) return QString();
  platform::TSqliteTable& values = dm_.FDTable_Values;
  if (!values.FindKey({kPlace, iType == 1 ? kPlaceShort : kPlaceFull, place.AsInteger()})) return QString();
  return dbvalues::Text(values.Field(Cols().vstr));
}

QString TAt5Reader::fDate5(const QString&) const { return QString(); }

TDATES TAt5Reader::ADate_RDates5(int iTable, std::int64_t iRec) {
  platform::TSqliteTable& t = dm_.FDTable_Dates;
  if (iTable >= 1 && !t.FindKey({iTable, iRec})) return empty_;
  if (!t.HasRow()) return empty_;
  const Columns& c = Cols();
  DateCell cells[kDateCells];
  for (int k = 0; k < kDateCells; ++k) cells[k] = DateCell::Of(t.Field(c.date[k]));
  return dbvalues::StoredDate(StoredOf(cells));
}

void At5_Indi(Model& model, TDataModule3& dm, const QString& path, const QString& nameTemplate,
              const GedProgress& progress) {
  TAt5Reader(model, dm).At5_Indi(path, nameTemplate, progress);
}

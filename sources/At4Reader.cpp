// The ".at4" reader; see At4Reader.h.
//
// Schema as read (engine tables; ids are texts of 10 characters; a value belongs to the record r_id):
//   Persons       id, fullname (wide), sex ("M", "F"), birth_id, death_id (event ids)
//   Values        f_id, r_id, vstr (up to 120 characters), vlink (a linked record's id), vblob (the
//                 whole text as UTF-16LE when vstr may be cut); index "search" (f_id; r_id)
//   Dates         id, shortname, d, m, y, type, isjulian, isdateBC; index on id
//   Places        id, shortname, fullname; index "id"
//   EventDetails  p_id, e_id, er_id (role), e_ord (the role query reads it)
// Value codes: person "P_8" surname, "P_9" birth surname, "P_10" first name, "P_11" patronymic, "P_26"
// residence (vlink a place, the text the person's note); event "E_6" place, "E_7" date, "E_14" note.
// Roles: 1 child, 2 father, 3 mother, 5 husband, 6 wife.
#include "sources/At4Reader.h"

#include "app/core/LargeMemory.h"
#include "sources/At4IdIndex.h"
#include "sources/At4Memory.h"
#include "sources/DbValues.h"
#include "sources/RecordColumn.h"

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/components/NRDLocalCursor.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/file/NRDCommitCount.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "platform/NativeFile.h"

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
#include <mutex>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace {
// A short text this long may have been cut; the whole text is then in vblob.
constexpr qsizetype kShortTextLimit = 120;
// How often (rows) progress is reported and the stop flag looked at.
constexpr std::int64_t kProgressStep = 10;
// The rows the family pass may make from the role table: this many per role row plus a fixed allowance.
// A family tree's events have a father, a mother and a few children, far below it; an event with hundreds
// of each would make millions of combinations out of a few hundred rows.
constexpr std::uint64_t kCombinationsPerRole = 8;
constexpr std::uint64_t kCombinationAllowance = 10000;
// The most parts Values is read in at once.
constexpr std::size_t kMostValueParts = 4;
// The fewest rows worth a thread of their own: a thread's start and end cost about what reading a
// thousand rows does, so a small tree is read on the caller's thread (or few), a large one on many.
constexpr std::size_t kRowsPerThread = 1024;
// The smallest file whose index check runs on a thread of its own beside the scans; a smaller file's
// check runs on the reader's thread when the read ends.
constexpr std::int64_t kCheckBytesPerThread = std::int64_t(8) << 20;
using at4memory::RowsReady;

// The tables the reader opens, with the columns it reads and the index it searches by.
const struct {
  const char* table;
  std::initializer_list<const char*> columns;
} kSchema[] = {
    {"Persons", {"id", "fullname", "sex", "birth_id", "death_id"}},
    {"Values", {"f_id", "r_id", "vstr", "vlink", "vblob"}},
    {"Dates", {"id", "shortname", "d", "m", "y", "type", "isjulian", "isdateBC"}},
    {"Places", {"id", "shortname", "fullname"}},
    {"EventDetails", {"p_id", "e_id", "er_id", "e_ord"}},
};

// Closes the work components on every way out of a read; the database stays open.
class ReadScope {
 public:
  explicit ReadScope(TDataModule2& dm) : dm_(dm) {}
  ~ReadScope() {
    for (nrd::TNRDDataSet* ds : {static_cast<nrd::TNRDDataSet*>(&dm_.Query_), static_cast<nrd::TNRDDataSet*>(&dm_.Query_TMP),
                                 static_cast<nrd::TNRDDataSet*>(&dm_.Table_Dates),
                                 static_cast<nrd::TNRDDataSet*>(&dm_.Table_Values)}) {
      try {
        ds->Close();
      } catch (...) {
      }
    }
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  TDataModule2& dm_;
};

}  // namespace

EAt4Read EAt4Read::FromEngine(int nativeError, const QString& path, const QString& detail) {
  if (nrd::IsLockConflict(nativeError)) return EAt4Read(Busy, path);
  if (nrd::IsOutOfMemory(nativeError)) return EAt4Read(ReadFailed, path, detail);
  return EAt4Read(Damaged, path, detail);
}

QString EAt4Read::Key(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("FileOpenError");
    case NotDatabase:
      return QStringLiteral("At4NotDatabase");
    case Damaged:
      return QStringLiteral("At4Damaged");
    case NoPassword:
      return QStringLiteral("At4NoPassword");
    case NotFamilyTree:
      return QStringLiteral("At4NotFamilyTree");
    case BadText:
      return QStringLiteral("At4BadText");
    case TooManyRoles:
      return QStringLiteral("At4TooManyRoles");
    case BadLayout:
      return QStringLiteral("At4BadLayout");
    case Busy:
      return QStringLiteral("At4Busy");
    case ReadFailed:
      break;
  }
  return QStringLiteral("At4ReadFailed");
}

QString EAt4Read::DefaultText(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("Не удалось открыть файл \"%s\"");
    case NotDatabase:
      return QStringLiteral("Файл \"%s\" не является базой данных .at4");
    case Damaged:
      return QStringLiteral("База данных \"%s\" повреждена: %s");
    case NoPassword:
      return QStringLiteral("База данных \"%s\" защищена паролем. Без пароля она не читается");
    case NotFamilyTree:
      return QStringLiteral("В базе данных \"%s\" нет таблицы, поля или индекса семейного дерева: %s");
    case BadText:
      return QStringLiteral("В базе данных \"%s\" текст значения %s записан не в UTF-16 (нечётное число байтов). Значение пропущено");
    case TooManyRoles:
      return QStringLiteral("База данных \"%s\" не читается: у событий слишком много участников");
    case BadLayout:
      return QStringLiteral("Макет полного имени в базе данных \"%s\" не читается: %s");
    case Busy:
      return QStringLiteral("База данных \"%s\" занята другой программой. Попробуйте открыть её позже");
    case ReadFailed:
      break;
  }
  return QStringLiteral("Не удалось прочитать базу данных \"%s\": %s");
}


// ---------------------------------------------------------------- the reader

namespace {

// The value codes the reader looks up.
enum Code { cSurname, cBirthSurname, cFirstName, cPatronymic, cResidence, cEventPlace, cEventDate, cEventNote, kCodes };
const char* const kCodeText[kCodes] = {"P_8", "P_9", "P_10", "P_11", "P_26", "E_6", "E_7", "E_14"};

int CodeOf(std::string_view fid) {
  for (int c = 0; c < kCodes; ++c)
    if (fid == kCodeText[c]) return c;
  return -1;
}

}  // namespace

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
  std::int32_t value[kCodes];  // index in Store::values, -1 when the record has no value of the code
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
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> errors(parts);
    const auto cut = [&](std::size_t k) { return dates.size() * k / parts; };
    for (std::size_t k = 1; k < parts; ++k)
      helpers.emplace_back([&, k] {
        try {
          make(cut(k), cut(k + 1));
        } catch (...) {
          errors[k] = std::current_exception();
        }
      });
    try {
      make(0, cut(1));
    } catch (...) {
      errors[0] = std::current_exception();
    }
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
  }
};

TAt4Reader::TAt4Reader(Model& model, TDataModule2& dm, TDateContext today)
    : model_(model), dm_(dm), today_(std::move(today)), empty_(GDate_RDates(QString(), today_)) {}

TAt4Reader::~TAt4Reader() = default;

namespace {

// The count of change sets committed to the file, or none when it cannot be read (the file is no
// database of the engine, wants another password, or is held). The header lock is waited for up to a
// second: a file whose header stays locked longer is left to the read, which waits the engine's time
// and then says that the file is in use.
std::optional<std::int32_t> CommittedChangeSets(const QString& path, const std::string& password) {
  try {
    return nrd::ReadCommittedChangeSets(QFileInfo(path).absoluteFilePath().toStdString(), password, 50, 20);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void TAt4Reader::At4_Indi(const QString& path, const GedProgress& progress) {
  const auto readOnce = [&] {
    model_.Clear();  // also clears AbortFlag
    model_.aIndi[0].BIRT_DATE = empty_;
    path_ = path;
    store_.reset();
    skipped_.clear();
    try {
      Read(path, progress);
    } catch (const EAt4Read&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const nrd::ENRDException& e) {
      // The file opened, and the engine refused a page or record of it: the file is damaged, unless
      // another program's lock kept the reader out.
      throw EAt4Read::FromEngine(e.NativeError, path, QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
      throw EAt4Read(EAt4Read::ReadFailed, path, QString::fromStdString(e.what()));
    }
  };
  // Reading takes no lock of the file: another program that writes it may commit while the tree is read,
  // and the tree (or the check of the indexes against the records) would then mix the file before and
  // after that commit, a mixture that may look like damage. The count of committed change sets, the same
  // before and after the read, says that no commit came between; otherwise the tree is read again, and a
  // file that keeps changing under the reader is in use.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    const std::optional<std::int32_t> before = CommittedChangeSets(path, dm_.dbAT4.Password());
    std::exception_ptr failure;
    try {
      readOnce();
    } catch (...) {
      failure = std::current_exception();
    }
    if (before && !model_.AbortFlag && CommittedChangeSets(path, dm_.dbAT4.Password()) != before) {
      if (attempt < kAttempts) continue;
      model_.Clear();
      model_.aIndi[0].BIRT_DATE = empty_;
      throw EAt4Read(EAt4Read::Busy, path);
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
}

bool At4HeldAlone(const QString& path) {
  int error = 0;
  const auto probe = platform::FileSystem::Native().Open(path.toStdString(), platform::FileAccess::ReadOnly,
                                                         platform::FileShare::DenyNone,
                                                         platform::FileDisposition::OpenExisting, error);
  if (probe) probe->Close();
  return !probe && error == platform::ErrorSharingViolation;
}

void TAt4Reader::OpenDatabase(const QString& path) {
  const QFileInfo fi(path);
  if (!fi.exists() || !fi.isFile()) throw EAt4Read(EAt4Read::OpenFailed, path);
  nrd::TNRDDatabase& db = dm_.dbAT4;
  dm_.CloseAll();
  // Read-only, whatever a tool did with the module before: the reader never writes the file.
  db.SetReadOnly(true);
  db.SetExclusive(false);
  db.SetNoRequestAutoRepair(true);
  db.SetDatabaseFileName(fi.absoluteFilePath().toStdString());
  try {
    db.Open();
  } catch (const nrd::ENRDException& e) {
    switch (e.NativeError) {
      case 30445:  // the password was wrong and none other was given
        throw EAt4Read(EAt4Read::NoPassword, path);
      case 10470:  // no signature of the engine's file
      case 20237:  // a header the engine cannot read
        throw EAt4Read(EAt4Read::NotDatabase, path);
      case 30364:  // the file did not open: held by another program, or not to be opened at all
        throw EAt4Read(At4HeldAlone(fi.absoluteFilePath()) ? EAt4Read::Busy : EAt4Read::OpenFailed, path);
      default:
        throw EAt4Read::FromEngine(e.NativeError, path, QString::fromStdString(e.what()));
    }
  } catch (const nrd::EDatabaseError&) {
    throw EAt4Read(EAt4Read::OpenFailed, path);
  }
}

namespace {

// Opens one component; a missing index (or any other refusal) names what was being opened.
void OpenNamed(nrd::TNRDDataSet& ds, const QString& path, const char* what) {
  try {
    ds.Open();
  } catch (const nrd::ENRDException& e) {
    if (e.NativeError == 10325) throw EAt4Read(EAt4Read::NotFamilyTree, path, QString::fromLatin1(what));
    throw EAt4Read::FromEngine(e.NativeError, path, QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromStdString(e.what()));
  } catch (const nrd::EDatabaseError& e) {
    throw EAt4Read(EAt4Read::Damaged, path, QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromStdString(e.what()));
  }
}

nrd::TField& FieldOf(nrd::TNRDDataSet& ds, const QString& path, const char* table, const char* name) {
  nrd::TField* f = ds.FindField(name);
  if (f == nullptr)
    throw EAt4Read(EAt4Read::NotFamilyTree, path, QString::fromLatin1(table) + u'.' + QString::fromLatin1(name));
  return *f;
}


// The text of the last bytes asked for, made again only when the bytes change: ids of consecutive rows
// repeat (the rows of one family come together, persons share a sex), and equal texts then share one
// allocation.
class RepeatedText {
 public:
  const QString& Of(std::string_view bytes) {
    if (!made_ || bytes != bytes_) {
      bytes_.assign(bytes);
      text_ = WideFromAnsi(bytes);
      made_ = true;
    }
    return text_;
  }

 private:
  bool made_ = false;
  std::string bytes_;
  QString text_;
};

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

}  // namespace

void TAt4Reader::CheckSchema(const QString& path) {
  std::vector<std::string> tables;
  dm_.dbAT4.GetTablesList(tables);
  for (const auto& t : kSchema) {
    const bool has = std::any_of(tables.begin(), tables.end(), [&t](const std::string& name) {
      return QString::fromStdString(name).compare(QLatin1String(t.table), Qt::CaseInsensitive) == 0;
    });
    if (!has) throw EAt4Read(EAt4Read::NotFamilyTree, path, QString::fromLatin1(t.table));
  }
  // The module's tables on their indexes: a file without them is not the genealogy program's.
  dm_.Table_Dates.SetIndexFieldNames("id");
  OpenNamed(dm_.Table_Dates, path, "Dates.id");
  dm_.Table_Values.SetIndexName("search");
  OpenNamed(dm_.Table_Values, path, "Values.search");
  dm_.Table_Place.SetIndexName("id");
  OpenNamed(dm_.Table_Place, path, "Places.id");
  // The columns: those of the module's tables on them, the others on a table opened alone.
  for (const auto& t : kSchema) {
    const QLatin1String name(t.table);
    nrd::TNRDDataSet* ds = name == QLatin1String("Values")   ? static_cast<nrd::TNRDDataSet*>(&dm_.Table_Values)
                           : name == QLatin1String("Dates")  ? static_cast<nrd::TNRDDataSet*>(&dm_.Table_Dates)
                           : name == QLatin1String("Places") ? static_cast<nrd::TNRDDataSet*>(&dm_.Table_Place)
                                                             : nullptr;
    std::optional<Scan> probe;
    if (ds == nullptr) ds = &probe.emplace(dm_, path, t.table).T();
    for (const char* c : t.columns) FieldOf(*ds, path, t.table, c);
  }
}

// The check that what the reader takes from the file is what the file's indexes say: each table's entries
// of the indexes that cover the columns the reader reads (the fewest that cover them all) held against
// the table's records. A record whose bytes changed (its key differs), a record the table's pages no
// longer hold (an entry names it) or a page that fails its read is damage. The records' side comes from
// the reader's own scans: as a scan reads each record it makes the record's keys, and hands them over
// when it ends, so that the check, on a thread of its own with a page manager of its own
// (CheckFileIndexEntries), reads only the index pages. The scans' record pages pass the same page test
// (type, owner, state) as the check's own read of them. A table the reader does not scan (the person
// query run instead) is checked from the check's own read of its records. Verdict waits for it.
class TAt4Reader::IndexCheck {
 public:
  IndexCheck(TDataModule2& dm, const QString& path) {
    for (const auto& t : kSchema) {
      nrd::TNRDTable table;
      table.SetDatabaseName(dm.DatabaseName());
      table.SetTableName(t.table);
      table.SetReadOnly(true);
      OpenNamed(table, path, t.table);
      nrd::TNRDAdvIndexDefs& defs = table.AdvIndexDefs();
      std::vector<std::vector<std::string>> fields(std::size_t(defs.Count()));
      for (std::int32_t i = 0; i < defs.Count(); ++i)
        for (const QString& f : QString::fromStdString(defs.GetDef(i).FFields).split(u';', Qt::SkipEmptyParts))
          fields[std::size_t(i)].push_back(f.trimmed().toLower().toStdString());
      std::vector<std::string> open;
      for (const char* c : t.columns) open.push_back(QString::fromLatin1(c).toLower().toStdString());
      const auto covers = [](const std::vector<std::string>& index, const std::string& c) {
        return std::find(index.begin(), index.end(), c) != index.end();
      };
      nrd::TIndexEntriesToCheck check{t.table, {}};
      for (;;) {
        // Of the indexes that cover most of the open columns, the one of the fewest fields: its keys are
        // the shortest to make and to read.
        std::int32_t best = -1;
        std::size_t most = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          const auto n = std::size_t(std::count_if(open.begin(), open.end(), [&](const std::string& c) { return covers(fields[i], c); }));
          if (n > most || (n == most && n > 0 && fields[i].size() < fields[std::size_t(best)].size()))
            best = std::int32_t(i), most = n;
        }
        if (best < 0) break;
        check.indexes.push_back(defs.GetDef(best).FName);
        const auto& f = fields[std::size_t(best)];
        open.erase(std::remove_if(open.begin(), open.end(), [&](const std::string& c) { return covers(f, c); }), open.end());
      }
      table.Close();
      if (!check.indexes.empty()) pending_.push_back(std::move(check));
    }
    file_ = dm.dbAT4.DatabaseFileName();
    password_ = dm.dbAT4.Password();
    // A small file's check waits for the verdict: a thread costs more than its few pages.
    if (QFileInfo(path).size() >= kCheckBytesPerThread) thread_ = std::thread([this] { Check(); });
  }
  // A read that ends otherwise (stopped, failed) needs no verdict.
  ~IndexCheck() {
    if (thread_.joinable()) {
      stop_ = true;
      queue_.Close();
      thread_.join();
    }
  }
  IndexCheck(const IndexCheck&) = delete;
  IndexCheck& operator=(const IndexCheck&) = delete;

  // The keys a scan of the table (the open data set ds, on its first record) makes of its records, or null
  // when the table is not checked or its scan cannot make them (then the check reads the records itself).
  std::unique_ptr<nrd::TIndexKeysOfRecords> KeysFor(const char* table, nrd::TNRDTable& ds) const {
    const std::lock_guard<std::mutex> lock(mu_);
    const auto it = Pending(table);
    if (it == pending_.end()) return nullptr;
    const auto* cursor = dynamic_cast<const nrd::TNRDLocalCursor*>(ds.Cursor());
    nrd::TNRDTableData* data = cursor != nullptr ? cursor->TableData() : nullptr;
    if (data == nullptr) return nullptr;
    // The keys are made from the scan's record buffers: their layout must be the table's own.
    const nrd::TNRDFieldDefs& own = data->FieldManager().FFieldDefs;
    const nrd::TNRDFieldDefs& read = cursor->FieldDefs();
    if (own.GetCount() != read.GetCount()) return nullptr;
    for (std::int32_t i = 0; i < own.GetCount(); ++i)
      if (own.GetFieldDef(i)->FMemoryOffset != read.GetFieldDef(i)->FMemoryOffset ||
          own.GetFieldDef(i)->FMemoryDataSize != read.GetFieldDef(i)->FMemoryDataSize)
        return nullptr;
    auto keys = std::make_unique<nrd::TIndexKeysOfRecords>(table, *data, cursor->IndexDefs(), it->indexes);
    keys->Reserve(std::size_t(std::max<std::int64_t>(0, ds.RecordCount())));
    return keys;
  }
  // The same for a scan of the table's stored records (filled by AddStored).
  std::unique_ptr<nrd::TIndexKeysOfRecords> StoredKeysFor(const char* table, const nrd::TStoredTableScan& scan) const {
    std::vector<std::string> indexes;
    {
      const std::lock_guard<std::mutex> lock(mu_);
      const auto it = Pending(table);
      if (it == pending_.end()) return nullptr;
      indexes = it->indexes;
    }
    return scan.KeysOf(indexes);
  }
  // The record ds is on, for keys made by KeysFor (none: nothing to do).
  static void Add(nrd::TIndexKeysOfRecords* keys, nrd::TNRDDataSet& ds) {
    if (keys != nullptr) keys->Add(ds.ActiveRecordID(), ds.ActiveRecordBuffer());
  }
  // The scan of the table has ended: the check takes its keys, or (null) reads its records itself.
  // Any thread.
  void Done(const char* table, std::unique_ptr<nrd::TIndexKeysOfRecords> keys) {
    const std::lock_guard<std::mutex> lock(mu_);
    const auto it = Pending(table);
    if (it == pending_.end()) return;
    nrd::TIndexCheckQueue::Item item;
    if (keys)
      item.records = std::move(keys);
    else
      item.entries = *it;
    pending_.erase(it);
    queue_.Give(std::move(item));
  }

  void Verdict(const QString& path) {
    std::unique_lock<std::mutex> lock(mu_);
    for (nrd::TIndexEntriesToCheck& t : pending_) queue_.Give({nullptr, std::move(t)});
    pending_.clear();
    lock.unlock();
    queue_.Close();
    if (thread_.joinable())
      thread_.join();
    else
      Check();
    if (failed_) throw EAt4Read::FromEngine(failureCode_, path, QString::fromStdString(failure_));
  }

 private:
  // Checks the tables given, until the queue is closed and empty (or the read stops).
  void Check() {
    try {
      nrd::CheckFileIndexEntries(file_, password_, queue_, [this] { return stop_.load(); });
    } catch (const nrd::ENRDException& e) {
      failure_ = e.what();
      failureCode_ = e.NativeError;
      failed_ = true;
    } catch (const std::exception& e) {
      failure_ = e.what();
      failed_ = true;
    } catch (...) {
      failure_ = "unknown error";
      failed_ = true;
    }
  }

  std::vector<nrd::TIndexEntriesToCheck>::const_iterator Pending(const char* table) const {
    return std::find_if(pending_.begin(), pending_.end(), [table](const nrd::TIndexEntriesToCheck& t) { return t.table == table; });
  }
  mutable std::mutex mu_;  // pending_, for the scans of several threads
  std::vector<nrd::TIndexEntriesToCheck> pending_;  // the tables not yet given to the check, with their indexes
  nrd::TIndexCheckQueue queue_;
  std::atomic<bool> stop_{false};
  bool failed_ = false;
  std::string failure_;
  int failureCode_ = 0;  // the engine's native code of the failure, 0 for another error
  std::string file_, password_;
  std::thread thread_;  // none for a small file: the check runs in Verdict
};

namespace {
// Ids one after another in one buffer (an id costs its bytes and one number, no string each).
class IdList {
 public:
  void Reserve(std::size_t ids, std::size_t bytes) {
    ReserveLarge(end_, ids);
    bytes_.reserve(bytes);
    AdviseLargePages(bytes_.data(), bytes_.capacity());
  }
  void Add(std::string_view id) {
    bytesReady_.Before(bytes_, bytes_.size() + id.size());
    endReady_.Before(end_, end_.size() + 1);
    bytes_.append(id);
    end_.push_back(std::uint32_t(bytes_.size()));
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many ids in one list");
  }
  std::size_t Size() const { return end_.size(); }
  bool Empty() const { return end_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : end_[i - 1];
    return std::string_view(bytes_.data() + from, end_[i] - from);
  }
  std::string_view Back() const { return (*this)[end_.size() - 1]; }
  void Clear() {
    std::string().swap(bytes_);
    std::vector<std::uint32_t>().swap(end_);
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> end_;
  // The room reserved is a bound: it is made present as the ids come.
  at4memory::AheadReady bytesReady_, endReady_;
};
}  // namespace

// What the reader takes from the rows of Values, row by row, whichever way the table is read.
struct TAt4Reader::ValueScan {
  std::vector<Value> values;  // this part's values
  // Texts that many persons share (names), one node each: a model of a hundred thousand persons then
  // holds and frees a fraction of the texts it would. Found by their stored bytes where the column is
  // a wide text read where it lies (no text made for a name met before), else by their text.
  struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, TText, BytesHash, std::equal_to<>> namesByBytes;
  QHash<QString, TText> namesByText;
  template <class Column>
  TText Name(const Column& vstr) {
    if constexpr (std::is_same_v<Column, TBoundColumn>) {
      if (vstr.Column().Wide()) {
        const std::string_view bytes = vstr.WideBytes();
        if (bytes.empty()) return TText();
        if (const auto it = namesByBytes.find(bytes); it != namesByBytes.end()) return it->second;
        TText t(vstr.AsQString());
        namesByBytes.emplace(std::string(bytes), t);
        return t;
      }
    }
    QString text = vstr.AsQString();
    if (text.isEmpty()) return TText();
    if (const auto it = namesByText.constFind(text); it != namesByText.cend()) return *it;
    return *namesByText.insert(text, TText(text));
  }

  // The values are numbered by record after the scan: rows of one record that lie together make a
  // run, and the runs' ids are then found in one tight loop that asks for the table's memory some
  // ids ahead, instead of one wait for memory per id between the engine's reads.
  IdList runIds;
  std::vector<std::uint8_t> runShard;  // the shard of each run's record (Store::ShardOf)
  struct Pending {
    std::uint32_t run;
    int code;
  };
  std::vector<Pending> pending;
  // The values' links, resolved once the dates and places are known, in one tight loop as the runs' ids.
  struct ValueLink {
    std::uint32_t value;
    bool date;
  };
  std::vector<ValueLink> links;
  at4memory::AheadReady linksReady;  // a link per date, place or residence: a part of the rows
  IdList linkIds;

  void Reserve(std::size_t count) {
    ReserveReady(values, count);
    ReserveReady(pending, count);
    // A row makes at most one run and one link: room for that many, which only takes the addresses (the
    // memory comes as it is written). Room for a guess (a run per record, a link per third of the values)
    // was too little for the links of a tree whose events have both a date and a place, and each list then
    // grew by a copy of itself into fresh memory.
    runIds.Reserve(count, count * 10);
    ReserveReady(runShard, count);
    ReserveLarge(links, count);
    linkIds.Reserve(count, count * 10);
  }
  // One row; the number of the value it made when the value's whole text may be wanted (a residence or
  // note whose short text may be cut), else -1.
  std::size_t shards = 1;  // of the store the part is numbered in
  template <class Column>
  std::int64_t Row(const Column& fid, const Column& rid, const Column& vstr, const Column& vlink) {
    if (fid.IsNull()) return -1;
    const int code = CodeOf(fid.AsString());
    if (code < 0) return -1;
    const std::string id = rid.AsString();
    if (id.empty()) return -1;  // no lookup finds a value of no record
    if (runIds.Empty() || id != runIds.Back()) {
      runIds.Add(id);
      runShard.push_back(std::uint8_t(Store::ShardOf(id, shards)));
    }
    pending.push_back({std::uint32_t(runIds.Size() - 1), code});
    Value& v = values.emplace_back();
    if (code == cEventPlace || code == cEventDate || code == cResidence) {
      if (std::string link = vlink.AsString(); !link.empty()) {
        linksReady.Before(links, links.size() + 1);
        links.push_back({std::uint32_t(values.size() - 1), code == cEventDate});
        linkIds.Add(link);
      }
    }
    if (code == cEventPlace || code == cEventDate) return -1;
    if (code == cSurname || code == cBirthSurname || code == cFirstName || code == cPatronymic) {
      v.text = Name(vstr);
      return -1;
    }
    v.text = TText(vstr.AsQString());
    if ((code == cResidence || code == cEventNote) && v.text.size() >= kShortTextLimit)
      return std::int64_t(values.size() - 1);
    return -1;
  }
  // The whole text of a value whose short text may be cut, from its BLOB vblob (not NULL; empty when it
  // holds nothing, which leaves the short text).
  static void Whole(Value& v, const std::string& bytes) {
    // A text of UTF-16 units has an even number of bytes: an odd one is a damaged value, reported when
    // the value is used.
    if (bytes.size() % 2 != 0) {
      v.oddBlob = true;
    } else if (QString whole = dbvalues::Utf16LeBytes(bytes); !whole.isEmpty()) {
      // An empty BLOB leaves the short text rather than losing it.
      v.shortText = std::move(v.text);
      v.text = TText(std::move(whole));
      v.whole = true;
    }
  }
  // After the last row of the part: the records of its runs that belong to shard `shard` of the store
  // `into` (whose records are numbered in the order first seen), and their values. A record's first value
  // of a code wins: a shard numbers the parts in order. Reads only this part's runs and writes only the
  // shard: the shards may be numbered at once. runRecord: room the caller keeps from part to part (fresh
  // memory for each part would cost its faults).
  void Number(Store& into, std::size_t part, std::size_t parts, std::size_t shard, std::vector<std::uint32_t>& runRecord) const {
    TAt4IdIndex& records = into.records[shard];
    std::vector<Record>& recordValues = into.recordValues[shard];
    if (part == 0) {
      // A person or event has a few values: half the values of all parts is room for the records.
      const std::size_t room = pending.size() * parts / 2 / into.records.size() + 16;
      records.Reserve(room);
      ReserveLarge(recordValues, room);
    }
    constexpr std::size_t kAhead = 8;
    ReserveReady(runRecord, runIds.Size());
    runRecord.assign(runIds.Size(), TAt4IdIndex::kNone);
    at4memory::AheadReady recordsReady;
    for (std::size_t r = 0; r < runIds.Size(); ++r) {
      if (r + kAhead < runIds.Size() && runShard[r + kAhead] == shard) records.Prefetch(runIds[r + kAhead]);
      if (runShard[r] != shard) continue;
      const auto [number, added] = records.Add(runIds[r]);
      if (added) {
        Record rec;
        std::fill(std::begin(rec.value), std::end(rec.value), -1);
        recordsReady.Before(recordValues, recordValues.size() + 1);
        recordValues.push_back(rec);
      }
      runRecord[r] = number;
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const std::uint32_t record = runRecord[pending[i].run];
      if (record == TAt4IdIndex::kNone) continue;
      std::int32_t& slot = recordValues[record].value[pending[i].code];
      if (slot < 0) slot = Store::Number(part, i);
    }
  }
  // Whether the part's values can be numbered as part `part`; throws when not. Before Number.
  void CheckSize(std::size_t part) const {
    if (values.size() > std::size_t(Store::kPartValues) || part >= Store::kMostParts)
      throw std::length_error("too many values for one part of a scan");
  }
  // The part's values handed over to the store as its part `part` (the store's list of parts made whole
  // first: it never moves).
  void Hand(Store& into, std::size_t part) {
    into.values[part] = std::move(values);
    values.clear();
  }
  // Once every shard has numbered the part: what only the numbering read.
  void Numbered() {
    runIds.Clear();
    std::vector<std::uint8_t>().swap(runShard);
    std::vector<Pending>().swap(pending);
  }
  // Once the dates and places are known.
  // ids: the store that holds the ids of the dates and places (read only here); into: this part's values,
  // where they are now (here, or in the store once numbered).
  void Link(const Store& ids) { Link(ids, values); }
  void Link(const Store& ids, std::vector<Value>& into) {
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (i + kAhead < links.size()) (links[i + kAhead].date ? ids.dateIds : ids.placeIds).Prefetch(linkIds[i + kAhead]);
      into[links[i].value].target = (links[i].date ? ids.dateIds : ids.placeIds).Find(linkIds[i]);
    }
    links.clear();
    linkIds.Clear();
  }
};

namespace {
// A row of Dates and of Places; a row whose id came before is passed over, as a lookup by id finds the first.
template <class Row, class Column>
void FillDate(Row& r, const Column& sn, const Column& d, const Column& m, const Column& y, const Column& type,
              const Column& julian, const Column& bc) {
  r.shortText = sn.AsQString();
  r.d = d.AsInteger(), r.m = m.AsInteger(), r.y = y.AsInteger(), r.type = type.AsInteger();
  r.julian = julian.AsBoolean();
  r.bc = bc.AsBoolean();
  r.exact = dbvalues::At4DateIsExact(r.shortText, r.d, r.m, r.y, r.type, r.bc);
}
template <class Store, class Column>
void DateRow(Store& store, const Column& id, const Column& sn, const Column& d, const Column& m, const Column& y,
             const Column& type, const Column& julian, const Column& bc) {
  if (!store.dateIds.Add(id.AsString()).second) return;
  FillDate(store.dates.emplace_back(), sn, d, m, y, type, julian, bc);
}
template <class Store, class Column>
void PlaceRow(Store& store, const Column& id, const Column& sn, const Column& fn) {
  if (!store.placeIds.Add(id.AsString()).second) return;
  auto& r = store.places.emplace_back();
  r.shortName = sn.AsQString();
  r.fullName = fn.AsQString();
  r.full = TText(r.fullName);
}
}  // namespace

void TAt4Reader::LoadStore() {
  auto store = std::make_unique<Store>();
  std::optional<ValueScan> vs;
  {
    Scan s(dm_, path_, "Values");
    const TRecordColumn fid = s.C(path_, "f_id"), rid = s.C(path_, "r_id"), vstr = s.C(path_, "vstr"),
                        vlink = s.C(path_, "vlink"), vblob = s.C(path_, "vblob");
    vs.emplace();
    vs->Reserve(std::size_t(std::max<std::int64_t>(0, s.T().RecordCount())));
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("Values", s.T()) : nullptr;
    for (s.T().First(); !s.T().Eof(); s.T().Next()) {
      IndexCheck::Add(keys.get(), s.T());
      if (const std::int64_t v = vs->Row(fid, rid, vstr, vlink); v >= 0 && !vblob.IsNull())
        ValueScan::Whole(vs->values[std::size_t(v)], vblob.Field().AsBytes());
    }
    if (check_) check_->Done("Values", std::move(keys));
  }
  {
    Scan s(dm_, path_, "Dates");
    const TRecordColumn id = s.C(path_, "id"), sn = s.C(path_, "shortname"), d = s.C(path_, "d"),
                        m = s.C(path_, "m"), y = s.C(path_, "y"), type = s.C(path_, "type"),
                        julian = s.C(path_, "isjulian"), bc = s.C(path_, "isdateBC");
    const auto count = std::size_t(std::max<std::int64_t>(0, s.T().RecordCount()));
    store->dateIds.Reserve(count);
    store->dates.reserve(count);
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("Dates", s.T()) : nullptr;
    for (s.T().First(); !s.T().Eof(); s.T().Next()) {
      IndexCheck::Add(keys.get(), s.T());
      DateRow(*store, id, sn, d, m, y, type, julian, bc);
    }
    if (check_) check_->Done("Dates", std::move(keys));
    store->MakeDates(today_);
  }
  {
    Scan s(dm_, path_, "Places");
    const TRecordColumn id = s.C(path_, "id"), sn = s.C(path_, "shortname"), fn = s.C(path_, "fullname");
    const auto count = std::size_t(std::max<std::int64_t>(0, s.T().RecordCount()));
    store->placeIds.Reserve(count);
    store->places.reserve(count);
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("Places", s.T()) : nullptr;
    for (s.T().First(); !s.T().Eof(); s.T().Next()) {
      IndexCheck::Add(keys.get(), s.T());
      PlaceRow(*store, id, sn, fn);
    }
    if (check_) check_->Done("Places", std::move(keys));
  }
  vs->Link(*store);
  store->Shards(1);
  store->values.resize(1);
  vs->CheckSize(0);
  std::vector<std::uint32_t> runRecord;
  vs->Number(*store, 0, 1, 0, runRecord);
  vs->Hand(*store, 0);
  store_ = std::move(store);
}

// One row of the person query.
struct TAt4Reader::PersonRow {
  std::string id, sex, birth, death;
  QString fio;
  bool idNull = true;
};

namespace {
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
}  // namespace

namespace {

// One table's stored scan and the record it is on, to which its columns are bound.
struct StoredTable {
  std::shared_ptr<nrd::TStoredTableScan> scan;  // shared by the two halves of a table read one after the other
  const std::uint8_t* at = nullptr;
  nrd::TNRDPageItemID id;
  TBoundColumn Column(const char* name) const { return TBoundColumn(scan->FieldDefs(), scan->FieldNo(name), &at); }
};

// PopulatePages for the room a vector has beyond its elements, on a thread of its own until this ends (or
// here, when no thread is to be had).
class MemoryTaker {
 public:
  MemoryTaker() = default;
  ~MemoryTaker() { Wait(); }
  MemoryTaker(const MemoryTaker&) = delete;
  MemoryTaker& operator=(const MemoryTaker&) = delete;
  template <class T>
  void Take(std::vector<T>& v) {
    Wait();
    T* const free = v.data() + v.size();
    const std::size_t bytes = (v.capacity() - v.size()) * sizeof(T);
    if (bytes < kBytesPerThread) {
      PopulatePages(free, bytes);  // a few pages: not worth a thread
      return;
    }
    try {
      thread_ = std::thread([free, bytes] { PopulatePages(free, bytes); });
    } catch (const std::system_error&) {
      PopulatePages(free, bytes);
    }
  }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::size_t kBytesPerThread = std::size_t(1) << 20;
  std::thread thread_;
};

// Threads that are joined on every way out, told to stop first when the way out is an error.
class Workers {
 public:
  explicit Workers(std::atomic<bool>& stop) : stop_(stop) {}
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
    if (here)
      run(work);
    else
      threads_.emplace_back([run, work = std::move(work)] { run(work); });
  }
  void Join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  // After Join: the first failure, in the order the work was given.
  void Rethrow() const {
    for (const std::exception_ptr& e : errors_)
      if (e) std::rethrow_exception(e);
  }

 private:
  std::atomic<bool>& stop_;
  std::deque<std::exception_ptr> errors_;  // a deque: the threads hold references into it
  std::vector<std::thread> threads_;
};

}  // namespace

// Work on a thread of its own (or, when no thread is to be had, done at once), joined by Join, which
// rethrows what it threw, or on the way out.
class TAt4Reader::Work {
 public:
  Work() = default;
  ~Work() {
    if (thread_.joinable()) thread_.join();
  }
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
    try {
      thread_ = std::thread([this, work] {
        try {
          work();
        } catch (...) {
          error_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      work();
    }
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  std::thread thread_;
  std::exception_ptr error_;
};

bool TAt4Reader::ReadStored(std::vector<PersonRow>& persons, TAt4RoleRows& roles, bool& made,
                            std::optional<std::vector<Marriage>>& built, Work& familyWork) {
  const std::string file = dm_.dbAT4.DatabaseFileName(), password = dm_.dbAT4.Password();
  // Values, the largest table by far, is read in several parts at once, as many as its rows are worth.
  const auto open = [&](const char* name) { return std::make_shared<nrd::TStoredTableScan>(file, password, name); };
  std::shared_ptr<nrd::TStoredTableScan> firstValues = open("Values");
  const auto valueRows = std::size_t(std::max<std::int64_t>(0, firstValues->RecordBound()));
  const std::size_t valueParts = std::max<std::size_t>(
      1, std::min(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, kMostValueParts), valueRows / kRowsPerThread));
  std::vector<StoredTable> values(valueParts);
  StoredTable dates, dates2, places, people, people2, events, events2;
  values[0].scan = std::move(firstValues);
  for (std::size_t k = 1; k < valueParts; ++k) values[k].scan = open("Values");
  for (auto [t, name] : {std::pair{&dates, "Dates"}, {&places, "Places"}, {&people, "Persons"}, {&events, "EventDetails"}})
    t->scan = open(name);
  // Rows that are worth a thread of their own (a bound of a table's rows, or of a half of them).
  const auto many = [](const StoredTable& t, std::size_t parts) {
    return std::size_t(std::max<std::int64_t>(0, t.scan->RecordBound())) / parts >= kRowsPerThread;
  };
  // The second half of a table is read on a thread of its own, with a scan of its own, when it has many
  // rows; else after the first half, by the same scan.
  const bool datesApart = many(dates, 2), peopleApart = many(people, 2), eventsApart = many(events, 2);
  dates2.scan = datesApart ? open("Dates") : dates.scan;
  people2.scan = peopleApart ? open("Persons") : people.scan;
  events2.scan = eventsApart ? open("EventDetails") : events.scan;
  struct ValueColumns {
    TBoundColumn fid, rid, vstr, vlink;
  };
  std::vector<ValueColumns> valueColumns;
  for (const StoredTable& t : values)
    valueColumns.push_back({t.Column("f_id"), t.Column("r_id"), t.Column("vstr"), t.Column("vlink")});
  const TBoundColumn &fid = valueColumns[0].fid, &rid = valueColumns[0].rid, &vstr = valueColumns[0].vstr,
                     &vlink = valueColumns[0].vlink;
  const std::int32_t vblob = values[0].scan->FieldNo("vblob");
  const TBoundColumn dateId = dates.Column("id"), dateText = dates.Column("shortname"), d = dates.Column("d"),
                     m = dates.Column("m"), y = dates.Column("y"), type = dates.Column("type"),
                     julian = dates.Column("isjulian"), bc = dates.Column("isdateBC");
  const TBoundColumn dateId2 = dates2.Column("id"), dateText2 = dates2.Column("shortname"), d2 = dates2.Column("d"),
                     m2 = dates2.Column("m"), y2 = dates2.Column("y"), type2 = dates2.Column("type"),
                     julian2 = dates2.Column("isjulian"), bc2 = dates2.Column("isdateBC");
  const TBoundColumn placeId = places.Column("id"), placeShort = places.Column("shortname"),
                     placeFull = places.Column("fullname");
  const PersonColumns<TBoundColumn> person{people.Column("id"), people.Column("fullname"), people.Column("sex"),
                                           people.Column("birth_id"), people.Column("death_id")};
  const PersonColumns<TBoundColumn> person2{people2.Column("id"), people2.Column("fullname"), people2.Column("sex"),
                                            people2.Column("birth_id"), people2.Column("death_id")};
  const TBoundColumn p = events.Column("p_id"), e = events.Column("e_id"), er = events.Column("er_id"),
                     ord = events.Column("e_ord");
  const TBoundColumn p2 = events2.Column("p_id"), e2 = events2.Column("e_id"), er2 = events2.Column("er_id"),
                     ord2 = events2.Column("e_ord");
  const auto all = [](std::initializer_list<const TBoundColumn*> columns, bool (TStoredColumn::*is)() const) {
    return std::all_of(columns.begin(), columns.end(), [is](const TBoundColumn* c) { return (c->Column().*is)(); });
  };
  if (!all({&fid, &rid, &vstr, &vlink, &dateId, &dateText, &placeId, &placeShort, &placeFull, &person.id, &person.fio,
            &person.sex, &person.birth, &person.death, &p, &e, &er},
           &TStoredColumn::Text) ||
      !all({&d, &m, &y, &type, &ord}, &TStoredColumn::Integer) || !all({&julian, &bc}, &TStoredColumn::Logical) ||
      vblob < 0)
    return false;
  const bool personsScanned = PersonsScannable(person.id.Column().Narrow());

  auto store = std::make_unique<Store>();
  store->values.resize(valueParts);
  store->Shards(valueParts);
  std::deque<ValueScan> scans(valueParts);
  for (ValueScan& vs : scans) vs.shards = valueParts;
  std::atomic<bool> stop{false};
  const std::function<bool()> stopped = [&stop] { return stop.load(); };
  // A table's scan (part `part` of `parts`) with its records' keys for the index check (null without one),
  // kept as sums: a damaged table is then named by the check's own read of it.
  const auto scanPart = [this, &stopped](StoredTable& t, const char* table, std::size_t part, std::size_t parts,
                                         const std::function<void(std::size_t)>& reserve, const std::function<void()>& row) {
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->StoredKeysFor(table, *t.scan) : nullptr;
    if (keys) keys->KeepSumsOnly();
    reserve(std::size_t(t.scan->RecordBound()) / parts + 1);
    t.scan->ForEach(
        [&](const nrd::TNRDPageItemID& id, const std::uint8_t* record) {
          if (keys) keys->AddStored(id, record);
          t.at = record;
          t.id = id;
          row();
        },
        stopped, part, parts);
    return keys;
  };
  // A whole table's scan, its keys given to the check.
  const auto scan = [this, &stopped, &scanPart](StoredTable& t, const char* table,
                                                const std::function<void(std::size_t)>& reserve,
                                                const std::function<void()>& row) {
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = scanPart(t, table, 0, 1, reserve, row);
    if (!stopped() && check_) check_->Done(table, std::move(keys));
  };
  std::vector<std::unique_ptr<nrd::TIndexKeysOfRecords>> valueKeys(valueParts);
  // The ids of the dates and places are known (their rows read): the values' links can be resolved.
  std::mutex idsMutex;
  std::condition_variable idsKnown;
  bool idsRead = false;
  const auto awaitIds = [&] {
    std::unique_lock<std::mutex> lock(idsMutex);
    while (!idsRead && !stopped()) idsKnown.wait_for(lock, std::chrono::milliseconds(5));
    return idsRead;
  };
  // The persons are known (in the query's order) and made, not yet filled: the families can be made.
  std::mutex personsMutex;
  std::condition_variable personsKnown;
  bool personsMade = false;
  // The records are numbered by the parts' threads at once, each thread its own shard of them, and each
  // shard the parts in their order (a record's first value of a code wins) as soon as they are read.
  std::mutex numberMutex;
  std::condition_variable partRead;
  std::vector<char> read(valueParts, 0);
  std::size_t shardsDone = 0;
  {
    Workers workers(stop);
    // Part k of the values: read, numbered into its shard of the records, linked to the dates and places.
    const auto valueWork = [&](std::size_t k) {
      ValueScan& vs = scans[k];
      StoredTable& t = values[k];
      const ValueColumns& c = valueColumns[k];
      RowsReady ready(at4memory::kBytesPerValue);
      valueKeys[k] = scanPart(t, "Values", k, valueParts, [&](std::size_t n) { vs.Reserve(n), ready.Expect(n); }, [&] {
        ready.Row();
        if (const std::int64_t v = vs.Row(c.fid, c.rid, c.vstr, c.vlink); v >= 0)
          ValueScan::Whole(vs.values[std::size_t(v)], t.scan->BlobBytes(t.at, vblob));
      });
      vs.CheckSize(k);
      {
        const std::lock_guard<std::mutex> lock(numberMutex);
        read[k] = 1;
      }
      partRead.notify_all();
      // This thread's shard of the records, while the other parts and the dates may still be read.
      std::vector<std::uint32_t> runRecord;
      for (std::size_t j = 0; j < valueParts; ++j) {
        {
          std::unique_lock<std::mutex> lock(numberMutex);
          while (!read[j] && !stopped()) partRead.wait_for(lock, std::chrono::milliseconds(5));
          if (!read[j]) return;
        }
        scans[j].Number(*store, j, valueParts, k, runRecord);
      }
      bool last = false;
      {
        const std::lock_guard<std::mutex> lock(numberMutex);
        last = ++shardsDone == valueParts;
      }
      if (last) {
        // Every shard has numbered every part: what the numbering read goes, and every part has made its
        // keys: the check takes the table's now, while the other tables are still being read.
        for (ValueScan& other : scans) other.Numbered();
        if (valueKeys[0]) {
          for (std::size_t j = 1; j < valueParts; ++j) valueKeys[0]->Append(std::move(*valueKeys[j]));
          check_->Done("Values", std::move(valueKeys[0]));
        }
      }
      if (!awaitIds()) return;
      vs.Link(*store);
      vs.Hand(*store, k);
    };
    // A single part of few rows is read here, after the dates and places it links to; several parts wait
    // for one another, each on a thread of its own.
    const bool valuesHere = valueParts == 1 && valueRows < kRowsPerThread;
    if (!valuesHere)
      for (std::size_t k = 0; k < valueParts; ++k) workers.Run([&valueWork, k] { valueWork(k); });
    workers.Run([&] {
      scan(places, "Places", [&](std::size_t n) { store->placeIds.Reserve(n), ReserveLarge(store->places, n); }, [&] { PlaceRow(*store, placeId, placeShort, placeFull); });
      // The dates are parsed by helpers as their rows come: the rows never move (room for all is made
      // first), and a helper takes the next run of rows once they are read. This thread joins them after
      // the scan.
      constexpr std::size_t kDateRun = 2048, kDateHelpers = 3;
      std::atomic<std::size_t> readRows{0}, nextRun{0};
      std::atomic<bool> allRead{false};
      const auto parse = [&] {
        Store::DateParse p;
        for (;;) {
          const std::size_t from = nextRun++ * kDateRun;
          std::size_t ready = 0;
          for (;;) {
            const bool all = allRead.load();
            ready = readRows.load();
            if (ready >= from + kDateRun || all || stopped()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (stopped() || from >= ready) return;
          store->ParseDates(from, std::min(ready, from + kDateRun), today_, p);
        }
      };
      std::vector<std::thread> helpers;
      std::vector<std::exception_ptr> helperErrors(kDateHelpers);
      struct Joined {
        std::vector<std::thread>& threads;
        std::atomic<bool>& all;
        ~Joined() {
          all = true;
          for (std::thread& t : threads) t.join();
        }
      } joined{helpers, allRead};
      // The second half of the table is read on a thread of its own (when it has many rows); its rows join
      // the first half's after them (a row whose id came before is passed over, as a lookup by id finds
      // the first).
      struct LaterDate {
        std::string id;
        Store::DateRow row;
      };
      std::vector<LaterDate> later;
      std::unique_ptr<nrd::TIndexKeysOfRecords> laterKeys;
      Work laterWork;
      laterWork.Start([&] {
        RowsReady ready(at4memory::kBytesPerDateRow);
        laterKeys = scanPart(dates2, "Dates", 1, 2, [&](std::size_t n) { ReserveLarge(later, n), ready.Expect(n); }, [&] {
          ready.Row();
          LaterDate& l = later.emplace_back();
          l.id = dateId2.AsString();
          FillDate(l.row, dateText2, d2, m2, y2, type2, julian2, bc2);
        });
      }, !datesApart);
      const Store::DateRow* rows = nullptr;
      RowsReady ready(at4memory::kBytesPerDateRow);
      std::unique_ptr<nrd::TIndexKeysOfRecords> dateKeys = scanPart(dates, "Dates", 0, 2, [&](std::size_t half) {
        ready.Expect(half);
        const auto n = std::size_t(dates.scan->RecordBound()) + 1;
        store->dateIds.Reserve(n), ReserveLarge(store->dates, n);
        rows = store->dates.data();
        // A helper for each full run of rows (up to kDateHelpers): fewer rows are parsed here.
        for (std::size_t k = 0; k < std::min(kDateHelpers, n / kDateRun); ++k) {
          try {
            helpers.emplace_back([&, k] {
              try {
                parse();
              } catch (...) {
                helperErrors[k] = std::current_exception();
                stop = true;
              }
            });
          } catch (const std::system_error&) {
            break;  // the dates are parsed here after the scan
          }
        }
      }, [&] {
        ready.Row();
        DateRow(*store, dateId, dateText, d, m, y, type, julian, bc);
        if (store->dates.data() != rows) throw std::logic_error("the dates moved while they were parsed");
        readRows.store(store->dates.size());
      });
      laterWork.Join();
      if (!stopped()) {
        for (LaterDate& l : later) {
          if (!store->dateIds.Add(l.id).second) continue;
          store->dates.push_back(std::move(l.row));
          if (store->dates.data() != rows) throw std::logic_error("the dates moved while they were parsed");
          readRows.store(store->dates.size());
        }
        std::vector<LaterDate>().swap(later);  // while the values are still read, not after the parsing
        if (dateKeys && laterKeys) {
          dateKeys->Append(std::move(*laterKeys));
          check_->Done("Dates", std::move(dateKeys));
        }
      }
      if (!stopped()) {
        const std::lock_guard<std::mutex> lock(idsMutex);
        idsRead = true;
      }
      idsKnown.notify_all();
      allRead = true;
      parse();
      for (std::thread& t : helpers) t.join();
      helpers.clear();
      for (const std::exception_ptr& e : helperErrors)
        if (e) std::rethrow_exception(e);
    }, !many(dates, 1) && !many(places, 1));
    if (valuesHere) workers.Run([&valueWork] { valueWork(0); }, true);
    if (personsScanned)
      workers.Run([&] {
        std::vector<PersonRow> stored, later;
        // The second half of the table is read on a thread of its own (when it has many rows); its rows
        // follow the first half's.
        std::unique_ptr<nrd::TIndexKeysOfRecords> laterKeys;
        Work laterWork;
        laterWork.Start([&] {
          RowsReady ready(at4memory::kBytesPerPersonRow);
          laterKeys = scanPart(people2, "Persons", 1, 2, [&](std::size_t n) { ReserveReady(later, n), ready.Expect(n); },
                               [&] { ready.Row(), person2.Read(later.emplace_back()); });
        }, !peopleApart);
        // Room for the persons' list at once, its memory taken from the system on a thread of its own while
        // the table is read: the list is then made without waiting for it.
        MemoryTaker room;
        RowsReady ready(at4memory::kBytesPerPersonRow);
        std::unique_ptr<nrd::TIndexKeysOfRecords> keys = scanPart(people, "Persons", 0, 2, [&](std::size_t half) {
          ready.Expect(half);
          const auto n = std::size_t(people.scan->RecordBound()) + 1;
          ReserveReady(stored, n);
          ReserveLarge(model_.aIndi, n + 1);
          room.Take(model_.aIndi);
        }, [&] { ready.Row(), person.Read(stored.emplace_back()); });
        laterWork.Join();
        if (stopped()) return;
        stored.insert(stored.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
        std::vector<PersonRow>().swap(later);
        if (keys && laterKeys) {
          keys->Append(std::move(*laterKeys));
          check_->Done("Persons", std::move(keys));
        }
        room.Wait();
        InQueryOrder(stored, persons);
        // The persons made here, beside the other scans (a large tree's list takes a while).
        ResizeLarge(model_.aIndi, persons.size() + 1);
        {
          const std::lock_guard<std::mutex> lock(personsMutex);
          personsMade = true;
        }
        personsKnown.notify_all();
      }, !many(people, 1));
    // The role table in two parts, the second on a thread of its own (when it has many rows); its rows
    // then join the first's.
    TAt4RoleRows roles2;
    std::unique_ptr<nrd::TIndexKeysOfRecords> roleKeys2;
    std::mutex rolesMutex;
    std::condition_variable secondRead;
    bool second = false;
    workers.Run([&] {
      MemoryTaker room;
      roleKeys2 = scanPart(events2, "EventDetails", 1, 2, [&](std::size_t n) { ReserveLarge(roles2.roles, n), room.Take(roles2.roles); },
                           [&] { roles2.Add(p2, e2, er2, ord2); });
      {
        const std::lock_guard<std::mutex> lock(rolesMutex);
        second = true;
      }
      secondRead.notify_all();
    }, !eventsApart);
    MemoryTaker room;
    std::unique_ptr<nrd::TIndexKeysOfRecords> roleKeys =
        scanPart(events, "EventDetails", 0, 2, [&](std::size_t n) { ReserveLarge(roles.roles, 2 * n), room.Take(roles.roles); },
                 [&] { roles.Add(p, e, er, ord); });
    {
      std::unique_lock<std::mutex> lock(rolesMutex);
      while (!second && !stopped()) secondRead.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (!stopped()) {
      roles.Append(std::move(roles2));
      if (roleKeys) {
        roleKeys->Append(std::move(*roleKeys2));
        check_->Done("EventDetails", std::move(roleKeys));
      }
    }
    made = !stopped() && roles.Make(kCombinationsPerRole * roles.roles.size() + kCombinationAllowance);
    // The families, on a thread of their own while the values are read and the persons filled (here, when
    // the role rows are few): they need only the persons' ids and the role rows, and touch no person's
    // field but FAMS and FAMC.
    if (made && personsScanned) {
      bool known = false;
      {
        std::unique_lock<std::mutex> lock(personsMutex);
        while (!personsMade && !stopped()) personsKnown.wait_for(lock, std::chrono::milliseconds(5));
        known = personsMade;
      }
      if (known)
        familyWork.Start([this, &persons, &roles, &built] {
          TAt4FamilyBuilder families(model_, persons.size(), [&persons](std::size_t i, std::string& bytes) {
            return TAt4FamilyBuilder::AnsiIdBytes(persons[i - 1].id, bytes);
          });
          built = Families(families, roles, roles.Size());
        }, roles.Size() < kRowsPerThread);
    }
    workers.Join();
    workers.Rethrow();
  }
  store_ = std::move(store);
  if (!personsScanned) PersonsByQuery(persons);
  return true;
}

void TAt4Reader::Read(const QString& path, const GedProgress& progress) {
  OpenDatabase(path);
  ReadScope scope(dm_);
  CheckSchema(path);
  std::optional<IndexCheck> check;
  if (indexCheck_) check.emplace(dm_, path);
  // The scans below hand their records' keys to the check while it runs.
  struct Running {
    IndexCheck*& at;
    ~Running() { at = nullptr; }
  } running{check_};
  check_ = check ? &*check : nullptr;
  std::vector<PersonRow> persons;
  TAt4RoleRows roles;
  bool made = false;
  std::optional<std::vector<Marriage>> built;
  Work familyWork;  // joined before what it reads and writes goes
  if (!ReadStored(persons, roles, made, built, familyWork)) {
    LoadStore();
    // The person query's rows: made from a scan of Persons in the query's order, or from the query.
    if (!PersonsByScan(persons)) PersonsByQuery(persons);
    ReadRoles(roles, made);
  }
  // The marriages' details of families made already are taken while the person pass runs on its threads
  // (they touch only the families); their damaged notes are listed after the persons'.
  std::vector<const Value*> marriageOdd;
  bool detailed = false;
  PersonPass(progress, persons, [&] {
    familyWork.Join();
    if (!built || !made) return;
    MarriageDetails(roles, *built, &marriageOdd);
    detailed = true;
  });
  // A stop during the person pass ends the read: no families of a part of the persons.
  if (!model_.AbortFlag)
    FamilyPass(progress, roles, made, built, detailed ? &marriageOdd : nullptr);
  else if (built)
    DropFamilies();
  if (!model_.AbortFlag && check) check->Verdict(path);
}

const TAt4Reader::Record* TAt4Reader::RecordOf(const std::string& rid) const {
  if (!store_ || rid.empty()) return nullptr;
  return store_->RecordOf(rid);
}

const TAt4Reader::Value* TAt4Reader::ValueOf(const Record* r, int code) const {
  if (r == nullptr || code < 0 || r->value[code] < 0) return nullptr;
  return &store_->V(r->value[code]);
}

const TAt4Reader::Value* TAt4Reader::Find(int code, const std::string& rid) const {
  return code < 0 ? nullptr : ValueOf(RecordOf(rid), code);
}

QString TAt4Reader::TextOf(const Value& v, int iFull, int iCRLF) const {
  if (iFull != 0 && v.oddBlob) {
    // The value is damaged, not the tree: it is left out and listed, once.
    if (!v.skipped) {
      v.skipped = true;
      // The value's record, for the message: the first record of this code and value.
      QString where;
      const std::int32_t index = store_->NumberOf(v);
      for (std::size_t shard = 0; shard < store_->records.size(); ++shard)
        store_->records[shard].ForEach([&](const std::string& rid, std::uint32_t r) {
          for (int c = 0; c < kCodes && where.isEmpty(); ++c)
            if (store_->recordValues[shard][r].value[c] == index)
              where = QString::fromLatin1(kCodeText[c]) + u' ' + WideFromAnsi(rid);
        });
      skipped_.push_back({EAt4Read::Key(EAt4Read::BadText), EAt4Read::DefaultText(EAt4Read::BadText), {path_, where}});
    }
    return QString();
  }
  QString r = iFull != 0 || !v.whole ? v.text.str() : v.shortText.str();
  if (iCRLF == 0) r = dbvalues::CrLfToBlank(r);
  return r;
}

QString TAt4Reader::PlaceOf(const Value& v, int iType) const {
  const Store::PlaceRow* p = store_->Place(v);
  if (p == nullptr) return QString();
  return iType == 1 ? p->shortName : p->fullName;
}

QString TAt4Reader::fDesc4(const QString& sFid, const QString& sRid, int iFull, int iCRLF) {
  const Value* v = Find(CodeOf(sFid.toStdString()), nrd::WideToAnsi(sRid.toStdU16String()));
  return v ? TextOf(*v, iFull, iCRLF) : QString();
}

QString TAt4Reader::fPlace4(const QString& sFid, const QString& sRid, int iType) {
  const Value* v = Find(CodeOf(sFid.toStdString()), nrd::WideToAnsi(sRid.toStdU16String()));
  return v ? PlaceOf(*v, iType) : QString();
}

QString TAt4Reader::fDate4(const QString& sRid) {
  const Value* v = Find(cEventDate, nrd::WideToAnsi(sRid.toStdU16String()));
  if (v == nullptr) return QString();
  const Store::DateRow* d = store_->Date(*v);
  return d == nullptr ? QString() : d->shortText;
}

TDATES TAt4Reader::ADate_RDates4(const QString& sDateShort, int iDD, int iMM, int iYYYY, int iType, bool isJulian,
                                 bool isDateBC) const {
  return dbvalues::At4Date(sDateShort, iDD, iMM, iYYYY, iType, isJulian, isDateBC, today_);
}

bool TAt4Reader::EventDate(const Record* event, TDATES& out) const {
  const Value* v = ValueOf(event, cEventDate);
  if (v == nullptr) return false;
  const Store::DateRow* d = store_->Date(*v);
  if (d == nullptr) return false;
  out = d->date;
  return true;
}


bool TAt4Reader::PersonsByScan(std::vector<PersonRow>& rows) {
  // The query orders single-byte ids through the collation; ids of another type, or a locale without a
  // collation (the query then fails), are left to the query itself.
  if (!PersonsScannable(true)) return false;
  Scan s(dm_, path_, "Persons");
  const PersonColumns<TRecordColumn> c{s.C(path_, "id"), s.C(path_, "fullname"), s.C(path_, "sex"),
                                       s.C(path_, "birth_id"), s.C(path_, "death_id")};
  const nrd::TNRDBaseFieldType idType = nrd::FieldTypeToBaseType(c.id.Field().DataType());
  if (!PersonsScannable(idType == nrd::bftChar || idType == nrd::bftVarchar)) return false;
  std::vector<PersonRow> stored;
  stored.reserve(std::size_t(std::max<std::int64_t>(0, s.T().RecordCount())));
  std::unique_ptr<nrd::TIndexKeysOfRecords> checked = check_ ? check_->KeysFor("Persons", s.T()) : nullptr;
  for (s.T().First(); !s.T().Eof(); s.T().Next()) {
    IndexCheck::Add(checked.get(), s.T());
    c.Read(stored.emplace_back());
  }
  if (check_) check_->Done("Persons", std::move(checked));
  InQueryOrder(stored, rows);
  return true;
}

bool TAt4Reader::PersonsScannable(bool idNarrow) {
  // The query orders single-byte ids through the collation; ids of another type, or a locale without a
  // collation (the query then fails), are left to the query itself.
  return idNarrow && nrd::AnsiCompareText("a", "b", false) != 0;
}

void TAt4Reader::InQueryOrder(std::vector<PersonRow>& stored, std::vector<PersonRow>& rows) {
  // The query's order: NULL ids first, then by the collation of the ids, rows of equal ids in the table's
  // order. The collation key of each id turns its comparisons into byte comparisons.
  struct Item {
    TKeyHead head;
    std::uint32_t row;
    bool null;
  };
  std::vector<Item> items;
  ResizeReady(items, stored.size());
  std::vector<const std::string*> ids;
  ReserveReady(ids, stored.size());
  for (const PersonRow& r : stored)
    if (!r.idNull) ids.push_back(&r.id);
  // Plain ids are their own keys.
  const bool plain = At4PlainIds(ids);
  std::vector<std::string> keys(plain ? 0 : stored.size());
  const std::string none;
  const auto key = [&](std::size_t i) -> const std::string& {
    return stored[i].idNull ? none : plain ? stored[i].id : keys[i];
  };
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (!plain && !stored[i].idNull) keys[i] = nrd::AnsiSortKey(stored[i].id, false);
    items[i] = {TKeyHead(key(i)), std::uint32_t(i), stored[i].idNull};
  }
  std::sort(items.begin(), items.end(), [&key](const Item& a, const Item& b) {
    if (a.null != b.null) return a.null;
    const int c = TKeyHead::Compare(a.head, key(a.row), b.head, key(b.row));
    return c != 0 ? c < 0 : a.row < b.row;
  });
  // The rows put in that order where they are (each cycle of the permutation followed once), rather than
  // moved into a second list as large: no fresh memory for a copy of every row.
  std::vector<bool> placed(stored.size(), false);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (placed[i]) continue;
    // Position j takes the row items[j] names; the row first at i goes where the cycle closes.
    PersonRow first = std::move(stored[i]);
    std::size_t j = i;
    for (;;) {
      placed[j] = true;
      const std::size_t from = items[j].row;
      if (from == i) break;
      stored[j] = std::move(stored[from]);
      j = from;
    }
    stored[j] = std::move(first);
  }
  rows = std::move(stored);
  stored.clear();
}

void TAt4Reader::PersonsByQuery(std::vector<PersonRow>& rows) {
  nrd::TNRDQuery& q = dm_.Query_;
  q.Close();
  q.SetSQL(TDataModule2::kPersonSQL);
  OpenNamed(q, path_, "Persons");
  const auto column = [&](const char* name) { return TRecordColumn(q, FieldOf(q, path_, "Persons", name)); };
  const PersonColumns<TRecordColumn> c{column("id"), column("fio"), column("sex"), column("birth_id"), column("death_id")};
  rows.clear();
  for (q.First(); !q.Eof(); q.Next()) c.Read(rows.emplace_back());
  q.Close();
}

namespace {
// Persons filled on one thread; more rows go to several, each taking blocks of rows in turn.
constexpr std::size_t kPersonBlock = 512;
constexpr std::size_t kPersonsPerThread = 2048;
constexpr unsigned kMostPersonThreads = 8;
}  // namespace

// What one thread of the person pass keeps for itself: texts it makes once and shares among its
// persons, and the damaged values its persons met (listed in the persons' order after the pass).
struct TAt4Reader::PersonFill {
  FewTexts sexes;
  QHash<QString, TText> given;  // GIVN texts the store did not hold yet
  QString givenText;             // where the GIVN text to look up is put together
  struct Odd {
    std::size_t row;
    const Value* value;
  };
  std::vector<Odd> odd;
  // Texts every person may take, as nodes of this thread's own (the same texts): the threads then never
  // count holders of one node at once. The empty date, and the places' full names by place (made as met).
  std::optional<TDATES> empty;
  std::vector<TText> places;
};

namespace {
// A copy of a date whose texts are nodes of its own.
TDATES OwnTexts(const TDATES& d) {
  TDATES r = d;
  for (TText* t : {&r.ORIG, &r.NORM, &r.SORT1, &r.SORT2, &r.STYPE, &r.YEARS, &r.CALEN})
    if (!t->isEmpty()) *t = TText(t->str());
  return r;
}
}  // namespace

void TAt4Reader::FillPersons(std::vector<PersonRow>& rows, std::size_t from, std::size_t to, PersonFill& fill) {
  // A name's text (a short text, as TextOf(v, 0, 1) gives it) as the node every equal name shares.
  const auto name = [this](const Record* r, int code) {
    const Value* v = ValueOf(r, code);
    return v ? v->text : TText();
  };
  // A place's full name, as PlaceOf(v, 2) gives it, as the node every value of this thread that links
  // there shares.
  if (store_ && fill.places.size() != store_->places.size()) fill.places.assign(store_->places.size(), TText());
  const auto place = [this, &fill](const Value& v) {
    if (v.target == Value::kNoTarget) return TText();
    TText& own = fill.places[v.target];
    if (own.isEmpty() && !store_->places[v.target].full.isEmpty()) own = TText(store_->places[v.target].full.str());
    return own;
  };
  if (!fill.empty) fill.empty = OwnTexts(empty_);
  const TDATES& empty = *fill.empty;
  // A note's whole text, as TextOf(v, 1, 1) gives it; a damaged one is kept to be listed.
  const auto note = [&fill](std::size_t k, const Value& v) {
    if (!v.oddBlob) return v.text;
    fill.odd.push_back({k, &v});
    return TText();
  };
  // GIVN (first name, a blank, patronymic) as one node for every equal text of this thread. The text is
  // put together in one buffer of the thread, kept from person to person: only a text not met before
  // costs an allocation.
  const auto given = [&fill](const QString& first, const QString& patronymic) {
    QString& text = fill.givenText;
    text.resize(0);
    text.append(first).append(u' ').append(patronymic);
    const auto it = fill.given.constFind(text);
    if (it != fill.given.cend()) return *it;
    return *fill.given.insert(text, TText(text));
  };
  // Each person's records (its own, its birth's and its death's), found first in one tight loop that asks
  // for the id table some rows ahead (see TAt4IdIndex::Prefetch). The person loop then asks some rows
  // ahead for the records, and a few rows ahead for their values: each wait for memory overlaps others.
  struct Records {
    const Record *self, *birth, *death;
  };
  std::vector<Records> records(to - from);
  constexpr std::size_t kAhead = 8, kValuesAhead = 4, kDatesAhead = 2;
  for (std::size_t k = from; k < to; ++k) {
    if (k + kAhead < to && store_) {
      const PersonRow& ahead = rows[k + kAhead];
      store_->Prefetch(ahead.id);
      store_->Prefetch(ahead.birth);
      store_->Prefetch(ahead.death);
    }
    const PersonRow& row = rows[k];
    records[k - from] = {RecordOf(row.id), RecordOf(row.birth), row.death.empty() ? nullptr : RecordOf(row.death)};
  }
  const auto askValues = [this](const Record* r) {
    if (r == nullptr) return;
    for (const std::int32_t v : r->value)
      if (v >= 0) __builtin_prefetch(&store_->V(v));
  };
  const TText dead(QStringLiteral("+"));
  for (std::size_t k = from; k < to; ++k) {
    const Records* ahead = k + kAhead < to ? &records[k + kAhead - from] : nullptr;
    if (ahead != nullptr)
      for (const Record* r : {ahead->self, ahead->birth, ahead->death})
        if (r != nullptr) __builtin_prefetch(r);
    if (k + kValuesAhead < to) {
      const Records& a = records[k + kValuesAhead - from];
      askValues(a.self);
      askValues(a.birth);
      askValues(a.death);
    }
    if (k + kDatesAhead < to)
      for (const Record* r : {records[k + kDatesAhead - from].birth, records[k + kDatesAhead - from].death})
        if (const Value* v = ValueOf(r, cEventDate); v != nullptr && v->target != Value::kNoTarget)
          __builtin_prefetch(&store_->dates[v->target]);
    PersonRow& row = rows[k];
    TINDI& p = model_.aIndi[k + 1];
    p.INDI = QString::number(k + 1);
    p._UID = WideFromAnsi(row.id);
    p.SEX = fill.sexes.Of(row.sex);
    p.FIO1 = std::move(row.fio);
    const Record* self = records[k - from].self;
    if (const Value* v = ValueOf(self, cResidence)) {
      p.RESI_PLAC = place(*v);
      p.NOTE = note(k, *v);
    }
    const Record* birthEvent = records[k - from].birth;
    if (!EventDate(birthEvent, p.BIRT_DATE)) p.BIRT_DATE = empty;
    p.BIRT_DATE.CALEN = WideFromAnsi(row.birth);
    if (const Value* v = ValueOf(birthEvent, cEventPlace)) p.BIRT_PLAC = place(*v);
    if (const Value* v = ValueOf(birthEvent, cEventNote)) p.BIRT_NOTE = note(k, *v);
    if (!row.death.empty()) {
      const Record* deathEvent = records[k - from].death;
      p.DEAT = dead;
      if (!EventDate(deathEvent, p.DEAT_DATE)) p.DEAT_DATE = empty;
      p.DEAT_DATE.CALEN = WideFromAnsi(row.death);
      if (const Value* v = ValueOf(deathEvent, cEventPlace)) p.DEAT_PLAC = place(*v);
      if (const Value* v = ValueOf(deathEvent, cEventNote)) p.DEAT_NOTE = note(k, *v);
    }
    p.SURN = p.SURN1 = name(self, cSurname);
    p.FIRS1 = name(self, cFirstName);
    p.PATR1 = name(self, cPatronymic);
    p.SURN0 = name(self, cBirthSurname);
    p.GIVN = given(p.FIRS1, p.PATR1);
    p.iPr = -1;
    p.iPot = -1;
  }
}

void TAt4Reader::PersonPass(const GedProgress& progress, std::vector<PersonRow>& rows, const std::function<void()>& beside) {
  const std::size_t n = rows.size();
  const auto max = static_cast<std::int64_t>(n);
  // Every person is made at once and filled in place (a person is some forty texts, moved one by one
  // when made beside the list); a stop or failure drops those after the last whole one. Persons made
  // already are left alone: the families may be being made on them.
  if (model_.aIndi.size() != n + 1) ResizeLarge(model_.aIndi, n + 1);
  if (progress) progress(0, max);
  // The rows are filled in blocks, on several threads for a large tree. This thread gives progress as
  // one pass over the rows would (every kProgressStep rows, counted over the blocks done from the first
  // on) and looks at the stop flag after each call: a stop seen at row `pos` keeps the persons before it,
  // as one pass would.
  const std::size_t blocks = (n + kPersonBlock - 1) / kPersonBlock;
  const unsigned threads =
      unsigned(std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), kMostPersonThreads), 1,
                                       std::max<std::size_t>(1, n / kPersonsPerThread)));
  std::vector<PersonFill> fills(threads);
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[blocks]);
  for (std::size_t b = 0; b < blocks; ++b) done[b] = false;
  std::atomic<std::size_t> nextBlock{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable blockDone;
  const auto work = [&](unsigned t) {
    for (;;) {
      if (stop) return;
      const std::size_t b = nextBlock++;
      if (b >= blocks) return;
      const std::size_t end = std::min(n, (b + 1) * kPersonBlock);
      ReadyHeap((end - b * kPersonBlock) * at4memory::kBytesPerPerson, n / threads * at4memory::kBytesPerPerson);
      FillPersons(rows, b * kPersonBlock, end, fills[t]);
      {
        const std::lock_guard<std::mutex> lock(mu);
        done[b] = true;
      }
      blockDone.notify_one();
    }
  };
  std::int64_t pos = max;  // the row a stop was seen at, as one pass counts them; all rows when none
  bool stopped = false;
  {
    Workers workers(stop);
    // One thread's rows are filled here when they are few; else a worker fills them while this thread
    // gives progress.
    if (threads > 1 || (progress && n >= kPersonsPerThread))
      for (unsigned t = 0; t < threads; ++t) workers.Run([&work, t] { work(t); });
    else
      work(0);
    if (beside) beside();
    const auto seen = [&](std::int64_t at) {
      if (!model_.AbortFlag) return false;
      pos = at;
      return true;
    };
    stopped = n > 0 && seen(1);
    std::int64_t reported = 0;
    std::size_t prefix = 0;  // blocks done from the first on
    while (!stopped && prefix < blocks && !stop) {
      {
        std::unique_lock<std::mutex> lock(mu);
        blockDone.wait_for(lock, std::chrono::milliseconds(20), [&] { return done[prefix].load() || stop.load(); });
        while (prefix < blocks && done[prefix]) ++prefix;
      }
      const auto filled = static_cast<std::int64_t>(std::min(n, prefix * kPersonBlock));
      while (!stopped && reported + kProgressStep <= filled) {
        reported += kProgressStep;
        if (progress) progress(reported, max);
        stopped = seen(reported);
      }
    }
    if (stopped) stop = true;
    workers.Join();
    workers.Rethrow();
  }
  const std::size_t kept = stopped ? std::size_t(pos - 1) : n;
  model_.aIndi.resize(kept + 1);
  // The damaged values of the persons kept, listed in the order one pass meets them.
  std::vector<std::pair<std::size_t, const Value*>> odd;
  for (const PersonFill& f : fills)
    for (const PersonFill::Odd& o : f.odd)
      if (o.row < kept) odd.emplace_back(o.row, o.value);
  std::stable_sort(odd.begin(), odd.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& o : odd) TextOf(*o.second, 1, 1);
  if (progress) progress(pos, max);
}

void TAt4Reader::ReadRoles(TAt4RoleRows& rows, bool& made) {
  // The role query's rows, made in memory from one scan of the role table (see TAt4RoleRows).
  {
    Scan s(dm_, path_, "EventDetails");
    std::unique_ptr<nrd::TIndexKeysOfRecords> keys = check_ ? check_->KeysFor("EventDetails", s.T()) : nullptr;
    s.T().First();
    rows.Read(s.T(), path_, [&] { IndexCheck::Add(keys.get(), s.T()); });
    if (check_) check_->Done("EventDetails", std::move(keys));
  }
  made = rows.Make(kCombinationsPerRole * rows.roles.size() + kCombinationAllowance);
}

std::vector<TAt4Reader::Marriage> TAt4Reader::Families(TAt4FamilyBuilder& families, const TAt4RoleRows& rows,
                                                       std::size_t end) {
  std::vector<Marriage> marriages;
  // A family per row at most: room made at once, so that the list never moves its families as it grows.
  ReserveLarge(model_.aFam, model_.aFam.size() + end);
  // The rows as the builder takes them, made first by several threads at once, each for a run of rows
  // (the lookups only read the builder's index): the builder then reads one array in order, and looks
  // at the role rows only where the father or mother changes. The rows are made and taken a window at a
  // time: a window's array is small enough to stay in the cache and to be reused, where one array for all
  // rows took tens of megabytes of fresh memory while the rest of the tree was read.
  const std::vector<TAt4RoleRows::Role>& roles = rows.roles;
  constexpr std::size_t kWindow = 32768;
  const std::size_t window = std::min(end, kWindow);
  const std::unique_ptr<TAt4FamilyBuilder::Row[]> steps(new TAt4FamilyBuilder::Row[std::max<std::size_t>(window, 1)]);
  const std::string none;  // the id of no father or mother, which the steps point to
  const std::int64_t noOne = families.First(none);
  // Makes the steps of rows [from, to) of the window that starts at row base.
  const auto make = [&](std::size_t base, std::size_t from, std::size_t to) {
    const std::string* previousFather = nullptr;
    const std::string* previousMother = nullptr;
    for (std::size_t row = from; row < to; ++row) {
      const TAt4RoleRows::Made made = rows.RolesOf(row);
      const auto text = [&](std::uint32_t role) -> const std::string& {
        return role == TAt4RoleRows::kNoRole ? none : roles[role].p;
      };
      const auto first = [&](std::uint32_t role) {
        return role == TAt4RoleRows::kNoRole ? noOne : families.First(roles[role].p);
      };
      TAt4FamilyBuilder::Row& step = steps[row - base];
      step.father = &text(made.father);
      step.mother = &text(made.mother);
      step.noFather = step.father->empty();
      step.noMother = step.mother->empty();
      step.fatherFirst = first(made.father);
      step.motherFirst = first(made.mother);
      step.childFirst = rows.Couple(row) ? 0 : first(made.third);
      if (row == from && row > 0) {
        const TAt4RoleRows::Made before = rows.RolesOf(row - 1);
        previousFather = &text(before.father);
        previousMother = &text(before.mother);
      }
      step.same = previousFather != nullptr && *previousFather == *step.father && *previousMother == *step.mother;
      previousFather = step.father;
      previousMother = step.mother;
    }
  };
  const std::size_t parts =
      std::clamp<std::size_t>(std::min<std::size_t>(std::thread::hardware_concurrency(), 4), 1, window / 8192 + 1);
  constexpr std::size_t kAhead = 8;
  for (std::size_t base = 0; base < end; base += window) {
    const std::size_t count = std::min(window, end - base);
    // The texts the window's families take (their keys, the spouses' ids), readied on this thread first.
    ReadyHeap(count * at4memory::kBytesPerRoleRow, (end - base) * at4memory::kBytesPerRoleRow);
    {
      const auto cut = [&](std::size_t k) { return base + count * k / parts; };
      std::vector<std::thread> helpers;
      std::vector<std::exception_ptr> errors(parts);
      for (std::size_t k = 1; k < parts; ++k) {
        try {
          helpers.emplace_back([&, k] {
            try {
              make(base, cut(k), cut(k + 1));
            } catch (...) {
              errors[k] = std::current_exception();
            }
          });
        } catch (const std::system_error&) {
          make(base, cut(k), cut(k + 1));  // no thread to be had: this one does the part
        }
      }
      try {
        make(base, cut(0), cut(1));
      } catch (...) {
        errors[0] = std::current_exception();
      }
      for (std::thread& t : helpers) t.join();
      for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    }
    for (std::size_t row = base; row < base + count; ++row) {
      if (row + kAhead < base + count) {
        const TAt4FamilyBuilder::Row& ahead = steps[row + kAhead - base];
        families.Prefetch(ahead.fatherFirst);
        families.Prefetch(ahead.motherFirst);
        families.Prefetch(ahead.childFirst);
      }
      if (!rows.Couple(row)) {
        families.ChildRow(steps[row - base]);
        continue;
      }
      // A couple row: husband in column 1, wife in column 4, the event in column 7.
      const std::string& event = rows.Text(row, 6);
      const std::int64_t f = families.CoupleRow(steps[row - base], !event.empty());
      if (f != 0 && !event.empty()) marriages.push_back({f, row});
    }
  }
  return marriages;
}

void TAt4Reader::MarriageDetails(const TAt4RoleRows& rows, const std::vector<Marriage>& marriages,
                                 std::vector<const Value*>* odd) {
  for (const Marriage& m : marriages) {
    TFAM& fam = model_.aFam[std::size_t(m.family)];
    const Record* marriage = RecordOf(rows.Text(m.row, 6));
    TDATES date;
    if (EventDate(marriage, date)) fam.MARR_DATE = date;
    const Value* place = ValueOf(marriage, cEventPlace);
    const Store::PlaceRow* row = place ? store_->Place(*place) : nullptr;
    fam.MARR_PLAC = row ? row->full : TText();
    const Value* note = ValueOf(marriage, cEventNote);
    if (note != nullptr && odd != nullptr && note->oddBlob) {
      odd->push_back(note);
      fam.MARR_NOTE = TText();
    } else if (odd != nullptr) {
      fam.MARR_NOTE = note ? note->text : TText();
    } else {
      fam.MARR_NOTE = note ? TextOf(*note, 1, 1) : QString();
    }
  }
}

void TAt4Reader::DropFamilies() {
  model_.aFam.resize(1);
  for (std::size_t i = 1; i < model_.aIndi.size(); ++i) {
    model_.aIndi[i].FAMS.clear();
    model_.aIndi[i].FAMC = 0;
  }
}

void TAt4Reader::FamilyPass(const GedProgress& progress, TAt4RoleRows& rows, bool made,
                            std::optional<std::vector<Marriage>>& built, const std::vector<const Value*>* odd) {
  if (!made) throw EAt4Read(EAt4Read::TooManyRoles, path_);
  const auto max = static_cast<std::int64_t>(rows.Size());
  // The families of all rows (made during the tables' read when the persons were known by then), then
  // the progress and the stop flag as one pass over the rows gives them; a stop seen at a row leaves
  // the families of the rows before it alone, made again.
  std::vector<Marriage> marriages;
  if (built) {
    marriages = std::move(*built);
  } else {
    TAt4FamilyBuilder families(model_);
    marriages = Families(families, rows, rows.Size());
  }
  if (progress) progress(0, max);
  std::int64_t pos = 0;
  bool stopped = false;
  for (std::size_t row = 0; row < rows.Size() && !stopped; ++row) {
    ++pos;
    if (progress && pos % kProgressStep == 0) progress(pos, max);
    stopped = model_.AbortFlag;
  }
  if (stopped) {
    DropFamilies();
    TAt4FamilyBuilder families(model_);
    marriages = Families(families, rows, std::size_t(pos - 1));
    MarriageDetails(rows, marriages);
  } else if (odd != nullptr) {
    // The details were taken beside the person pass: its damaged notes listed now, in their order.
    for (const Value* v : *odd) TextOf(*v, 1, 1);
  } else {
    MarriageDetails(rows, marriages);
  }
  if (progress) progress(pos, max);
}

void At4_Indi(Model& model, TDataModule2& dm, const QString& path, const GedProgress& progress) {
  TAt4Reader(model, dm).At4_Indi(path, progress);
}

// The ".at5" reader's read as a whole (see At5Reader.h): opening the file in one read transaction, the look
// at the schema, the order of the passes, the lookups of the tables the read keeps, and the read as the
// program calls it (At5_Indi).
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
#include "sources/readers/At5ReaderParts.h"

#include <sqlite3.h>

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

using namespace at5parts;

namespace {

// While SQLite reads the tables, the window gets a chance to repaint (and the user to stop) every this
// many progress points of the connection.
constexpr std::uint64_t kTicksPerProgress = 64;

// The rows the family pass may make from the role table: this many per role row plus a fixed allowance.
// A family tree's events have a father, a mother and a few children, far below it; an event with hundreds
// of each would make millions of combinations out of a few hundred rows.
constexpr std::uint64_t kCombinationsPerRole = 8;
constexpr std::uint64_t kCombinationAllowance = 10000;
// The fewest role rows whose families are made on a thread of their own beside the person pass.
constexpr std::size_t kRolesPerThread = 4096;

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

}  // namespace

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
  platform::TWorkerThreads worker("at5.families");
  struct Join {
    platform::TWorkerThreads& worker;
    std::function<void()> stop;
    ~Join() {
      if (worker.Running() == 0) return;
      stop();  // only reached by a failure of the table reads or the person pass
      worker.Join();
    }
  } join{worker, [&] { signal(nullptr); }};
  ReadTables(t, stop, late, deadline, [&] {
    bound = kCombinationsPerRole * t.roles.Rows() + kCombinationAllowance;
    // Few role rows are made into families here after the person pass rather than on a thread of their
    // own beside it.
    if (t.roles.Rows() < kRolesPerThread) return;
    worker.Start([&] {  // no thread to be had: the families are made here after the person pass
      try {
        familyWork();
      } catch (...) {
        failure = std::current_exception();
      }
    });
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
  if (worker.Running() > 0)
    worker.Join();
  else if (!model_.AbortFlag)
    familyWork();
  // Both passes read the kept tables (the family pass for its marriages' dates and places): once both are
  // done, the tables and their lookups give their memory back, rather than when the read ends.
  for (platform::TSqliteTable* kept : {&dm_.FDTable_Values, &dm_.FDTable_Dates, &dm_.FDTable_ValuesLinks}) kept->Close();
  for (TAt5KeyIndex* keys : {&valuesKeys_, &datesKeys_, &linksKeys_}) keys->Clear();
  worker.Rethrow();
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

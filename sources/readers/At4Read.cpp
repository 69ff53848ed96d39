// The ".at4" reader's read as a whole (see At4Reader.h): opening the file, reading it again when another
// program committed meanwhile, the order of the passes, the lookups of the store the read leaves, and the
// read as the program calls it (At4_Indi).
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
#include "sources/readers/At4IndexCheck.h"
#include "sources/readers/At4ReaderParts.h"

#include <sys/stat.h>

#include <QFile>

using namespace at4parts;

namespace {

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

// Which file stands under the name (its device and inode), or none when there is none. A program that
// replaces the database (a compaction, a copy renamed over it) leaves the name to another file, whose
// count of change sets may even equal the old one's.
std::optional<std::pair<std::uint64_t, std::uint64_t>> FileUnderName(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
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
  // file that keeps changing under the reader is in use. The engine opens the file by its name more than
  // once in a read, so a file renamed over it meanwhile mixes two files: that too reads the tree again.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    const auto fileBefore = FileUnderName(path);
    const std::optional<std::int32_t> before = CommittedChangeSets(path, dm_.dbAT4.Password());
    std::exception_ptr failure;
    try {
      readOnce();
    } catch (...) {
      failure = std::current_exception();
    }
    const bool replaced = fileBefore && FileUnderName(path) != fileBefore;
    if (!model_.AbortFlag &&
        (replaced || (before && CommittedChangeSets(path, dm_.dbAT4.Password()) != before))) {
      if (attempt < kAttempts) continue;
      model_.Clear();
      model_.aIndi[0].BIRT_DATE = empty_;
      throw EAt4Read(EAt4Read::Busy, path);
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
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

void At4_Indi(Model& model, TDataModule2& dm, const QString& path, const GedProgress& progress) {
  TAt4Reader(model, dm).At4_Indi(path, progress);
}

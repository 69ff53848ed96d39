// The ".at5" reader: turns an SQLite database of the genealogy program into the family-tree model.
// Persons come one per id of the Persons table (with their record-stamp row, their name values and
// their birth and death events' dates, places and notes looked up by key); then families are assembled
// from the roles persons play in events (child with father and mother, husband with wife), taken in the
// order of father, mother and order.
//
// Linear whatever the file's indexes: every table is read once in its own storage order (no index of the
// file is used) and every join is made in memory, so the cost does not depend on which indexes the file
// happens to have, and the rows held never exceed what the tables hold (an event with many fathers,
// mothers and children, whose combinations would outgrow the tables, is refused).
//
// What it never does: it never writes to the file nor leaves a file beside it (see platform/SqliteDb.h),
// never creates one, never runs a view or a virtual table where it expects a table, and never leaves a
// half-filled last person when stopped.
// Errors: EAt5Read (a keyed message: the file cannot be opened, is no SQLite database, is damaged or
// busy, lacks a table or column, has a view where a table belongs, holds too many role combinations, or
// took longer than the time limit); the model is then in an unspecified but valid state and the caller
// resets it. Missing values, links, places and dates give empty texts (a missing date gives the empty
// parsed date); values of the wrong type read as 0 or empty.
// Stopping: the progress callback runs while SQLite reads the tables, after each of the first small
// rounds of persons (10 at first, growing to a few thousand), about every 20 ms while threads fill the
// rest, and every 10 rows of the family pass; when it has set model.AbortFlag, the read ends: during the
// table reads with an empty model, during the person pass with the persons filled before the first
// unfinished one (whole persons only) and no family.
// The connection stays open after a read (until the next read or CloseAll), like the module's.
// Threads: the tables are read at once, the large ones in parts (ranges of row ids), through helper
// connections of their own to the same file (while the module's connection holds its snapshot), the
// person, stamp and role tables first. As soon as those are read, while the others still are, the
// persons are placed and their room made, and the role query's rows and then the families are made, on
// threads of their own (the families need the persons' indexes only; the marriages' dates, places and
// notes wait for the kept tables). Then the persons are filled on several threads from the rows kept in
// memory, and the families' links are given to them once they are filled. All of it is made aside: the
// model takes the persons' room once the tables are read, and the families at the end. The caller's
// thread makes every progress call; the callback must not read the model during the person pass. The
// model is the same for any number of threads.
#pragma once

#include "app/core/GDate.h"
#include "app/core/GedcomReader.h"
#include "app/core/Model.h"
#include "platform/SqliteDb.h"
#include "sources/Unit3.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

// An ".at5" file that cannot be read: the reason as a translation key with its Russian text.
class EAt5Read : public EFamilyTreeRead {
 public:
  enum Kind { OpenFailed, NotDatabase, Damaged, Busy, NotFamilyTree, NotATable, TooManyRoles, TooSlow, ReadFailed };
  // detail: the table or "table.column" for NotFamilyTree and NotATable.
  EAt5Read(Kind kind, const QString& path, const QString& detail = QString())
      : EFamilyTreeRead(Key(kind), DefaultText(kind), {path, detail}), kind_(kind) {}
  Kind What() const { return kind_; }
  using EFamilyTreeRead::DefaultText;
  using EFamilyTreeRead::Key;
  static QString Key(Kind kind);
  static QString DefaultText(Kind kind);

 private:
  Kind kind_;
};

// The rows of the data module's role query (TDataModule3::kRoleSQL), made in memory from the rows of the
// role table (columns p_id, e_id, er_id, e_ord, e_db_id, er_db_id; rows in any order): the same rows in
// the same order, whatever indexes the file has, in n log n time. The query's columns: the father's p_id,
// er_id and e_ord, the mother's p_id, er_id and e_ord, the child's p_id (a couple row: the event), and 1
// for a child row, 0 for a couple row (husband and wife, or roles 40 and 41, stand for father and mother).
// The role row set must outlive this object.
class TAt5RoleRows {
 public:
  explicit TAt5RoleRows(const platform::TSqliteRowSet& roles);
  // Makes the rows; false, with no rows, when they would be more than bound (a few events with hundreds
  // of fathers, mothers and children make millions of combinations), or when cancel was set meanwhile
  // (tested between its steps). Changes nothing but this object, so it may run on a thread of its own
  // while others read the role rows.
  bool Make(std::uint64_t bound, const std::atomic<bool>* cancel = nullptr);
  std::size_t Size() const { return rows_.size(); }
  // Gives the rows' memory back; the object then has no rows.
  void Release() { std::vector<Row>().swap(rows_); }
  // REQUIRES: row < Size(), 0 <= col < 8.
  platform::TSqliteValue Value(std::size_t row, int col) const;
  bool Couple(std::size_t row) const { return rows_[row].couple; }
  // The role row whose person column 0 or 3 shows (the father or husband, the mother or wife), or whose
  // person column 6 of a child row shows; -1 when the column is NULL there. REQUIRES: row < Size().
  std::ptrdiff_t PersonRow(std::size_t row, int col) const;

 private:
  struct Row {
    std::uint32_t a, b, c;  // child row: child, father, mother; couple row: husband, wife
    bool couple;
  };
  struct Ref {
    const platform::TSqliteRowSet* set;
    std::size_t row;
    int col;
  };
  Ref Cell(const Row& r, int col) const;
  int Compare(const Row& x, const Row& y, int col) const;
  // Make for role rows as family trees hold them (see the .cpp); nullopt, with no rows, for others.
  std::optional<bool> MakePacked(std::uint64_t bound, const std::atomic<bool>* cancel);
  const platform::TSqliteRowSet& roles_;
  platform::TSqliteRowSet consts_;  // NULL, 0, 1
  std::vector<Row> rows_;
};

// Integer ids to integer values in one open-addressing table: no allocation per id, so maps of a
// million persons cost a few arrays. Not thread-safe for inserts; finds may run at once.
class TAt5IdMap {
 public:
  void Clear() {
    slots_.clear();
    narrow_.clear();
    dense_.clear();
    count_ = 0;
  }
  // Room for n ids without growing. When every id will lie in [least, most] and these are dense (see
  // Freeze), the map is the array by id from the start (while the ids inserted stay in it).
  void Reserve(std::size_t n, std::int64_t least = std::numeric_limits<std::int64_t>::min(),
               std::int64_t most = std::numeric_limits<std::int64_t>::max());
  // Maps id to v unless id is mapped already (the first value stays); true when it was added.
  bool TryEmplace(std::int64_t id, std::int64_t v);
  // The value of id, if mapped.
  std::optional<std::int64_t> Find(std::int64_t id) const {
    const std::uint64_t at = std::uint64_t(id);
    if (!narrow_.empty()) {
      if (at < narrow_.size() && narrow_[std::size_t(at)] != kNarrowAbsent) return narrow_[std::size_t(at)];
      return std::nullopt;
    }
    if (!dense_.empty() || slots_.empty()) {
      if (at < dense_.size() && dense_[std::size_t(at)] != kAbsent) return dense_[std::size_t(at)];
      return std::nullopt;
    }
    return FindSlot(id);
  }
  // Done inserting for now: when the ids are dense (0 up to a few times their number, as a family tree's
  // ids are), the values move to one array indexed by id, so a find reads one place near the last one
  // instead of a hash slot anywhere in memory. Finds the same; an insert after it goes back to the hash.
  void Freeze();
  std::size_t Size() const { return count_; }
  // Ids below this bound are dense for a map of n ids.
  static std::uint64_t DenseLimit(std::size_t n) { return 16 * std::uint64_t(n) + 1024; }
  // The array by id that marks an id not mapped (see Adopt).
  static constexpr std::uint32_t kNarrowAbsent = std::numeric_limits<std::uint32_t>::max();
  // Becomes the map whose value of id is byId[id] (kNarrowAbsent: not mapped), made by the caller in
  // one array by id (filled as a caller's own work needs). REQUIRES: count values in byId are mapped.
  void Adopt(std::vector<std::uint32_t>&& byId, std::size_t count) {
    Clear();
    narrow_ = std::move(byId);
    count_ = count;
  }

 private:
  static std::size_t Hash(std::int64_t id) {
    std::uint64_t x = static_cast<std::uint64_t>(id) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
  void Rehash(std::size_t capacity);
  // The array by id in eight bytes a value, from the four-byte one.
  void Widen();
  static bool Narrow(std::int64_t v) { return v >= 0 && v < std::int64_t(kNarrowAbsent); }
  // A slot holds its id, value and use together: a probe reads one place in memory.
  struct Slot {
    std::int64_t key = 0, value = 0;
    bool used = false;
  };
  std::optional<std::int64_t> FindSlot(std::int64_t id) const;
  static constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();
  std::vector<Slot> slots_;
  // The array by id (slots_ then empty): in four bytes a value while every value fits them (the values
  // are rows and places, and the ids of a large tree run to some millions), else in eight. At most one
  // of the two holds anything; kNarrowAbsent or kAbsent marks an id not mapped.
  std::vector<std::uint32_t> narrow_;
  std::vector<std::int64_t> dense_;
  std::size_t count_ = 0;
};

// The full-key lookups of a kept table (see TSqliteTable::FindKeptRow) for the few keys the reader
// asks, (record table, field, record id): per record table and field, a flat array indexed by the
// record id when its ids are dense, else its ids and rows in id order, searched. Persons are filled in
// id order, so a lookup reads near the last one instead of a hash slot and then the row's key cells.
// (The ids of a family tree's persons, events and places come from one sequence: the ids of one field
// are often a fraction of those up to the greatest, where an array would be mostly empty.) Ids from 0
// to a bound set by the table's size are held; Covers tells whether a key is answered here (else the
// table's own lookup answers). Finds the row the table's lookup finds: the first in row order of equal
// keys, whole numbers only. Finds may run at once; Build replaces all.
class TAt5KeyIndex {
 public:
  struct Field {
    int table, field;  // field 0 for a table keyed by record table and id alone
  };
  // keys: t's key columns, the record table first, then the field (if any) and the record id.
  // REQUIRES: keys.size() 2 or 3, fields.size() <= kMostFields.
  void Build(const platform::TSqliteTable& t, std::initializer_list<const char*> keys,
             std::initializer_list<Field> fields);
  // Empties the index and gives its memory back.
  void Clear() {
    for (std::size_t g = 0; g < kMostFields; ++g) {
      std::vector<std::uint32_t>().swap(rows_[g]);
      std::vector<std::uint64_t>().swap(sorted_[g]);
    }
    count_ = 0;
    limit_ = 0;
    generation_ = 0;
  }
  // Whether Find answers for this key of t: t unchanged since Build, the field held, the id in bounds.
  bool Covers(const platform::TSqliteTable& t, std::int64_t table, std::int64_t field, std::int64_t rec) const {
    return t.Generation() == generation_ && rec >= 0 && rec < limit_ && Group(table, field) >= 0;
  }
  // The kept row of the key, -1 when none. REQUIRES: Covers.
  std::ptrdiff_t Find(std::int64_t table, std::int64_t field, std::int64_t rec) const {
    const std::size_t g = std::size_t(Group(table, field));
    const std::vector<std::uint32_t>& rows = rows_[g];
    if (!rows.empty() || sorted_[g].empty())
      return std::uint64_t(rec) < rows.size() ? std::ptrdiff_t(rows[std::size_t(rec)]) - 1 : -1;
    return FindSorted(sorted_[g], rec);
  }
  static constexpr std::size_t kMostFields = 8;

 private:
  int Group(std::int64_t table, std::int64_t field) const {
    for (std::size_t g = 0; g < count_; ++g)
      if (fields_[g].table == table && fields_[g].field == field) return int(g);
    return -1;
  }
  static std::ptrdiff_t FindSorted(const std::vector<std::uint64_t>& sorted, std::int64_t rec);
  Field fields_[kMostFields] = {};
  // Dense ids: by record id, the kept row + 1 (0: none). Else, in sorted_: the record id times 2^32
  // plus the kept row, in order, one per id.
  std::vector<std::uint32_t> rows_[kMostFields];
  std::vector<std::uint64_t> sorted_[kMostFields];
  std::size_t count_ = 0;
  std::int64_t limit_ = 0;  // ids held: 0 <= id < limit_
  std::uint64_t generation_ = 0;
};

// A seam for tests: when set, every thread that fills the persons after the first rounds calls it with
// the read's halt flag each time it has finished a block, before it takes the next. A test holds the
// threads there until the stop it gives from a progress call has reached them, so that the stop lands
// while blocks are unfinished however fast the machine is. Null (the default) in the program.
using At5BlockHook = void (*)(const std::atomic<bool>& halt);
void SetAt5BlockHook(At5BlockHook hook);

class TAt5Reader {
 public:
  // today fixes the date parser's "today" (the empty date's upper bound); tests pass a fixed one.
  TAt5Reader(Model& model, TDataModule3& dm, TDateContext today = TDateContext::Now());

  // Reads the file at path into the model (replacing what it held). nameTemplate builds FIO1 (the
  // default template when empty).
  void At5_Indi(const QString& path, const QString& nameTemplate = QString(), const GedProgress& progress = {});

  // The longest a read may keep SQLite working before it is given up (EAt5Read::TooSlow): a last guard
  // against a file that would keep it busy for ever, far above what any family tree takes.
  static constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::minutes(5);
  void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
  // The rows of a table (by the width of its row ids) worth a thread of their own when the tables are
  // read in parts; a test makes it small, so that a small file is read in many parts.
  static constexpr std::uint64_t kDefaultRowsPerPart = 32768;
  void SetRowsPerPart(std::uint64_t rows) { rowsPerPart_ = rows > 0 ? rows : 1; }

  // Value lookups over the open tables (see the .cpp for the rules). iTable <= 0 reads the table's
  // current row instead of looking one up.
  QString fDesc5(int iTable, int iField, std::int64_t iRec, int iFull, int iCRLF);
  QString fValue5(int iTable, int iField, std::int64_t iRec);
  QString fPlace5(int iTable, int iField, std::int64_t iRec, int iType);
  QString fDate5(const QString& sRid) const;
  TDATES ADate_RDates5(int iTable, std::int64_t iRec);

  // Texts met again within one part of a pass (surnames, names, places) are made once and shared by the
  // persons of that part; one cache per part, never shared by threads (see the .cpp).
  class TextCache;

 private:
  struct Tables;
  void Read(const QString& path, const QString& nameTemplate, const GedProgress& progress);
  void CheckSchema();
  // Reads the person, stamp and role tables and fills the three value tables (prepared), several at once
  // through helper connections; stop ends every read (ESqliteError SQLITE_INTERRUPT), late tells that
  // the time limit set it. rolesRead is called once t.roles holds the role table, and placed once the
  // persons are placed and listed (PlacePersons, ListPersons; t.personOf and personsEnd_ known): each on
  // the thread that read the last part it needs, while other tables may still be read, or on this thread
  // after the reads. On return the model has room for the persons from t.origin on, and the kept tables'
  // lookups are built.
  void ReadTables(Tables& t, std::atomic<bool>& stop, std::atomic<bool>& late,
                  std::chrono::steady_clock::time_point deadline, const std::function<void()>& rolesRead,
                  const std::function<void()>& placed);
  // Orders the person rows, finds their stamps and lists the persons read with their name slots (in t),
  // from the person and stamp rows alone, and gives the stamp rows back; changes nothing but t.
  void PlacePersons(Tables& t) const;
  // Lists the persons read in the order of their indexes (t.starts, from t.origin on) and maps their
  // places in t.names to their indexes (t.personOf); changes nothing but t.
  void ListPersons(Tables& t) const;
  // ready is called once the kept tables may be read by other threads, before the persons are filled.
  void PersonPass(Tables& t, const QString& nameTemplate, const GedProgress& progress,
                  const std::function<void()>& ready);
  // The family links of the persons by index, kept aside while the persons are filled.
  // The families made, from the model's first new index on (the ones before are placeholders), and the
  // family links of the persons by index, kept aside while the persons are filled.
  struct Links {
    std::vector<TFAM> families;
    std::vector<std::int64_t> famc;
    std::vector<std::vector<std::int64_t>> fams;
  };
  // Makes the families of the role query's rows (made from t.roles, see TAt5RoleRows::Make) in
  // links.families, the first at index origin, and their persons' links in links; changes nothing of the
  // model. Needs the persons' indexes only, not the persons, so it may run while they are filled, and
  // before the kept tables are read: it calls tablesReady (which waits for them; false when the read
  // stops) before the marriages' dates, places and notes. False, with families half made, when cancel
  // was set meanwhile or tablesReady gave false.
  bool FamilyPass(const Tables& t, const TAt5RoleRows& rows, std::size_t origin, Links& links,
                  const std::atomic<bool>& cancel, const std::function<bool()>& tablesReady);
  // Column positions in the value tables, found again whenever a table was (re)opened.
  struct Columns {
    std::uint64_t values = 0, links = 0, dates = 0;  // table generations the positions belong to
    int vstr = 0, vblob = 0, vlink = 0;
    // The cells a date is made of, in this order: d, m, y, d2, m2, y2, isjulian, isdateBC, type,
    // sortdate, sortdate2.
    static constexpr int kDateCells = 11;
    int date[kDateCells] = {};
  };
  const Columns& Cols();
  // One person of the person pass, from the tables' kept rows alone: it changes nothing but p, so the
  // persons of a round are filled on several threads at once. A note whose short text may be cut takes
  // its whole text from the kept rows; when those lack it, the note is left for the caller's thread,
  // which reads the whole text from the file (longNote set).
  struct Start;
  void FillPerson(TINDI& p, const Start& s, std::int64_t index, const Tables& t, const QString& nameTemplate,
                  bool& longNote, TextCache& cache) const;
  // Kept-row lookups, safe on several threads: the short text of a value, the name of a linked place,
  // the date of a record.
  QString KeptText(int iTable, int iField, std::int64_t iRec, TextCache* cache = nullptr) const;
  QString KeptPlace(int iTable, int iField, std::int64_t iRec, int iType, TextCache* cache = nullptr) const;
  // With a cache, a date whose cells equal those of one made before shares its texts.
  TDATES KeptDate(int iTable, std::int64_t iRec, TextCache* cache = nullptr) const;
  // The person of an id, and the person whose _UID is the id's text (its decimal text for a number); 0
  // when none. Every _UID is the decimal text of an integer id, so a text id matches exactly when it is
  // the canonical decimal text of a person's id. REQUIRES: the persons are mapped (see PersonPass).
  static std::int64_t PersonById(const Tables& t, std::int64_t id);
  static std::int64_t PersonByUid(const Tables& t, const QString& id);

  Model& model_;
  TDataModule3& dm_;
  TDateContext today_;
  std::chrono::milliseconds timeLimit_ = kDefaultTimeLimit;
  std::uint64_t rowsPerPart_ = kDefaultRowsPerPart;
  bool timedOut_ = false;
  TDATES empty_;  // the empty parsed date, made once
  Columns cols_;
  // The kept value, link and date tables' lookups for person, event and place records (built once the
  // tables are read).
  TAt5KeyIndex valuesKeys_, linksKeys_, datesKeys_;
  std::int64_t personsEnd_ = 0;  // the index after the last person of the read
};

// The reader as the program calls it, with the program's data module.
void At5_Indi(Model& model, TDataModule3& dm, const QString& path, const QString& nameTemplate = QString(),
              const GedProgress& progress = {});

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
// model is the same for any number of threads. Helpers read only when the tables' rows are worth them
// (see SetRowsPerPart): a small file is read on the caller's thread, its room and (for a few thousand
// role rows) its families made there too.
#pragma once

#include "app/core/GDate.h"
#include "app/core/GedcomReader.h"
#include "app/core/Model.h"
#include "platform/SqliteDb.h"
#include "sources/readers/At5IdMap.h"
#include "sources/readers/At5RoleRows.h"
#include "sources/readers/Unit3.h"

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
  TText KeptText(int iTable, int iField, std::int64_t iRec, TextCache* cache = nullptr) const;
  TText KeptPlace(int iTable, int iField, std::int64_t iRec, int iType, TextCache* cache = nullptr) const;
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

// The ".at4" reader: turns a database of the program's own engine (the genealogy program's ".at4"
// file) into the family-tree model. Persons come one per row of the person query, in the order of
// their ids, with names, sex, residence and the dates, places and notes of their birth and death
// events looked up by key; then families are assembled from the roles persons play in events (child
// with father and mother, husband with wife), in the order of father, mother and order.
//
// What it never does: it never writes the file (the database is opened read-only and is never
// offered for repair, so its bytes and modification time stay as they were, also after a stopped or
// failed read), and never leaves a half-filled last person when stopped.
// Errors: EAt4Read (a keyed message: the file is missing, is no database of the engine, is damaged,
// wants a password that was not given, is in use by another program, lacks a table, column or index of
// the genealogy schema, or holds records that disagree with its indexes); the model is then in an
// unspecified but valid state and the caller resets it. A text value whose whole text is not UTF-16 (an
// odd number of bytes) is left out and listed (Skipped); the rest of the tree is read. Missing values,
// places and dates (an id that points nowhere) give empty texts; a missing birth or death date gives the
// empty parsed date.
// Stopping: the progress callback runs every 10 rows; when it has set model.AbortFlag, the person pass
// ends before the next person is added and the family pass does not start (or ends before its next
// row). The database stays open (read-only) after a read, until the next read or the module's CloseAll.
// Threads: the caller's; while it reads, worker threads read the tables from their stored records (Values
// in up to four parts, whose threads then number the values' records at once, each a shard of them;
// EventDetails, Dates and Persons in two; Places; the dates parsed by three helpers as their rows come)
// and one more holds the file's indexes against its records, each through a page
// manager of its own (nothing the caller's thread touches); the caller's thread makes the role rows, and
// once the persons' ids are known one more thread makes the families (touching no person's field but
// FAMS and FAMC). The persons of a large tree are then filled by several threads at once, in blocks,
// while the families are still being made; the caller's thread waits for the families, takes the
// marriages' details, gives progress and looks at the stop flag as one pass over the rows would; all are
// joined before At4_Indi returns, also when it fails or is stopped. Each of that work gets a thread of
// its own only when it has a thousand rows or more (the index check: a file of 8 MB or more); a small
// tree is read on the caller's thread alone, with the same result.
#pragma once

#include "app/core/GDate.h"
#include "app/core/GedcomReader.h"
#include "app/core/Model.h"
#include "sources/readers/At4IdIndex.h"
#include "sources/readers/RecordColumn.h"
#include "sources/readers/Unit2.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// An ".at4" file that cannot be read: the reason as a translation key with its Russian text.
class EAt4Read : public EFamilyTreeRead {
 public:
  enum Kind { OpenFailed, NotDatabase, Damaged, NoPassword, NotFamilyTree, BadText, TooManyRoles, BadLayout, ReadFailed, Busy };
  // detail: the table, "table.column" or "table.index" for NotFamilyTree; "f_id r_id" of the value for
  // BadText (the text of a skipped value); what is wrong for BadLayout; the engine's message for Damaged
  // and ReadFailed.
  EAt4Read(Kind kind, const QString& path, const QString& detail = QString())
      : EFamilyTreeRead(Key(kind), DefaultText(kind), {path, detail}), kind_(kind) {}
  Kind What() const { return kind_; }
  // The engine refused the open file with nativeError: a lock another program held past the engine's
  // wait means the file is in use (it may be sound, and "damaged" would invite a repair of it), want of
  // memory means the read failed; anything else, damage.
  static EAt4Read FromEngine(int nativeError, const QString& path, const QString& detail);
  using EFamilyTreeRead::DefaultText;
  using EFamilyTreeRead::Key;
  static QString Key(Kind kind);
  static QString DefaultText(Kind kind);

 private:
  Kind kind_;
};

// Families assembled from the rows of the role query, in their order: rows of one father/mother key
// make one family. Persons are found by id through a map that keeps the rules of a scan over all
// persons from index 1: a person whose id is the child's is a child; else the father's id while the
// family has no husband; else the mother's while it has no wife; the scan ends once the row's three
// persons are known (counting those already known or missing). A couple row sets the husband and, when
// the family has none yet, the wife; a wife already known is not listed in her families twice.
class TAt4FamilyBuilder {
 public:
  // Indexes the persons model.aIndi holds now.
  explicit TAt4FamilyBuilder(Model& model);
  // Indexes persons 1 ... persons of model.aIndi (which holds them already, their ids perhaps not yet
  // set) by the index bytes idBytes gives for each (IdBytes of its _UID: see AnsiIdBytes); true for the
  // single-byte form.
  TAt4FamilyBuilder(Model& model, std::size_t persons, const std::function<bool(std::size_t, std::string&)>& idBytes);
  // The index bytes of the id whose stored single-byte text is ansi, as those of its text through the
  // code page (the person's _UID); true for the single-byte form.
  static bool AnsiIdBytes(std::string_view ansi, std::string& out);
  // A child row; the family it went to, 0 when the row has neither father nor mother.
  std::int64_t ChildRow(const QString& father, const QString& mother, const QString& child);
  // A couple row (husband, wife) of an event: the family gets MARR "x"; with an event (not empty) its
  // spouses are looked up as above when it has no husband yet. The family, 0 when skipped.
  std::int64_t CoupleRow(const QString& husband, const QString& wife, bool withEvent);

  // The same rows with their ids as stored (single-byte texts of the code page), each id given by the
  // first person who has it (First): no text is made for an id but the family keys, and the stored
  // texts are read only where the father or mother changes.
  struct Row {
    const std::string* father;  // the father's (husband's) stored id, "" for none
    const std::string* mother;  // the mother's (wife's)
    std::int64_t fatherFirst, motherFirst, childFirst;
    bool noFather, noMother;  // that stored id is empty
    bool same;                // father and mother are those of the row given before, byte for byte
  };
  // The first person (lowest index) whose _UID is the id whose stored single-byte text is ansi, 0 when
  // none has it. Changes nothing: several threads may ask at once.
  std::int64_t First(std::string_view ansi) const;
  std::int64_t ChildRow(const Row& row);
  // A couple row: husband and wife stand for father and mother; childFirst is not read.
  std::int64_t CoupleRow(const Row& row, bool withEvent);
  // Asks the processor for a person a row soon looks at. A hint only: changes nothing.
  void Prefetch(std::int64_t person) const;

 private:
  std::int64_t FamilyOf(const QString& father, const QString& mother);
  std::int64_t FamilyOf(const Row& row);
  std::int64_t FirstOf(const QString& id);
  // The rows once their family is known (noFather, noMother: that id is empty); each id given by its
  // first person (First).
  void ChildOf(std::int64_t f, bool noFather, bool noMother, std::int64_t father, std::int64_t mother, std::int64_t child);
  void CoupleOf(std::int64_t f, std::int64_t husband, std::int64_t wife);
  // A person a row looks at, with the row's ids it has (kChild, kFather, kMother; a couple row's
  // husband and wife stand for father and mother).
  enum : std::uint8_t { kChild = 1, kFather = 2, kMother = 4 };
  struct Candidate {
    std::int64_t person;
    std::uint8_t is;
  };
  // Appends the first persons (at most `limit`) with the id of person `first` (0: none), in index order,
  // each with `is`.
  void Candidates(std::int64_t first, std::size_t limit, std::uint8_t is, std::vector<Candidate>& out);
  // who_ in index order, each person once.
  void SortCandidates();

  Model& model_;
  // id -> its number -> the first person with it; ids of single-byte characters and others apart.
  TAt4IdIndex narrowIds_, wideIds_;
  std::vector<std::int64_t> narrowFirst_, wideFirst_;
  std::vector<std::int64_t> next_;  // person -> the next one with the same id, 0 for none
  std::string bytes_;               // an id's index bytes, reused
  std::vector<Candidate> who_;      // the persons a row looks at
  QString previousKey_, previousFather_, previousMother_;
  std::string previousFatherAnsi_, previousMotherAnsi_;  // the stored texts of previousFather_ and ...Mother_
  bool ansiKnown_ = false;                               // ... when the last row came with them
  std::int64_t family_ = 0;
};

// The rows of the data module's role query (TDataModule2::kRoleSQL), made in memory from the rows of the
// role table (EventDetails: p_id, e_id, er_id, e_ord; rows in any order): the same rows in the same order,
// in n log n time, whatever indexes the file has. Ids compare as the engine's ORDER BY compares them (its
// collation of single-byte texts), NULL first. Rows that tie in the query's order (father, mother and the
// father's order) keep the order the engine makes them in: child rows by the child's role row in the
// table, couple rows after them by the husband's; of equal rows the first stays. The query's columns: the father's p_id, er_id and e_ord,
// the mother's p_id, er_id and e_ord, the child's p_id (a couple row: the event), and the child's er_id
// for a child row, 0 for a couple row (husband and wife stand for father and mother).
class TAt4RoleRows {
 public:
  static constexpr std::uint32_t kNoRole = 0xFFFFFFFFu;
  struct Role {
    std::string p, e;  // p_id, e_id as stored (single-byte texts)
    // er_id as stored: its number among the distinct texts of the column (Er gives the text; a table has
    // a handful of them, and a text per row took a third of a row's memory); kNoRole for NULL.
    std::uint32_t er = kNoRole;
    int role = -1;  // er_id as a number; -1 when it is none
    int ord = 0;
    bool pNull = true, eNull = true, erNull = true, ordNull = true;
  };
  std::vector<Role> roles;  // the table's rows, filled by Add or by Read
  // A row's er_id as stored ("" for NULL).
  const std::string& Er(const Role& r) const;
  // Appends the rows of other (read from a later part of the same table), their er_id texts numbered
  // among this object's; other is left without rows.
  void Append(TAt4RoleRows&& other);

  // Appends the rows of an open data set over the role table (fields p_id, e_id, er_id, e_ord), from its
  // current position to its end. Throws EAt4Read NotFamilyTree (naming path) for a missing field.
  // each, when given, is called on every row before it is read (the row current in table).
  void Read(nrd::TNRDDataSet& table, const QString& path, const std::function<void()>& each = {});
  // Appends the row of a stored scan's record the columns (p_id, e_id, er_id, e_ord) are bound to.
  void Add(const TBoundColumn& p, const TBoundColumn& e, const TBoundColumn& er, const TBoundColumn& ord);

  // Makes the rows; false, with no rows, when they would be more than bound (a few events with hundreds
  // of fathers, mothers and children make millions of combinations).
  bool Make(std::uint64_t bound);
  std::size_t Size() const { return rows_.size(); }
  // A cell as text ("" for NULL) and whether it is NULL; REQUIRES: row < Size(), 0 <= col < 8.
  const std::string& Text(std::size_t row, int col) const;
  bool Null(std::size_t row, int col) const;
  bool Couple(std::size_t row) const { return rows_[row].couple; }
  // The role rows (indexes in roles) a row is made of: the father and the mother (a couple row: the
  // husband and the wife), kNoRole for none, and the child (a couple row: the husband again, whose e_id
  // is the event).
  struct Made {
    std::uint32_t father, mother, third;
  };
  Made RolesOf(std::size_t row) const {
    const Row& r = rows_[row];
    return r.couple ? Made{r.a, r.b, r.a} : Made{r.b, r.c, r.a};
  }
  // The cell as the query shows it, "" for NULL (for the tests that hold these rows against the query).
  std::string Show(std::size_t row, int col) const;

 private:
  struct Row {
    std::uint32_t a, b, c;  // child row: child, father, mother; couple row: husband, wife
    bool couple;
  };
  template <class Column>
  void Add(const Column& p, const Column& e, const Column& er, const Column& ord);
  // The number of an er_id text (added when new), with its number as a role in role.
  std::uint32_t ErNumber(const std::string& text, int& role);
  std::vector<Row> rows_;
  std::deque<std::string> erTexts_;  // the distinct er_id texts, by number (a deque: Er's texts stay put)
  std::vector<int> erRoles_;         // their numbers as roles
  std::unordered_map<std::string, std::uint32_t> erNumbers_;
};

class TAt4Reader {
 public:
  // today fixes the date parser's "today" (the open ends of dates); tests pass a fixed one.
  TAt4Reader(Model& model, TDataModule2& dm, TDateContext today = TDateContext::Now());
  ~TAt4Reader();
  TAt4Reader(const TAt4Reader&) = delete;
  TAt4Reader& operator=(const TAt4Reader&) = delete;

  // Reads the file at path into the model (replacing what it held).
  void At4_Indi(const QString& path, const GedProgress& progress = {});
  // Whether a read holds the file's indexes against its records (on by default). Off only to measure
  // what that check costs: a read without it does not see a damaged file.
  void SetIndexCheck(bool on) { indexCheck_ = on; }
  // The values the read last left out (EAt4Read BadText texts), in the order met.
  const std::vector<TSkippedValue>& Skipped() const { return skipped_; }

  // Value lookups over the values, dates and places of the file read last (valid after At4_Indi, also
  // after one that failed late, until the next read; empty before). Ids are the file's texts. A value
  // of the codes the reader uses ("P_8" ... "P_11", "P_26", "E_6", "E_7", "E_14") is found; others are
  // not kept.
  QString fDesc4(const QString& sFid, const QString& sRid, int iFull, int iCRLF);
  QString fPlace4(const QString& sFid, const QString& sRid, int iType);
  QString fDate4(const QString& sRid);
  // The date converter: see dbvalues::At4Date.
  TDATES ADate_RDates4(const QString& sDateShort, int iDD, int iMM, int iYYYY, int iType, bool isJulian,
                       bool isDateBC) const;

 private:
  struct Store;
  struct Value;
  struct Record;  // the values of one person or event
  class IndexCheck;
  void Read(const QString& path, const GedProgress& progress);
  void OpenDatabase(const QString& path);
  void CheckSchema(const QString& path);
  struct ValueScan;
  struct PersonRow;
  // The tables read through the data sets of the module's database, one after another: the values,
  // dates and places into the store, the person rows and the role rows (made, or made is false when
  // there would be too many).
  void LoadStore();
  void ReadRoles(TAt4RoleRows& roles, bool& made);
  // The same read from the tables' stored records, each table (Values; Dates and Places; Persons) on a
  // thread of its own beside this one (EventDetails); the person rows come from the person query when
  // a scan cannot give them in its order. False, with nothing read, when a column the reader reads has a
  // type the stored read does not take: the caller then reads through the data sets.
  // The families are made there too (built) when the persons come from the scan; the persons are then
  // made in the model, not yet filled.
  // The families are then made on a thread of their own (familyWork) while the tables' read ends and
  // the persons are filled: only the caller's Join of it makes built valid.
  struct Marriage;
  class Work;
  bool ReadStored(std::vector<PersonRow>& persons, TAt4RoleRows& roles, bool& made, std::optional<std::vector<Marriage>>& built,
                  Work& familyWork);
  // Whether the person rows can be had from a scan of Persons (put in the query's order), not only
  // from the query: a single-byte id column (idNarrow) under a collation.
  static bool PersonsScannable(bool idNarrow);
  // The rows of a scan of Persons put in the query's order.
  static void InQueryOrder(std::vector<PersonRow>& stored, std::vector<PersonRow>& rows);
  // The person query's rows from a scan of Persons put in the query's order; false (nothing read) when
  // that order cannot be had so (an id column that is not a single-byte text).
  bool PersonsByScan(std::vector<PersonRow>& rows);
  void PersonsByQuery(std::vector<PersonRow>& rows);
  // beside: work of this thread while the others fill the persons (it must touch no person).
  void PersonPass(const GedProgress& progress, std::vector<PersonRow>& rows, const std::function<void()>& beside = {});
  // Fills the persons of rows [from, to) (model indexes from + 1 ...), as one thread of the person pass.
  struct PersonFill;
  void FillPersons(std::vector<PersonRow>& rows, std::size_t from, std::size_t to, PersonFill& fill);
  // A couple row with an event whose details (date, place, note) its family takes.
  struct Marriage {
    std::int64_t family;
    std::size_t row;
  };
  // built: the families made already (with their marriages), or none. odd: when given, the marriages'
  // details were taken already (MarriageDetails with odd), and these damaged notes are to be listed.
  void FamilyPass(const GedProgress& progress, TAt4RoleRows& rows, bool made, std::optional<std::vector<Marriage>>& built,
                  const std::vector<const Value*>* odd = nullptr);
  // The families of role rows [0, end) added to the model's (the persons indexed by families); the
  // marriages whose details they take, in row order.
  std::vector<Marriage> Families(TAt4FamilyBuilder& families, const TAt4RoleRows& rows, std::size_t end);
  // The details of each marriage's family, in order. odd: when given, a damaged note is kept there (not
  // listed) and left empty, so that this may run beside the person pass.
  void MarriageDetails(const TAt4RoleRows& rows, const std::vector<Marriage>& marriages,
                       std::vector<const Value*>* odd = nullptr);
  // No families: the model's list emptied and the persons' links to them cleared.
  void DropFamilies();
  // The value (code, record) or null.
  const Value* Find(int code, const std::string& rid) const;
  // The values of the record rid (null for none, and for an empty id); its value of a code or null.
  const Record* RecordOf(const std::string& rid) const;
  const Value* ValueOf(const Record* r, int code) const;
  // A value's text: the whole text when iFull and vstr may be cut; CR LF made a blank unless iCRLF.
  QString TextOf(const Value& v, int iFull, int iCRLF) const;
  QString PlaceOf(const Value& v, int iType) const;
  // The event's date (Values "E_7" -> Dates); false when it has none.
  bool EventDate(const Record* event, TDATES& out) const;

  Model& model_;
  TDataModule2& dm_;
  TDateContext today_;
  TDATES empty_;  // the empty parsed date, made once
  QString path_;
  std::unique_ptr<Store> store_;
  mutable std::vector<TSkippedValue> skipped_;
  IndexCheck* check_ = nullptr;  // the running read's index check (see At4IndexCheck.h)
  bool indexCheck_ = true;
};

// Whether every id is of digits and capital Latin letters alone, as the genealogy program writes them:
// such texts order under the engine's collation as their bytes do (each character has a primary
// weight of its own, in the order of its code, digits before letters; a prefix comes first in both),
// so the reader orders them without a collation key each.
bool At4PlainIds(const std::vector<const std::string*>& ids);
// The same for one id.
bool At4PlainId(std::string_view id);

// Whether another program holds the file at path to itself (an exclusive open), so that it cannot be
// opened here at all, not even to read.
bool At4HeldAlone(const QString& path);

// The reader as the program calls it, with the program's data module.
void At4_Indi(Model& model, TDataModule2& dm, const QString& path, const GedProgress& progress = {});

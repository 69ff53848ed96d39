// The expression layer behind the engine's hooks, on MEMORY and disk tables opened as data sets:
// filters, Locate, expression defaults and check constraints run through the real expression
// object, and a filter on an indexed column is served by an index scan (fewer records read).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/components/NRDAdvDefs.h"
#include "engine/components/NRDDataSet.h"
#include "engine/components/NRDLocalCursor.h"
#include "engine/components/NRDSession.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"
#include "tests/engine-sql/SqlTableSet.h"

using namespace nrd;

namespace {

using sqltest::TableSet;

// Surnames in the code page of the engine's texts (Windows-1251): Иванов, Ивашкин, Петров.
const char* const kSurnames[] = {"\xC8\xE2\xE0\xED\xEE\xE2", "\xC8\xE2\xE0\xF8\xEA\xE8\xED", "\xCF\xE5\xF2\xF0\xEE\xE2",
                                 "Smith", "Sidorov"};
// With i % 5 choosing the surname, 600 rows give each of the five surnames 120 times. Because 7
// and 300 share no factor, the years over each run of 300 rows cover 1700..1999 once, so every
// year appears exactly twice.
constexpr int kRows = 600;

// The values of one generated record. Tests compute their expected answers from these in C++ and
// never read them back from the table.
struct Row {
  int id;
  std::string surname;
  int year;
};

// Row i and row i + 300 share a year. For example, i = 123 gives surname kSurnames[3] and year
// 1700 + 861 % 300 = 1961. Born = 1800 needs (i * 7) % 300 = 100, which holds for i = 100 and i =
// 400.
Row RowOf(int i) { return {i, kSurnames[i % 5], 1700 + (i * 7) % 300}; }

// The bool parameter picks the storage: true runs every test on the MEMORY database, false on a
// database file created in a temporary directory.
class SqlHooks : public ::testing::TestWithParam<bool> {
 protected:
  // The engine is started before any session connects, and TearDown shuts it down only after
  // disconnecting.
  void SetUp() override {
    EngineStartup();
    memory_ = GetParam();
    if (memory_) {
      session_.SetDatabaseName("Memory");
    } else {
      // The process id in the directory name keeps test processes that run at the same time from
      // sharing one database file.
      dir_ = std::filesystem::temp_directory_path() / ("trevolan-sqlhooks-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir_);
      const std::string file = (dir_ / "family.at4").string();
      // A separate session creates the file first; session_ only names that file and connects at
      // the end of SetUp.
      TNRDLocalSession creator;
      creator.SetDatabaseFileName(file);
      creator.CreateDatabase();
      session_.SetDatabaseName("Family");
      session_.SetDatabaseFileName(file);
    }
    session_.SetConnected(true);
  }
  // dir_ stays empty in memory mode, so only the disk variant removes files.
  void TearDown() override {
    session_.SetConnected(false);
    EngineShutdown();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // People(ID primary key, Surname, Born (a year; YEAR itself is a reserved word), Added default CURRENT_DATE, Rank 0..10 default 5),
  // with indexes on Born and (case-insensitive) on Surname when asked, filled with kRows rows.
  void CreatePeople(bool yearIndex) {
    // Only ID, Surname and Born are filled by AppendRecord below. Added and Rank are left to their
    // defaults, which DefaultsAndChecksOnNewRecords checks.
    TNRDAdvFieldDefs adv;
    adv.Add("ID", aftInteger, 0, true);
    adv.Add("Surname", aftString, 30, false);
    adv.Add("Born", aftInteger, 0, false);
    // The default is given as text, and the expression layer evaluates it when a record is posted;
    // it is not stored as a literal.
    adv.Add("Added", aftDate, 0, false).FDefaultValue.SetAsAnsiString("CURRENT_DATE");
    TNRDAdvFieldDef& rank = adv.Add("Rank", aftInteger, 0, false);
    rank.FDefaultValue.SetAsInteger(5);
    // Rank's 0..10 bounds let a Post with 11 fail in DefaultsAndChecksOnNewRecords.
    rank.FMinValue.SetAsInteger(0);
    rank.FMaxValue.SetAsInteger(10);
    TFieldDefs plain;
    // MakeEngineIndexDef resolves the index's column names against these plain field defs.
    AdvFieldDefsToFieldDefs(adv, plain);
    TNRDIndexDefs indexes;
    MakeEngineIndexDef("PK", "ID", ixPrimary | ixUnique, false, "", "", "", plain, *indexes.AddCreated());
    if (yearIndex) {
      MakeEngineIndexDef("ByBorn", "Born", 0, false, "", "", "", plain, *indexes.AddCreated());
      // Being case-insensitive, this index can serve UPPER(Surname) comparisons, or any Surname
      // comparison made under a case-insensitive filter, as WhichConditionsAnIndexCanServe shows.
      MakeEngineIndexDef("BySurname", "Surname", ixCaseInsensitive, false, "", "Surname", "", plain,
                         *indexes.AddCreated());
    }
    TNRDFieldDefs fields;
    TNRDConstraintDefs constraints;
    // Turns the advanced defs and the index list into the engine's field and constraint
    // definitions that CreateTable takes.
    AdvFieldDefsToEngineDefs(adv, indexes, false, fields, constraints);
    TNRDLocalCursor c;
    c.SetSession(&session_);
    c.SetTableName("People");
    c.CreateTable(fields, indexes, constraints);
    TableSet ds(session_, "People", memory_);
    ds.Open();
    // One transaction: a disk table then writes its pages once, not once per record.
    session_.StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      const Row r = RowOf(i);
      // The values follow the column order ID, Surname, Born; the trailing columns get their
      // defaults.
      ds.AppendRecord({IntValue(r.id), TextValue(r.surname), IntValue(r.year)});
    }
    session_.Commit(true);
  }

  // The rows the filter lets through, counted while the data set is walked.
  int CountFiltered(const std::string& filter, TFilterOptions options = 0) {
    // Each call opens a fresh data set, so no filter or position carries over from an earlier
    // call. The options and the filter text are set before filtering is switched on.
    TableSet ds(session_, "People", memory_);
    ds.Open();
    ds.SetFilterOptions(options);
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    int n = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) ++n;
    return n;
  }

  // Copied from GetParam in SetUp, because the helpers pass it to every TableSet they open.
  bool memory_ = true;
  TNRDLocalSession session_;
  // Empty in memory mode; TearDown removes the directory only when it is set.
  std::filesystem::path dir_;
};

// Pairs a filter and its options with a C++ predicate over the generated rows; the count of rows
// that satisfy the predicate is the expected count.
struct FilterCase {
  std::string filter;
  TFilterOptions options;
  std::function<bool(const Row&)> expected;
};

TEST_P(SqlHooks, FiltersAgreeWithAPlainPredicate) {
  CreatePeople(true);
  const std::string iv = "\xC8\xE2";  // Ив
  // The pairs on 'smith' and 'Smi*' show the options at work. Without foCaseInsensitive 'smith'
  // matches nothing. The trailing '*' is a partial compare that finds Smith by default and finds
  // nothing under foNoPartialCompare.
  const FilterCase cases[] = {
      {"Born = 1800", 0, [](const Row& r) { return r.year == 1800; }},
      {"Born >= 1800 AND Born <= 1810", 0, [](const Row& r) { return r.year >= 1800 && r.year <= 1810; }},
      {"Surname LIKE '" + iv + "%'", 0, [&](const Row& r) { return r.surname.rfind(iv, 0) == 0; }},
      {"Surname LIKE '%ov'", 0, [](const Row& r) { return r.surname.size() > 2 && r.surname.substr(r.surname.size() - 2) == "ov"; }},
      {"Surname = 'smith'", foCaseInsensitive, [](const Row& r) { return r.surname == "Smith"; }},
      {"Surname = 'smith'", 0, [](const Row&) { return false; }},
      {"Surname = 'Smi*'", 0, [](const Row& r) { return r.surname == "Smith"; }},
      {"Surname = 'Smi*'", foNoPartialCompare, [](const Row&) { return false; }},
      {"Born BETWEEN 1800 AND 1900 AND Surname LIKE '" + iv + "%'", 0,
       [&](const Row& r) { return r.year >= 1800 && r.year <= 1900 && r.surname.rfind(iv, 0) == 0; }},
      {"Born IN (1700, 1701) OR ID = 5", 0, [](const Row& r) { return r.year == 1700 || r.year == 1701 || r.id == 5; }},
      {"NOT (Born > 1750)", 0, [](const Row& r) { return r.year <= 1750; }},
      {"UPPER(Surname) = 'SMITH'", 0, [](const Row& r) { return r.surname == "Smith"; }},
      {"ID * 2 + 1 = 11", 0, [](const Row& r) { return r.id == 5; }},
      {"1800 < Born AND Born < 1803", 0, [](const Row& r) { return r.year > 1800 && r.year < 1803; }},
  };
  for (const FilterCase& c : cases) {
    int expected = 0;
    // The expectation is recounted over the same RowOf values that CreatePeople inserted, so no
    // count is fixed in the test.
    for (int i = 0; i < kRows; ++i) expected += c.expected(RowOf(i)) ? 1 : 0;
    EXPECT_EQ(CountFiltered(c.filter, c.options), expected) << c.filter;
  }
}

// A filter an index serves keeps its matches in a record bitmap sized to the last match, not to the
// table: walks in both directions, from the ends and past the last match, see exactly the matches.
TEST_P(SqlHooks, FilteredWalksSeeTheMatchesInBothDirections) {
  CreatePeople(true);
  // Matches sit at the start, in the middle and at the end of the table, or at both ends. Born =
  // 1800 goes through the ByBorn index and matches IDs 100 and 400.
  const std::pair<std::string, std::function<bool(int)>> cases[] = {
      {"ID <= 2", [](int id) { return id <= 2; }},
      {"ID = 5", [](int id) { return id == 5; }},
      {"ID >= " + std::to_string(kRows - 3), [](int id) { return id >= kRows - 3; }},
      {"Born = 1800", [](int id) { return RowOf(id).year == 1800; }},
      {"ID = 1 OR ID = " + std::to_string(kRows - 1), [](int id) { return id == 1 || id == kRows - 1; }},
  };
  for (const auto& [filter, matches] : cases) {
    std::vector<int> expected;
    for (int i = 0; i < kRows; ++i)
      if (matches(i)) expected.push_back(i);
    TableSet ds(session_, "People", memory_);
    ds.Open();
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    std::vector<int> forward, backward;
    for (ds.First(); !ds.Eof(); ds.Next()) forward.push_back(ds.FieldByName("ID").AsInteger());
    // The backward walk starts past the last match. Walking past the ends must stop exactly at Bof
    // and Eof, with no extra record and none missed.
    for (ds.Last(); !ds.Bof(); ds.Prior()) backward.push_back(ds.FieldByName("ID").AsInteger());
    std::sort(forward.begin(), forward.end());
    std::reverse(backward.begin(), backward.end());
    // Both walks are sorted because the comparison checks only which records are seen, not their
    // order.
    std::sort(backward.begin(), backward.end());
    EXPECT_EQ(forward, expected) << filter;
    EXPECT_EQ(backward, expected) << filter;
  }
}

TEST_P(SqlHooks, BadFiltersAreEngineErrors) {
  CreatePeople(false);
  // A code of 0 means no exception is expected; the empty filter is accepted. YEAR, being
  // reserved, fails with the same code as a filter with no left operand.
  const std::pair<const char*, int> cases[] = {{"Nosuch = 1", 30115}, {"ID = :p", 30358}, {"", 0}, {"= 1", 30066}, {"YEAR = 1800", 30066},
                                               {"(ID = 1", 30059}};
  for (const auto& [filter, code] : cases) {
    try {
      const int n = CountFiltered(filter);
      // Reached only when no exception was thrown, so it passes only for cases whose expected code
      // is 0.
      EXPECT_EQ(code, 0) << filter << " gave " << n << " rows";
    } catch (const ENRDException& e) {
      EXPECT_EQ(e.NativeError, code) << filter;
    }
  }
}

TEST_P(SqlHooks, LocateThroughTheExpressionObject) {
  CreatePeople(true);
  TableSet ds(session_, "People", memory_);
  ds.Open();
  // Row 123 is the Smith born in 1961, so the two-column Locate has to match both values at once.
  const Row r = RowOf(123);
  ASSERT_TRUE(ds.Locate("Surname;Born", {TextValue(r.surname), IntValue(r.year)}, 0));
  EXPECT_EQ(ds.FieldByName("Surname").AsString(), r.surname);
  EXPECT_EQ(ds.FieldByName("Born").AsInteger(), r.year);
  // With no options the comparison is case-sensitive and whole-value, so lowercase 'smith' finds
  // nothing.
  EXPECT_FALSE(ds.Locate("Surname", {TextValue("smith")}, 0));
  ASSERT_TRUE(ds.Locate("Surname", {TextValue("smi")}, loCaseInsensitive | loPartialKey));
  EXPECT_EQ(ds.FieldByName("Surname").AsString(), "Smith");
  ASSERT_TRUE(ds.Locate("ID", {IntValue(77)}, 0));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 77);
  EXPECT_THROW(ds.Locate("Surname;Born", {TextValue("x")}, 0), ENRDException);  // 2 names, 1 value
}

// A wide key against an 8-bit column is narrowed to the code page only when every letter survives:
// narrowed blindly, a letter the code page lacks would turn into '?' and find a lookalike.
TEST_P(SqlHooks, AWideKeyIsNarrowedOnlyWhenTheCodePageHoldsIt) {
  CreatePeople(false);
  TableSet ds(session_, "People", memory_);
  ds.Open();
  // A real '?mega' row: if the omega key were narrowed blindly to '?', Locate would find this row
  // by mistake.
  ds.AppendRecord({IntValue(5000), TextValue("?mega"), IntValue(1)});
  auto wide = [](std::u16string text) {
    TVariantValue v(varUString);
    v.Wide = std::move(text);
    return v;
  };
  // An id of -1 means no row may be found. For Smith the first match from First is row 3, the
  // first with i % 5 == 3.
  const std::pair<std::u16string, int> cases[] = {
      {u"\u03A9mega", -1},  // Greek capital omega: not in Windows-1251
      {u"?mega", 5000},
      {u"Smith", 3},
  };
  for (const auto& [key, id] : cases) {
    ds.First();
    EXPECT_EQ(ds.Locate("Surname", {wide(key)}, 0), id >= 0) << id;
    if (id >= 0) {
      EXPECT_EQ(ds.FieldByName("ID").AsInteger(), id);
    }
  }
}

// Text BLOB columns (memo and wide memo) are read whole into the expression.
TEST_P(SqlHooks, FiltersReadTextBlobColumns) {
  TNRDAdvFieldDefs adv;
  adv.Add("ID", aftInteger, 0, true);
  adv.Add("Body", aftMemo, 0, false);
  adv.Add("WBody", aftWideMemo, 0, false);
  TFieldDefs plain;
  AdvFieldDefsToFieldDefs(adv, plain);
  TNRDIndexDefs indexes;
  MakeEngineIndexDef("PK", "ID", ixPrimary | ixUnique, false, "", "", "", plain, *indexes.AddCreated());
  TNRDFieldDefs fields;
  TNRDConstraintDefs constraints;
  AdvFieldDefsToEngineDefs(adv, indexes, false, fields, constraints);
  TNRDLocalCursor c;
  c.SetSession(&session_);
  c.SetTableName("Notes");
  c.CreateTable(fields, indexes, constraints);
  // The match sits after 100000 characters, so a filter that read only part of the BLOB would miss
  // it.
  const std::string longText = std::string(100000, 'x') + "needle";
  const std::string texts[] = {"short note", longText, ""};
  {
    TableSet ds(session_, "Notes", memory_);
    ds.Open();
    for (int i = 0; i < 3; ++i) {
      ds.Append();
      ds.FieldByName("ID").SetAsInteger(i + 1);
      // Row 3 leaves both BLOBs unset; they stay null, which IS NULL and IS NOT NULL rely on.
      if (!texts[i].empty()) {
        ds.FieldByName("Body").SetAsString(texts[i]);
        ds.FieldByName("WBody").SetAsString(texts[i]);
      }
      ds.Post();
    }
  }
  auto ids = [&](const std::string& filter) {
    TableSet ds(session_, "Notes", memory_);
    ds.Open();
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    std::vector<int> r;
    for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(ds.FieldByName("ID").AsInteger());
    return r;
  };
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"Body = 'short note'", {1}},
      {"Body LIKE '%needle'", {2}},
      {"Body IS NULL", {3}},
      {"UPPER(Body) LIKE 'SHORT%'", {1}},
      {"WBody LIKE '%needle'", {2}},
      {"WBody = 'short note'", {1}},
      {"WBody IS NOT NULL", {1, 2}},
  };
  for (const auto& [filter, expected] : cases) EXPECT_EQ(ids(filter), expected) << filter;
}

// LASTAUTOINC reads the last number a table's autoincrement column gave out.
TEST_P(SqlHooks, LastAutoincOfATable) {
  TNRDAdvFieldDefs adv;
  // No index is defined, so the table has no primary key.
  adv.Add("ID", aftAutoInc, 0, true);
  adv.Add("Name", aftString, 20, false);
  TFieldDefs plain;
  AdvFieldDefsToFieldDefs(adv, plain);
  TNRDIndexDefs indexes;
  TNRDFieldDefs fields;
  TNRDConstraintDefs constraints;
  AdvFieldDefsToEngineDefs(adv, indexes, false, fields, constraints);
  TNRDLocalCursor c;
  c.SetSession(&session_);
  c.SetTableName("Counters");
  c.CreateTable(fields, indexes, constraints);
  TableSet ds(session_, "Counters", memory_);
  ds.Open();
  for (const char* name : {"a", "b", "c"}) {
    ds.Append();
    ds.FieldByName("Name").SetAsString(name);
    ds.Post();
  }
  // The last number handed out is read from the table, not assumed to start at 1.
  ds.Last();
  const int last = ds.FieldByName("ID").AsInteger();
  auto names = [&](const std::string& filter) {
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    std::string r;
    for (ds.First(); !ds.Eof(); ds.Next()) r += ds.FieldByName("Name").AsString();
    // Filtering is switched off after each walk, so the next filter starts from an unfiltered data
    // set.
    ds.SetFiltered(false);
    return r;
  };
  EXPECT_EQ(names("ID = LASTAUTOINC(Counters, ID)"), "c");
  // Lowercase id still names the column. For example, with last = 3 the filter is ID < 2, which
  // only "a" (ID 1) meets.
  EXPECT_EQ(names("ID < LASTAUTOINC(Counters, id) - 1"), last >= 2 ? "a" : "");
  const std::pair<const char*, int> errors[] = {{"ID = LASTAUTOINC(Counters, Nosuch)", 30337},
                                                {"ID = LASTAUTOINC(Counters ID)", 30334}};
  for (const auto& [filter, code] : errors) {
    try {
      names(filter);
      ADD_FAILURE() << filter;
    } catch (const ENRDException& e) {
      EXPECT_EQ(e.NativeError, code) << filter;
    }
  }
  // For an unknown table no particular error code is asserted.
  EXPECT_ANY_THROW(names("ID = LASTAUTOINC(Nosuch, ID)"));
  // Without a cursor (a column default) there is no session to look in: the text is no expression.
  sql::TNRDExpression e;
  EXPECT_FALSE(e.ParseForDefaultValueExpression("LASTAUTOINC(Counters, ID)"));
}

TEST_P(SqlHooks, DefaultsAndChecksOnNewRecords) {
  CreatePeople(false);
  TableSet ds(session_, "People", memory_);
  ds.Open();
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(100000);
  // Only ID is set, so Added and Rank must come from the column defaults.
  ds.Post();
  ASSERT_TRUE(ds.Locate("ID", {IntValue(100000)}, 0));
  // CURRENT_DATE is computed; the literal 5 is stored as it stands.
  EXPECT_EQ(static_cast<int>(ds.FieldByName("Added").AsDateTime()), static_cast<int>(Now()));
  EXPECT_EQ(ds.FieldByName("Rank").AsInteger(), 5);
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(100001);
  // 11 is above Rank's maximum of 10, so the check constraint makes the Post throw.
  ds.FieldByName("Rank").SetAsInteger(11);
  EXPECT_ANY_THROW(ds.Post());
  // Cancel drops the rejected record; the Locate below shows that nothing of it reached the table.
  ds.Cancel();
  EXPECT_FALSE(ds.Locate("ID", {IntValue(100001)}, 0));
}

TEST_P(SqlHooks, AnIndexServesTheFilter) {
  // The 10 years from 1800 to 1809 appear twice each, so inRange is 20. The LIKE part must still
  // be tested record by record.
  const std::string filter = "Born >= 1800 AND Born <= 1809 AND Surname LIKE '%o%'";
  int expected = 0, inRange = 0;
  for (int i = 0; i < kRows; ++i) {
    const Row r = RowOf(i);
    inRange += r.year >= 1800 && r.year <= 1809 ? 1 : 0;
    expected += r.year >= 1800 && r.year <= 1809 && r.surname.find('o') != std::string::npos ? 1 : 0;
  }
  CreatePeople(false);
  // StorageEvaluationCount is a process-wide counter, so only the difference across each
  // CountFiltered call is used.
  std::int64_t before = sql::StorageEvaluationCount();
  EXPECT_EQ(CountFiltered(filter), expected);
  const std::int64_t withoutIndex = sql::StorageEvaluationCount() - before;
  // The database is rebuilt from scratch so that the second run differs from the first only in the
  // indexes.
  session_.SetConnected(false);
  TearDown();
  SetUp();
  CreatePeople(true);
  before = sql::StorageEvaluationCount();
  EXPECT_EQ(CountFiltered(filter), expected);
  const std::int64_t withIndex = sql::StorageEvaluationCount() - before;
  // Without the index every record is tested; with it only those of the key range.
  EXPECT_GE(withoutIndex, kRows);
  // With 20 rows in range the bound is 60, against at least 600 tested without an index.
  EXPECT_LE(withIndex, 3 * inRange);
  // A zero count would mean the counter never moved, which would make the bound above prove
  // nothing.
  EXPECT_GT(withIndex, 0);
}

// Which conditions of a filter an index can serve: each row lists the key conditions the expression
// offers for the indexes on Born (ascending) and on Surname (case-insensitive), as "index:condition".
TEST_P(SqlHooks, WhichConditionsAnIndexCanServe) {
  CreatePeople(true);
  TNRDLocalCursor cursor;
  cursor.SetSession(&session_);
  cursor.SetTableName("People");
  // The cursor must open the same storage the fixture created.
  cursor.SetInMemory(memory_);
  TNRDFieldDefs f;
  TNRDIndexDefs i;
  TNRDConstraintDefs k;
  // The definitions are passed in empty; the index definitions used below are read back from the
  // opened cursor.
  cursor.OpenTableByFieldDefs(f, i, k);
  const TNRDIndexDefs& defs = cursor.GetIndexDefs();
  auto offered = [&](const std::string& filter, bool caseInsensitive = false) {
    sql::TNRDExpression e;
    e.ParseForFilter(&cursor, filter, caseInsensitive, true);
    TNRDScanSearchConditionArray conditions;
    e.CreateIndexScanConditions(defs, conditions, cursor.SessionID());
    std::string r;
    // Indexed by c.Condition in this order, so each condition prints as its operator.
    static const char* names[] = {"none", "=", "<", ">", "<=", ">="};
    for (std::int32_t n = 0; n < conditions.Count(); ++n) {
      const TNRDScanSearchCondition& c = *conditions.Item(n);
      const TNRDIndexDef* def = defs.GetIndexDefByObjectId(c.IndexID);
      // "?" marks a condition whose index id matches none of the table's indexes.
      r += (r.empty() ? "" : " ") + (def != nullptr ? def->FName : std::string("?")) + ":" + names[c.Condition];
    }
    return r;
  };
  // A constant on the left is turned around, so 1800 < Born becomes ByBorn:>. IS NULL maps to =,
  // and IS NOT NULL to >. Conditions under OR or NOT, <>, a comparison with NULL, and computed
  // columns give no key.
  const std::pair<const char*, const char*> cases[] = {
      {"Born = 1800", "ByBorn:="},
      {"1800 < Born", "ByBorn:>"},
      {"Born <= 1800 AND ID > 5", "ByBorn:<= PK:>"},
      {"Born <> 1800", ""},
      {"Born = 1800 OR ID = 1", ""},
      {"NOT (Born = 1800)", ""},
      {"Born IS NULL", "ByBorn:="},
      {"Born IS NOT NULL", "ByBorn:>"},
      {"Born = NULL", ""},
      {"Born + 0 = 1800", ""},
      {"Surname LIKE 'Sm%'", ""},        // a prefix comparison is partial: never a key
      {"Surname = 'Smith'", ""},         // case-sensitive against a case-insensitive index
      {"UPPER(Surname) = 'SMITH'", "BySurname:="},
      {"UPPER(Surname) = 'Smith'", ""},
  };
  for (const auto& [filter, expected] : cases) EXPECT_EQ(offered(filter), expected) << filter;
  // Under a case-insensitive filter a plain Surname comparison matches the index's case rules, so
  // BySurname can serve it.
  EXPECT_EQ(offered("Surname = 'smith'", true), "BySurname:=");
}

// The parameter names make the test names end in Memory or Disk.
INSTANTIATE_TEST_SUITE_P(Engines, SqlHooks, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Memory" : "Disk"; });

}  // namespace

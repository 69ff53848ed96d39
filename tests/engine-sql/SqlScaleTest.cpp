// Statements at scale: FROM items joined in the order their equalities allow (a chain listed out of
// order builds no cross product, and shows the same columns and rows as the order written), the
// size limit of temporary results, and the cancelling of a running statement.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SqlSelectUtil.h"
#include "SpillBudget.h"
#include "SqlStatementsFixture.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"
#include "engine/sql/operators/NRDFreeNames.h"
#include "engine/sql/operators/NRDRelOps.h"
#include "engine/components/NRDLocalCursor.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/records/NRDBlobPages.h"
#include "engine/storage/tables/NRDDiskTable.h"
#include "tools/NrdInterrupt.h"

using namespace nrd;
using namespace sqltest;

namespace {

class JoinOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    // Every table has the columns id and nxt, so that SELECT * shows id, nxt, id_1, nxt_1, ...
    MakeTable("a", {{"id", aftInteger, 0}, {"nxt", aftInteger, 0}}, {{"1", "10"}, {"2", "20"}, {"3", "30"}});
    MakeTable("b", {{"id", aftInteger, 0}, {"nxt", aftInteger, 0}}, {{"10", "100"}, {"20", "200"}, {"21", "200"}});
    MakeTable("c", {{"id", aftInteger, 0}, {"nxt", aftInteger, 0}}, {{"100", "7"}, {"200", "8"}, {"300", "9"}});
    MakeTable("x", {{"id", aftInteger, 0}, {"nxt", aftInteger, 0}}, {{"5", "-"}, {"6", "-"}});
  }
  void TearDown() override { EngineShutdown(); }
};

// The joins of the operator tree the SELECT runs as.
void CollectJoins(sql::TNRDAO* ao, std::vector<sql::TNRDAOJoin*>& joins) {
  if (ao == nullptr) return;
  if (auto* j = dynamic_cast<sql::TNRDAOJoin*>(ao)) joins.push_back(j);
  CollectJoins(ao->LeftAO(), joins);
  CollectJoins(ao->RightAO(), joins);
}

std::vector<sql::TNRDAOJoin*> JoinsOf(const std::string& text, std::unique_ptr<sql::TNRDAO>& tree) {
  TNRDLexer lex(text, nullptr, false);
  lex.GetNextCommand();
  sql::TNRDSQLContext context;
  sql::TNRDSQLContextScope scope(lex, context);
  sql::TNRDSQLUnion u(lex);
  tree = u.BuildAOTree(context, false, nullptr, nullptr, false);
  std::vector<sql::TNRDAOJoin*> joins;
  CollectJoins(tree.get(), joins);
  return joins;
}

// Each query joins its items out of FROM order; the reference writes the same conditions so that
// none of them is a join key ("+ 0"), which leaves the items in FROM order over cross products.
// Both must show the same columns, under the same names, and the same rows.
TEST_F(JoinOrder, SameColumnsAndRowsAsTheOrderWritten) {
  struct Case {
    const char* reordered;
    const char* reference;
  };
  const std::vector<Case> cases{
      {"SELECT * FROM c, a, b WHERE a.nxt = b.id AND b.nxt = c.id",
       "SELECT * FROM c, a, b WHERE a.nxt + 0 = b.id AND b.nxt + 0 = c.id"},
      {"SELECT * FROM a, x, b WHERE a.nxt = b.id", "SELECT * FROM a, x, b WHERE a.nxt + 0 = b.id"},
      {"SELECT * FROM a, c, b WHERE b.nxt = c.id AND a.nxt = b.id AND c.nxt > 7",
       "SELECT * FROM a, c, b WHERE b.nxt + 0 = c.id AND a.nxt + 0 = b.id AND c.nxt > 7"},
      // A name the FROM order gives: the second table's id is id_1, the third's id_2.
      {"SELECT id_1, id_2, nxt FROM a, c, b WHERE b.nxt = c.id AND a.nxt = b.id",
       "SELECT id_1, id_2, nxt FROM a, c, b WHERE b.nxt + 0 = c.id AND a.nxt + 0 = b.id"},
      {"SELECT c.nxt, a.id FROM a CROSS JOIN x, c, b WHERE b.nxt = c.id AND a.nxt = b.id",
       "SELECT c.nxt, a.id FROM a CROSS JOIN x, c, b WHERE b.nxt + 0 = c.id AND a.nxt + 0 = b.id"},
      {"SELECT * FROM a LEFT JOIN x ON a.id = x.id, c, b WHERE b.nxt = c.id AND a.nxt = b.id",
       "SELECT * FROM a LEFT JOIN x ON a.id = x.id, c, b WHERE b.nxt + 0 = c.id AND a.nxt + 0 = b.id"},
      {"SELECT DISTINCT c.nxt FROM a, c, b WHERE b.nxt = c.id AND a.nxt = b.id ORDER BY 1",
       "SELECT DISTINCT c.nxt FROM a, c, b WHERE b.nxt + 0 = c.id AND a.nxt + 0 = b.id ORDER BY 1"},
      {"SELECT COUNT(*) AS n, MAX(c.nxt) AS m FROM a, c, b WHERE b.nxt = c.id AND a.nxt = b.id",
       "SELECT COUNT(*) AS n, MAX(c.nxt) AS m FROM a, c, b WHERE b.nxt + 0 = c.id AND a.nxt + 0 = b.id"},
  };
  for (const Case& c : cases) {
    const Result got = Select(c.reordered), want = Select(c.reference);
    ASSERT_FALSE(want.rows.empty()) << c.reference;
    EXPECT_NE(want.rows.front()[0], 'E') << c.reference << ": " << want.rows.front();
    EXPECT_EQ(got.names, want.names) << c.reordered;
    EXPECT_EQ(Sorted(got.rows), Sorted(want.rows)) << c.reordered;
  }
  // The first case joins c with b, then a: no cross join.
  std::unique_ptr<sql::TNRDAO> tree;
  for (sql::TNRDAOJoin* j : JoinsOf(cases[0].reordered, tree)) EXPECT_NE(j->JoinType(), ajtCross);
}

// A chain of 24 ten-row tables listed out of order: every step joins on an equality. Folded from
// the left, it began with cross products of tables no equality joined (10^12 rows and more).
TEST_F(JoinOrder, ScrambledChainBuildsNoCrossProduct) {
  const int n = 24;
  for (int k = 0; k < n; ++k) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({std::to_string(i), std::to_string((i + 1) % 10)});
    MakeTable("t" + std::to_string(k), {{"id", aftInteger, 0}, {"nxt", aftInteger, 0}}, rows);
  }
  // FROM t0, t12, t1, t13, ... : neighbours in the list are not neighbours in the chain.
  std::string from, where;
  for (int k = 0; k < n; ++k) {
    const int t = k % 2 == 0 ? k / 2 : n / 2 + k / 2;
    from += (k > 0 ? ", t" : "t") + std::to_string(t);
  }
  for (int k = n - 1; k > 0; --k)
    where += (k < n - 1 ? " AND t" : "t") + std::to_string(k - 1) + ".nxt = t" + std::to_string(k) + ".id";
  const std::string text = "SELECT t0.id, t" + std::to_string(n - 1) + ".nxt FROM " + from + " WHERE " + where;
  std::unique_ptr<sql::TNRDAO> tree;
  const std::vector<sql::TNRDAOJoin*> joins = JoinsOf(text, tree);
  ASSERT_EQ(joins.size(), static_cast<std::size_t>(n - 1));
  int crossJoins = 0;
  for (sql::TNRDAOJoin* j : joins) crossJoins += j->JoinType() == ajtCross ? 1 : 0;
  ASSERT_EQ(crossJoins, 0);  // else the run below would not end in hours
  tree.reset();
  // Row i of t0 reaches t23 at i + 23, whose nxt is i + 24 (mod 10).
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back(std::to_string(i) + "|" + std::to_string((i + n) % 10));
  EXPECT_EQ(Sorted(Select(text).rows), Sorted(want));
}

// ----- bounds of a running statement ----------------------------------------------------------------

class StatementBounds : public SqlStatements {
 protected:
  void SetUp() override {
    SqlStatements::SetUp();
    for (const char* t : {"p", "q", "r", "s"}) {
      ASSERT_EQ(Exec(std::string("CREATE TABLE ") + t + " (v INTEGER, w VARCHAR(40))"), "rows 0");
      std::string insert = std::string("INSERT INTO ") + t + " VALUES ";
      for (int i = 0; i < 200; ++i) insert += (i > 0 ? ", (" : "(") + std::to_string(i) + ", 'some text of a row')";
      ASSERT_EQ(Exec(insert), "rows 200");
    }
  }

  // Runs the text with the limit; "rows N" for a SELECT's row count, or "E<code>".
  std::string Run(const std::string& text, std::int64_t limit) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetParamCheck(false);
    q.SetTempResultLimit(limit);
    try {
      q.SetSQL(text);
      q.Open();
      std::int64_t n = 0;
      for (q.First(); !q.Eof(); q.Next()) ++n;
      return "rows " + std::to_string(n);
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  }
};

// A product of three 200-row tables is 8 million rows: past a limit of 4 MB it ends with 20340,
// where it grew a temporary file until the disk was full. What fits runs as before.
TEST_F(StatementBounds, TemporaryResultsHaveALimit) {
  struct Case {
    const char* sql;
    std::int64_t limit;
    const char* want;
  };
  const std::vector<Case> cases{
      {"SELECT p.v, q.v, r.v FROM p, q, r", 4 << 20, "E20340"},
      {"SELECT p.v, q.w FROM p, q ORDER BY q.w, p.v", 1 << 20, "E20340"},  // the sort's rows count too
      {"SELECT p.v, q.v FROM p, q", 16 << 20, "rows 40000"},
      {"SELECT p.v, q.v FROM p, q", 0, "rows 40000"},  // no limit
      {"SELECT p.v, q.v, r.v FROM p, q, r WHERE p.v = q.v AND q.v = r.v", 1 << 20, "rows 200"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.sql, c.limit), c.want) << c.sql;
  EXPECT_EQ(TNRDQuery(nullptr).TempResultLimit(), TNRDQuery::kDefaultTempResultLimit);
}

// Cancel from another thread ends a statement that would run for hours (a filter rejecting every
// row of a product of 1.6 billion rows) with 20341; the query runs the next statement as usual.
// An UPDATE cancelled while its WHERE reads such a product changes nothing.
TEST_F(StatementBounds, CancelStopsARunningStatement) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetParamCheck(false);
  auto runCancelled = [&](const std::string& text, bool select) {
    std::atomic<bool> done{false};
    // Cancelled again and again: a cancel before the run starts does not count for it.
    std::thread canceller([&] {
      while (!done.load()) {
        q.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::string outcome = "ran";
    try {
      q.SetSQL(text);
      if (select) q.Open();
      else q.ExecSQL();
    } catch (const std::exception& e) {
      outcome = CodeOf(e);
    }
    done = true;
    canceller.join();
    q.Close();
    return outcome;
  };
  EXPECT_EQ(runCancelled("SELECT COUNT(*) FROM p, q, r, s WHERE p.v + q.v + r.v + s.v < 0", true), "E20341");
  EXPECT_EQ(runCancelled("UPDATE p SET v = v + 1000 WHERE (SELECT COUNT(*) FROM q, r, s WHERE q.v + r.v + s.v < 0) = 0",
                         false),
            "E20341");
  q.SetSQL("SELECT COUNT(*) FROM p WHERE v >= 1000");
  q.Open();
  EXPECT_EQ(q.Fields(0).AsInteger(), 0);
  q.Close();
}

// A cancel made before a statement starts does not count for it, so a tool's Ctrl-C that lands while the
// statement is still being prepared would be lost if the signal handler cancelled once: the statement
// below would then run for hours. The watcher the handler wakes repeats the cancel until it is stopped,
// so a statement that starts after the interrupt still ends with 20341; after Stop, statements run.
TEST_F(StatementBounds, AnInterruptBeforeTheStatementStartsStillCancelsIt) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetParamCheck(false);
  nrdtool::TInterruptWatcher watcher([&] { q.Cancel(); }, std::chrono::milliseconds(5));
  q.Cancel();        // what the handler does itself
  watcher.Notify();  // and the word it gives the watcher
  std::string outcome = "ran";
  try {
    q.SetSQL("SELECT COUNT(*) FROM p, q, r, s WHERE p.v + q.v + r.v + s.v < 0");
    q.Open();
  } catch (const std::exception& e) {
    outcome = CodeOf(e);
  }
  watcher.Stop();
  q.Close();
  EXPECT_EQ(outcome, "E20341");
  q.SetSQL("SELECT COUNT(*) FROM p");
  q.Open();
  EXPECT_EQ(q.Fields(0).AsInteger(), 200);
  q.Close();
}

// A cancel reaches a statement while it is parsed and while its operators are built, not only while it
// runs. Each statement below spends seconds in one of those phases and then fails there for a reason of
// its own (a token after the end, a column that does not exist): without a cancel in that phase its own
// error came, after the whole phase.
TEST_F(StatementBounds, CancelReachesParsingAndPreparing) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetParamCheck(false);
  auto runCancelled = [&](const std::string& text) {
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      while (!done.load()) {
        q.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::string outcome = "ran";
    try {
      q.SetSQL(text);
      q.Open();
    } catch (const std::exception& e) {
      outcome = CodeOf(e);
    }
    done = true;
    canceller.join();
    q.Close();
    return outcome;
  };
  // Parsing: a list of 400,000 values, then a word after the end of the statement.
  std::string parse = "SELECT COUNT(*) FROM p WHERE v IN (0";
  for (int i = 1; i < 400000; ++i) parse += ", " + std::to_string(i);
  parse += ") x y";
  EXPECT_EQ(runCancelled(parse), "E20341");
  // Preparing: a chain of 600 joins whose last condition names a column no table has.
  std::string prepare = "SELECT COUNT(*) FROM p t0";
  for (int i = 1; i < 600; ++i)
    prepare += " JOIN p t" + std::to_string(i) + " ON t" + std::to_string(i) + ".v = t" + std::to_string(i - 1) + ".v";
  prepare += " JOIN p tz ON tz.nosuch = t0.v";
  EXPECT_EQ(runCancelled(prepare), "E20341");
  // Uncancelled, the same statements end with their own errors, and the query runs on.
  EXPECT_EQ(Exec("SELECT COUNT(*) FROM p WHERE v IN (1, 2) x y"), "E20260");
  q.SetSQL("SELECT COUNT(*) FROM p");
  q.Open();
  EXPECT_EQ(q.Fields(0).AsInteger(), 200);
  q.Close();
}

// ----- long select lists and join chains ------------------------------------------------------------------

// The names given to repeated columns, counted as the name lookups made to give them (sql::NameWorkCounter):
// the work grows with the statement, not with its square or cube. A select list repeating a column
// searched for a free name from 1 for every item, and every level of a join chain named its column by
// appending a digit to the previous name ("k_1234567891011...") and compared it with every other name.
class LongStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    MakeTable("one", {{"k", aftInteger, 0}, {"v", aftInteger, 0}}, {{"7", "1"}});
  }
  void TearDown() override { EngineShutdown(); }

  // The work of naming for the statement, and its result.
  static std::int64_t Work(const std::string& text, Result& result) {
    const std::int64_t before = sql::NameWorkCounter();
    result = Select(text);
    return sql::NameWorkCounter() - before;
  }
  static std::string SelectList(int n) {
    std::string text = "SELECT k";
    for (int i = 1; i < n; ++i) text += ", k";
    return text + " FROM one";
  }
  static std::string JoinChain(int n) {
    std::string text = "SELECT * FROM one t0";
    for (int i = 1; i < n; ++i)
      text += " JOIN one t" + std::to_string(i) + " ON t" + std::to_string(i) + ".k = t" + std::to_string(i - 1) + ".k";
    return text;
  }
};

TEST_F(LongStatements, RepeatedColumnsAreNamedInLinearWork) {
  Result small, large;
  const std::int64_t w1 = Work(SelectList(500), small), w4 = Work(SelectList(2000), large);
  ASSERT_EQ(large.names.size(), 2000u);
  EXPECT_EQ(large.names[1], "k_1");
  EXPECT_EQ(large.names[1999], "k_1999");
  EXPECT_EQ(large.rows.size(), 1u);
  // Four times the items: at most about four times the work (a quadratic search made it sixteen).
  EXPECT_GT(w1, 0);
  EXPECT_LE(w4, 5 * w1) << w1 << " then " << w4;
}

TEST_F(LongStatements, JoinChainsNameTheirColumnsShortlyInWorkPerColumn) {
  Result small, large;
  const std::int64_t w1 = Work(JoinChain(40), small), w4 = Work(JoinChain(160), large);
  ASSERT_EQ(large.names.size(), 320u);
  // Short names: the k of the last table is k_159, not a name of hundreds of digits.
  EXPECT_EQ(large.names[2], "k_1");
  EXPECT_EQ(large.names[318], "k_159");
  EXPECT_EQ(large.names[319], "v_159");
  EXPECT_EQ(large.rows, (std::vector<std::string>{std::string("7|1") + [] {
              std::string r;
              for (int i = 1; i < 160; ++i) r += "|7|1";
              return r;
            }()}));
  // Every level of the chain names the columns of all tables below it once (n^2 names in all for n
  // tables), each with a bounded number of lookups: four times the tables, sixteen times the work,
  // where the search among growing names made it far more.
  EXPECT_GT(w1, 0);
  EXPECT_LE(w4, 20 * w1) << w1 << " then " << w4;
}

// ----- the SQL script export, run back through nrd-sql ----------------------------------------------------

class ScriptExport : public SqlStatements {};

// The script of a table of every column type, with Cyrillic texts, wide texts beyond the code page,
// a wide memo and names that are no plain identifiers, runs as it is written (Windows-1251, not
// converted here) through nrd-sql into an empty database and gives the same values. A wide memo
// came back with every byte a character of its own, Cyrillic as "?" with success, and the table
// name "a;b" ended the CREATE TABLE statement after "a".
TEST_F(ScriptExport, RunsBackThroughNrdSql) {
  struct Column {
    const char* name;
    TNRDAdvancedFieldType type;
    std::int32_t size;
  };
  const std::vector<Column> columns{
      {"id", aftInteger, 0},       {"x y", aftString, 40},       {"semi;colon", aftChar, 12},
      {"1st", aftWideString, 30},  {"\xC8\xEC\xFF", aftWideChar, 10},  // "Имя"
      {"it's", aftSmallint, 0},    {"values", aftShortint, 0},   {"big", aftLargeint, 0},
      {"b(y)", aftByte, 0},        {"w,w", aftWord, 0},          {"card", aftCardinal, 0},
      {"sgl", aftSingle, 0},       {"dbl", aftDouble, 0},        {"ext", aftExtended, 0},
      {"cur", aftCurrency, 0},     {"d", aftDate, 0},            {"t", aftTime, 0},
      {"dt", aftDateTime, 0},      {"ts", aftTimeStamp, 0},      {"ok", aftBoolean, 0},
      {"by", aftBytes, 6},         {"vb", aftVarBytes, 16},      {"bl", aftBlob, 0},
      {"gr", aftGraphic, 0},       {"me", aftMemo, 0},           {"fm", aftFormattedMemo, 0},
      {"wm", aftWideMemo, 0},      {"g", aftGuid, 38},
  };
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("a;b");
    for (const Column& c : columns) t.AdvFieldDefs().Add(c.name, c.type, c.size, c.type == aftInteger);
    t.CreateTable();
    t.AddIndex("by;name", "x y", 0, "", "");
    t.Open();
    const std::u16string cyrillic = u"\u0418\u0432\u0430\u043D\u043E\u0432 \u0401\u0436";  // Иванов Ёж
    const std::u16string beyond = u"\u0416 \u65E5\u672C \u00E9";                            // Ж 日本 é
    std::string binary;
    for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
    for (int r = 0; r < 3; ++r) {
      t.Append();
      for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
        TField& f = t.Fields(i);
        if (r == 2 && i > 0) continue;  // a row of NULLs
        switch (f.DataType()) {
          case ftString: case ftFixedChar: case ftMemo: case ftFmtMemo: f.SetAsWideString(cyrillic.substr(0, 8)); break;
          case ftWideString: case ftFixedWideChar: f.SetAsWideString(r == 0 ? beyond : cyrillic.substr(0, 8)); break;
          case ftWideMemo: f.SetAsWideString(r == 0 ? beyond + cyrillic : u"plain"); break;
          case ftBlob: case ftGraphic: case ftVarBytes: f.SetAsBytes(binary.substr(static_cast<std::size_t>(r), 16)); break;
          case ftBytes: f.SetAsBytes(binary.substr(250, 6)); break;
          case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: f.SetAsDateTime(45000.5 + r); break;
          case ftBoolean: f.SetAsBoolean(r == 0); break;
          case ftGuid: f.SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}"); break;
          case ftFloat: case ftCurrency: case ftSingle: case ftExtended: f.SetAsFloat(r == 0 ? 0.5 : -2.25); break;
          default: f.SetAsString(std::to_string(r + 1)); break;
        }
      }
      t.Post();
    }
    t.Close();
  }
  auto contents = [](const std::string& database) {
    TNRDTable t(nullptr);
    t.SetDatabaseName(database);
    t.SetTableName("a;b");
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string line;
      for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
        const TField& f = t.Fields(i);
        line += "|";
        if (f.IsNull()) continue;
        const TFieldType ft = f.DataType();
        if (ft == ftBlob || ft == ftGraphic || ft == ftBytes || ft == ftVarBytes) {
          line += f.AsBytes();
        } else {
          for (const char16_t c : f.AsWideString()) line += std::to_string(static_cast<int>(c)) + ".";
        }
      }
      rows.push_back(line);
    }
    t.Close();
    return rows;
  };
  const std::vector<std::string> want = contents("Family");
  for (const bool names : {false, true}) {
    TNRDTable original(nullptr);
    original.SetDatabaseName("Family");
    original.SetTableName("a;b");
    original.ExportToSqlOptions().Data = true;
    original.ExportToSqlOptions().FieldNamesInInserts = names;
    const std::string script = original.ExportToSQL();
    const auto in = dir_ / "script.sql", out = dir_ / "out.txt", err = dir_ / "err.txt";
    const std::string copy = (dir_ / ("copy" + std::to_string(names) + ".at4")).string();
    std::ofstream(in, std::ios::binary) << script;
    const std::string cmd = std::string("'") + NRD_SQL_PATH + "' '" + copy + "' --create <'" + in.string() + "' >'" +
                            out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    std::ifstream errIn(err);
    const std::string errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errText << "\n" << script;
    TNRDDatabase other(nullptr);
    other.SetDatabaseName("Copy");
    other.SetDatabaseFileName(copy);
    other.SetSilentMode(true);
    other.Open();
    EXPECT_EQ(contents("Copy"), want) << script;
    TNRDTable back(nullptr);
    back.SetDatabaseName("Copy");
    back.SetTableName("a;b");
    back.ExportToSqlOptions().Data = true;
    back.ExportToSqlOptions().FieldNamesInInserts = names;
    EXPECT_EQ(back.ExportToSQL(), script);
    other.Close();
  }
}

// A script nrd-sql cannot take as it is, says so with a code instead of storing '?': a UTF-8 text
// with a character the code page lacks, and a script that is UTF-8 first and Windows-1251 later.
TEST_F(ScriptExport, NrdSqlSaysWhatItCannotRead) {
  struct Case {
    std::string script;
    const char* want;  // the start of standard error
  };
  const std::vector<Case> cases{
      {"CREATE TABLE t (v VARCHAR(20)); INSERT INTO t VALUES ('\xE6\x97\xA5');", "error 20343: "},
      {"CREATE TABLE t (v VARCHAR(20)); INSERT INTO t VALUES ('\xD0\x96');\nINSERT INTO t VALUES ('\xC6');",
       "error 20342: "},
      {"CREATE TABLE t (v VARCHAR(20)); INSERT INTO t VALUES ('\xD0\x96'); INSERT INTO t VALUES ('\xC6\xC6');",
       "error 20342: "},
  };
  for (const Case& c : cases) {
    const auto in = dir_ / "in.sql", err = dir_ / "err.txt";
    const std::string file = (dir_ / "enc.at4").string();
    std::filesystem::remove(file);
    std::ofstream(in, std::ios::binary) << c.script;
    const std::string cmd = std::string("'") + NRD_SQL_PATH + "' '" + file + "' --create <'" + in.string() +
                            "' >/dev/null 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    std::ifstream errIn(err);
    const std::string errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.script;
    EXPECT_EQ(errText.rfind(c.want, 0), 0u) << c.script << ": " << errText;
  }
}

// An INSERT ... SELECT of BLOB values keeps no value it has copied: every value read for the copy
// stayed in the source table's cache until the table closed (a 512 MB transaction held 932 MB).
TEST_F(StatementBounds, BlobsCopiedByInsertSelectAreNotKept) {
  ASSERT_EQ(Exec("CREATE TABLE src (id INTEGER, b BLOB)"), "rows 0");
  ASSERT_EQ(Exec("CREATE TABLE dst (id INTEGER, b BLOB)"), "rows 0");
  std::string insert = "INSERT INTO src VALUES ";
  for (int i = 0; i < 40; ++i) insert += (i > 0 ? ", (" : "(") + std::to_string(i) + ", MIMETOBIN('" + std::string(8000, 'A') + "'))";
  ASSERT_EQ(Exec(insert), "rows 40");
  // The source table stays open (a table component of its own), so that its cache can be seen.
  auto src = Table("src");
  src->Open();
  ASSERT_EQ(Exec("INSERT INTO dst SELECT * FROM src"), "rows 40");
  std::int64_t bytes = 0;
  for (src->First(); !src->Eof(); src->Next()) bytes += static_cast<std::int64_t>(src->Fields(1).AsBytes().size());
  EXPECT_EQ(bytes, 40 * 6000);
  auto* cursor = dynamic_cast<TNRDLocalCursor*>(src->Cursor());
  ASSERT_NE(cursor, nullptr);
  auto* data = dynamic_cast<TNRDDiskTableData*>(cursor->TableData());
  ASSERT_NE(data, nullptr);
  EXPECT_LE(data->BlobManager()->LiveEntries(), 1u);
  src->Close();
}

// An INSERT ... SELECT of BLOB values holds no more of what it copies in memory than the spill
// budget allows, whatever the size: the most the engine's blocks hold during a copy of 4 MB and of
// 16 MB (counted by the memory manager) is the same within a megabyte and stays within a few
// budgets, and every value reads back as stored, NULL and empty values included. (The changed pages
// of the copy's batch stayed in memory until its end: the peak grew with the data.) A SELECT over
// the target itself adds each row once.
TEST_F(StatementBounds, InsertSelectOfBlobsHoldsTheSameMemoryWhateverTheSize) {
  struct Budget {
    Budget() { SetDefaultSpillBudget(1 << 20); }
    ~Budget() { SetDefaultSpillBudget(0); }
  } budget;
  SetUpDatabaseAgain();
  std::vector<std::int64_t> held;
  for (const int values : {64, 256}) {
    const std::string src = "src" + std::to_string(values), dst = "dst" + std::to_string(values);
    ASSERT_EQ(Exec("CREATE TABLE " + src + " (id INTEGER, b BLOB)"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE " + dst + " (id INTEGER, b BLOB)"), "rows 0");
    // 64 KB values of changing bytes (the base64 text of each differs), one NULL and one empty.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < values; ++i) {
      std::string text(87384, 'A');
      for (std::size_t k = 0; k < text.size(); ++k) text[k] = alphabet[(k * 7 + static_cast<std::size_t>(i) * 13 + k / 64) % 64];
      const std::string value = i == 1 ? "NULL" : i == 2 ? "MIMETOBIN('')" : "MIMETOBIN('" + text + "')";
      ASSERT_EQ(Exec("INSERT INTO " + src + " VALUES (" + std::to_string(i) + ", " + value + ")"), "rows 1");
    }
    GlobalMemoryManager().ResetPeakMemAllocated();
    const std::int64_t before = GlobalMemoryManager().TotalMemAllocated();
    ASSERT_EQ(Exec("INSERT INTO " + dst + " SELECT * FROM " + src), "rows " + std::to_string(values));
    held.push_back(GlobalMemoryManager().PeakMemAllocated() - before);
    std::map<std::int64_t, std::string> stored;
    auto a = Table(src);
    a->Open();
    for (a->First(); !a->Eof(); a->Next()) stored[a->Fields(0).AsInteger()] = a->Fields(1).IsNull() ? "NULL" : a->Fields(1).AsBytes();
    a->Close();
    auto b = Table(dst);
    b->Open();
    int rows = 0;
    for (b->First(); !b->Eof(); b->Next(), ++rows) {
      const std::string copied = b->Fields(1).IsNull() ? "NULL" : b->Fields(1).AsBytes();
      EXPECT_EQ(copied, stored[b->Fields(0).AsInteger()]) << "id " << b->Fields(0).AsInteger();
    }
    b->Close();
    EXPECT_EQ(rows, values);
    EXPECT_EQ(stored[1], "NULL");
    EXPECT_EQ(stored[3].size(), 65538u);
  }
  std::printf("held during the copy: %lld bytes for 4 MB, %lld bytes for 16 MB\n", static_cast<long long>(held[0]),
              static_cast<long long>(held[1]));
  EXPECT_LT(held[1], held[0] + (1 << 20));
  EXPECT_LT(held[1], 6 << 20);
  ASSERT_EQ(Exec("INSERT INTO src64 SELECT * FROM src64"), "rows 64");
  auto self = Table("src64");
  self->Open();
  EXPECT_EQ(self->RecordCount(), 128);
  self->Close();
}

}  // namespace

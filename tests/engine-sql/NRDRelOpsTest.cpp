// Relational operators built by hand over tables of the database "MEMORY": the leaf with a
// filter, computed columns, the join types with NULL and repeated keys, the set operators, the
// grouping and the row limit, each read back from the root's result table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SqlTestUtil.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/operators/NRDRelOps.h"

using namespace nrd;
using namespace nrd::sql;

namespace {

// Each test gets a fresh engine with tables A and B in MEMORY. A's ids are 1, 2, 2, 3 and NULL;
// B's are 2, 2, 3, 4 and NULL. Key 2 therefore pairs two rows with two rows, and both tables have
// a NULL key. A's row 3 has an empty name, which Make leaves NULL.
class RelOps : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    // The 0 in each fifth row is never stored, because its nullId flag is set and that row's id
    // stays NULL.
    Make("A", {{1, "a"}, {2, "b"}, {2, "bb"}, {3, ""}, {0, "n"}}, {false, false, false, false, true});
    Make("B", {{2, "x"}, {2, "y"}, {3, "z"}, {4, "w"}, {0, "nb"}}, {false, false, false, false, true});
  }
  void TearDown() override { EngineShutdown(); }

  // A table id, name in MEMORY; rows marked null get a NULL id.
  void Make(const std::string& name, const std::vector<std::pair<int, std::string>>& rows, const std::vector<bool>& nullId) {
    TNRDTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    t.AdvFieldDefs().Add("id", aftInteger, 0, false);
    t.AdvFieldDefs().Add("name", aftString, 20, false);
    t.CreateTable();
    t.Open();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      t.Append();
      // A field is set only when it has a value, so an unset id or an empty name stays NULL after
      // Post; the expected rows show it as "-".
      if (!nullId[i]) t.FieldByName("id").SetAsInteger(rows[i].first);
      if (!rows[i].second.empty()) t.FieldByName("name").SetAsString(rows[i].second);
      t.Post();
    }
  }
  // The operator takes ownership of an unopened table. Rows opens it through the root's OpenTables
  // before Execute.
  static std::unique_ptr<TNRDAO> Leaf(const std::string& name, const std::string& alias = "") {
    auto t = std::make_unique<TNRDTable>(nullptr);
    t->SetDatabaseName("MEMORY");
    t->SetTableName(name);
    return std::make_unique<TNRDAOTable>(name, alias, std::move(t));
  }
  static TNRDSelectListItem Col(const std::string& table, const std::string& field) {
    TNRDSelectListItem i;
    i.TableName = table;
    i.FieldName = field;
    return i;
  }
  // GetNextCommand must select the first command before parsing, since a new lexer has no current
  // token. The lexer goes into lexers() rather than being freed on return.
  static TNRDSelectListItem Expr(const std::string& text, const std::string& as) {
    TNRDSelectListItem i;
    i.IsExpression = true;
    auto lex = std::make_shared<nrd::TNRDLexer>(text, nullptr, false);
    lex->GetNextCommand();
    auto e = std::make_shared<sql::TNRDExpression>();
    e->ParseForValueExpression(lex.get());
    lexers().push_back(lex);
    i.ValueExpr = e;
    i.Pseudonym = as;
    return i;
  }
  // Same as Expr, but parsed as a boolean condition, and the caller takes ownership to hand it to
  // a filter.
  static std::unique_ptr<sql::TNRDExpression> Cond(const std::string& text) {
    auto lex = std::make_shared<nrd::TNRDLexer>(text, nullptr, false);
    lex->GetNextCommand();
    auto e = std::make_unique<sql::TNRDExpression>();
    e->ParseForBooleanExpression(lex.get());
    lexers().push_back(lex);
    return e;
  }
  // This function-local static list is shared by every test in the program and never cleared; it
  // gains one lexer per Expr or Cond.
  static std::vector<std::shared_ptr<nrd::TNRDLexer>>& lexers() {
    static std::vector<std::shared_ptr<nrd::TNRDLexer>> l;
    return l;
  }
  // Runs the tree as a root and gives its rows as "v1|v2" texts (sorted unless ordered).
  static std::vector<std::string> Rows(TNRDAO& root, bool sorted = true) {
    EXPECT_TRUE(root.OpenTables());
    root.Execute(true, nullptr, nullptr);
    TNRDTable& t = *root.ResultDataset();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string r;
      for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
        if (i > 0) r += "|";
        r += t.Fields(i).IsNull() ? "-" : t.Fields(i).AsString();
      }
      out.push_back(r);
    }
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }
  // Reads the names of the result dataset, so it is called after Rows has executed the tree.
  static std::vector<std::string> Names(TNRDAO& root) {
    std::vector<std::string> n;
    for (std::int32_t i = 0; i < root.ResultDataset()->FieldCount(); ++i) n.push_back(root.ResultDataset()->Fields(i).FieldName());
    return n;
  }
};

using V = std::vector<std::string>;

// The cursor filter keeps ids 2, 2 and 3; the NULL id fails id >= 2. The tens column gives 20, 20
// and 30. Id 3 has a NULL name, hence "-|30". The column keeps its field name and the expression
// takes its pseudonym.
TEST_F(RelOps, LeafFilterAndComputedColumns) {
  auto leaf = Leaf("A");
  static_cast<TNRDAOTable&>(*leaf).AddCursorFilter(Cond("id >= 2"));
  auto top = std::make_unique<TNRDAOTableExpr>(std::move(leaf));
  std::vector<TNRDSelectListItem> list{Col("", "name"), Expr("id * 10", "tens")};
  top->SetResultFields(list, false);
  EXPECT_EQ(Rows(*top), (V{"-|30", "bb|20", "b|20"}));
  EXPECT_EQ(Names(*top), (V{"name", "tens"}));
}

// Even when no row passes, the result dataset has both columns with their names.
TEST_F(RelOps, FilterRejectingEverythingStillHasTheColumns) {
  auto top = std::make_unique<TNRDAOTableExpr>(Leaf("A"));
  std::vector<TNRDSelectListItem> list{Col("", "id"), Col("", "name")};
  top->SetResultFields(list, false);
  top->SetFilter(Cond("id > 100"), nullptr);
  EXPECT_EQ(Rows(*top), V{});
  EXPECT_EQ(Names(*top), (V{"id", "name"}));
}

// Inner gives 2×2 pairs for key 2, plus one pair for key 3, which is 5 rows; the NULL keys never
// meet. Left outer adds A's 1 and NULL rows, right outer adds B's 4 and NULL rows, and full outer
// adds all four.
TEST_F(RelOps, JoinTypesWithNullAndRepeatedKeys) {
  struct Case {
    TNRDJoinType type;
    V rows;
  };
  const std::vector<Case> cases{
      {ajtInner, {"2|b|x", "2|b|y", "2|bb|x", "2|bb|y", "3|-|z"}},
      {ajtLeftOuter, {"-|n|-", "1|a|-", "2|b|x", "2|b|y", "2|bb|x", "2|bb|y", "3|-|z"}},
      {ajtRightOuter, {"-|-|nb", "-|-|w", "2|b|x", "2|b|y", "2|bb|x", "2|bb|y", "3|-|z"}},
      {ajtFullOuter, {"-|-|nb", "-|-|w", "-|n|-", "1|a|-", "2|b|x", "2|b|y", "2|bb|x", "2|bb|y", "3|-|z"}},
  };
  for (const Case& c : cases) {
    TNRDFields l, r;
    l.Append(Col("A", "id"));
    r.Append(Col("B", "id"));
    auto join = std::make_unique<TNRDAOJoin>(Leaf("A"), Leaf("B"), c.type, false, &l, &r, nullptr);
    auto top = std::make_unique<TNRDAOTableExpr>(std::move(join));
    std::vector<TNRDSelectListItem> list{Col("A", "id"), Col("A", "name"), Col("B", "name")};
    top->SetResultFields(list, false);
    V expected = c.rows;
    std::sort(expected.begin(), expected.end());
    // The join type is printed as a number so a failing case can be told apart.
    EXPECT_EQ(Rows(*top), expected) << static_cast<int>(c.type);
  }
}

// Left row i has key i % 1000, and NULL when i % 97 == 0. Right row k has key k, and NULL when k %
// 89 == 0. A left row matches at most one right row. It fails to match when its own key is NULL or
// when that key's right row is NULL; for example, i = 1089 has key 89, whose right row is NULL.
TEST_F(RelOps, AKeyedJoinReadsItsScannedInputOnceNotPerRow) {
  // 2,000 rows a side, keys 0 .. 999 twice on the left and 0 .. 1999 once on the right, NULL keys
  // on both: a join that went back over the scanned input for every driving row would read
  // millions of rows; a keyed one reads each row once and each match once more.
  const int n = 2000;
  std::vector<std::pair<int, std::string>> left, right;
  std::vector<bool> leftNull, rightNull;
  for (int i = 0; i < n; ++i) {
    left.push_back({i % 1000, "l"});
    leftNull.push_back(i % 97 == 0);
    right.push_back({i, "r"});
    rightNull.push_back(i % 89 == 0);
  }
  Make("L", left, leftNull);
  Make("R", right, rightNull);
  int matches = 0;
  for (int i = 0; i < n; ++i)
    if (i % 97 != 0 && !((i % 1000) % 89 == 0)) ++matches;
  struct Case {
    TNRDJoinType type;
    std::size_t rows;
  };
  // Each left row matches at most once, so every left row outside matches stands alone.
  const int unmatchedLeft = n - matches;
  int unmatchedRight = 0;
  // Keys 1000 to 1999 never occur on the left, so those right rows always count. Key 97 is still
  // found, because row 97 is NULL but row 1097 also has key 97 and 1097 % 97 is 30.
  for (int k = 0; k < n; ++k) {
    if (k % 89 == 0) {
      ++unmatchedRight;
      continue;
    }
    bool found = false;
    for (int i = 0; i < n && !found; ++i) found = i % 97 != 0 && i % 1000 == k;
    if (!found) ++unmatchedRight;
  }
  const Case cases[] = {
      {ajtInner, static_cast<std::size_t>(matches)},
      {ajtLeftOuter, static_cast<std::size_t>(matches + unmatchedLeft)},
      {ajtRightOuter, static_cast<std::size_t>(matches + unmatchedRight)},
      {ajtFullOuter, static_cast<std::size_t>(matches + unmatchedLeft + unmatchedRight)},
  };
  for (const Case& c : cases) {
    TNRDFields l, r;
    l.Append(Col("L", "id"));
    r.Append(Col("R", "id"));
    auto join = std::make_unique<TNRDAOJoin>(Leaf("L"), Leaf("R"), c.type, false, &l, &r, nullptr);
    std::vector<TNRDSelectListItem> list{Col("L", "id"), Col("R", "id")};
    join->SetResultFields(list, false);
    EXPECT_EQ(Rows(*join).size(), c.rows) << static_cast<int>(c.type);
    // The bound is 3n = 6000: 4,000 rows read once, plus fewer than 2,000 matches read again.
    EXPECT_LE(join->ScannedRowsRead(), 3 * n) << static_cast<int>(c.type);
  }
}

// The join's columns are A's id and name, then B's. B's repeat A's names, so they become id_1 and
// name_1.
TEST_F(RelOps, JoinNamesRepeatedColumnsAndRefusesKeysFromOneSide) {
  TNRDFields l, r;
  l.Append(Col("A", "id"));
  r.Append(Col("B", "id"));
  auto join = std::make_unique<TNRDAOJoin>(Leaf("A"), Leaf("B"), ajtInner, false, &l, &r, nullptr);
  EXPECT_EQ(join->Link(2).FieldName, "id_1");
  EXPECT_EQ(join->Link(3).FieldName, "name_1");
  TNRDFields same1, same2;
  same1.Append(Col("A", "id"));
  same2.Append(Col("A", "name"));
  try {
    // If both key lists name A, construction must throw 10334; reaching ADD_FAILURE means the
    // constructor accepted them.
    TNRDAOJoin bad(Leaf("A"), Leaf("B"), ajtInner, false, &same1, &same2, nullptr);
    ADD_FAILURE() << "keys from one side accepted";
  } catch (const ENRDException& e) {
    EXPECT_EQ(e.NativeError, 10334);
  }
}

// A has ids 1, 2, 2, 3, NULL and B has 2, 2, 3, 4, NULL. UNION ALL keeps all 10 rows. INTERSECT
// keeps NULL as a shared value. A EXCEPT B leaves only 1. The "-" sorts before the digits.
TEST_F(RelOps, SetOperators) {
  struct Case {
    TNRDUnionType type;
    bool distinct;
    V rows;
  };
  const std::vector<Case> cases{
      {autUnion, true, {"-", "1", "2", "3", "4"}},
      {autUnion, false, {"-", "-", "1", "2", "2", "2", "2", "3", "3", "4"}},
      {autIntersect, true, {"-", "2", "3"}},
      {autExcept, true, {"1"}},
  };
  for (const Case& c : cases) {
    // This builds one side: a table expression selecting id, with COALESCE(id, 0) as z added only
    // when zeroForNull is true.
    auto side = [](const std::string& t, bool zeroForNull) {
      auto top = std::make_unique<TNRDAOTableExpr>(Leaf(t));
      std::vector<TNRDSelectListItem> list{Col("", "id")};
      if (zeroForNull) list.push_back(Expr("COALESCE(id, 0)", "z"));
      top->SetResultFields(list, false);
      return top;
    };
    // Left: id and COALESCE(id, 0) of A; right: the same of B. One column pair.
    auto left = side("A", false), right = side("B", false);
    TNRDAOUnion u(std::move(left), std::move(right), c.type, nullptr, nullptr, false, c.distinct, nullptr);
    EXPECT_EQ(Rows(u), c.rows) << static_cast<int>(c.type);
  }
}

// The NULL ids form one group. Group 2 has two rows, and MAX(name) picks "bb" over "b". Group 3's
// only name is NULL, so its MAX is "-".
TEST_F(RelOps, GroupingWithAggregatesAndHaving) {
  TNRDFields by;
  by.Append(Col("", "id"));
  std::vector<TNRDSelectListItem> list{Col("", "id"), Expr("COUNT(*)", "n"), Expr("MAX(name)", "m")};
  auto group = std::make_unique<TNRDAOGroupBy>(Leaf("A"), &by, list);
  group->SetResultFields(list, false);
  EXPECT_EQ(Rows(*group), (V{"-|1|n", "1|1|a", "2|2|bb", "3|1|-"}));

  std::vector<TNRDSelectListItem> list2{Col("", "id"), Expr("COUNT(*)", "n")};
  auto having = std::make_unique<TNRDAOGroupBy>(Leaf("A"), &by, list2);
  having->SetResultFields(list2, false);
  // HAVING is set as the group's filter, and only group 2 has a count above 1.
  having->SetFilter(Cond("COUNT(*) > 1"), nullptr);
  EXPECT_EQ(Rows(*having), (V{"2|2"}));

  // The name column is neither grouped nor aggregated, so SetResultFields throws 10342.
  std::vector<TNRDSelectListItem> bad{Col("", "name"), Expr("COUNT(*)", "n")};
  auto wrong = std::make_unique<TNRDAOGroupBy>(Leaf("A"), &by, bad);
  try {
    wrong->SetResultFields(bad, false);
    ADD_FAILURE() << "a column outside GROUP BY accepted";
  } catch (const ENRDException& e) {
    EXPECT_EQ(e.NativeError, 10342);
  }
}

// A null grouping list makes the whole input one group. With no input rows it still gives one row:
// COUNT 0 and a NULL SUM.
TEST_F(RelOps, WholeInputGroupOfAnEmptyInputGivesOneRow) {
  std::vector<TNRDSelectListItem> list{Expr("COUNT(*)", "n"), Expr("SUM(id)", "s")};
  auto leaf = Leaf("A");
  static_cast<TNRDAOTable&>(*leaf).AddCursorFilter(Cond("id > 100"));
  auto group = std::make_unique<TNRDAOGroupBy>(std::move(leaf), nullptr, list);
  group->SetResultFields(list, false);
  EXPECT_EQ(Rows(*group), (V{"0|-"}));
}

// With the index on name, the first two rows are n and bb, the highest names in string order.
TEST_F(RelOps, TopAndOrder) {
  auto top = std::make_unique<TNRDAOTableExpr>(Leaf("A"));
  std::vector<TNRDSelectListItem> list{Col("", "name")};
  top->SetResultFields(list, false);
  top->SetIndex("name", "name", "");
  auto limit = std::make_unique<TNRDAOSQLTopRowCount>(std::move(top));
  // Here the first argument is -1 and the second is the count; TopRowCount limits the indexed
  // expression's rows to 2.
  limit->SetTopRowCount(-1, 2);
  EXPECT_EQ(Rows(*limit, false), (V{"n", "bb"}));

  auto plain = std::make_unique<TNRDAOTableExpr>(Leaf("A"));
  std::vector<TNRDSelectListItem> list2{Col("", "id")};
  plain->SetResultFields(list2, false);
  plain->SetTopRowCount(3, 2);  // rows 3 and 4 of the input
  EXPECT_EQ(Rows(*plain, false), (V{"2", "3"}));

  auto none = std::make_unique<TNRDAOTableExpr>(Leaf("A"));
  std::vector<TNRDSelectListItem> list3{Col("", "id")};
  none->SetResultFields(list3, false);
  // A count of 0 gives no rows at all.
  none->SetTopRowCount(-1, 0);
  EXPECT_EQ(Rows(*none), V{});
}

// The true argument asks for distinct rows. B's two 2s collapse into one, and the NULL row stays
// as a single "-".
TEST_F(RelOps, DistinctKeepsOneOfEachRowNullsIncluded) {
  auto top = std::make_unique<TNRDAOTableExpr>(Leaf("B"));
  std::vector<TNRDSelectListItem> list{Col("", "id")};
  top->SetResultFields(list, true);
  EXPECT_EQ(Rows(*top), (V{"-", "2", "3", "4"}));
}

}  // namespace

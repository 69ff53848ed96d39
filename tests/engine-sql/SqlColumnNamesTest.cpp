// A column name always means that column: the names the engine makes up for a second column of one
// name (a join of tables that share a name, a column selected twice) never take the name of a real
// column, whichever statement part names it (select list, arithmetic, WHERE, GROUP BY, ORDER BY,
// NATURAL JOIN, INTO). And an ORDER BY column number names a column of the select list or is refused,
// whatever its size.
#include <gtest/gtest.h>

#include <set>

#include "SqlSelectUtil.h"
#include "engine/sql/NRDEngine.h"

using namespace nrd;
using namespace sqltest;

namespace {

class ColumnNames : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    // b has a real column named as a second "id" would be named, c one named as a third.
    MakeTable("a", {{"id", aftInteger, 0}, {"v", aftInteger, 0}}, {{"1", "10"}, {"2", "20"}});
    MakeTable("b", {{"id", aftInteger, 0}, {"id_1", aftInteger, 0}, {"v", aftInteger, 0}}, {{"1", "555", "7"}, {"2", "444", "8"}});
    MakeTable("c", {{"id", aftInteger, 0}, {"id_2", aftInteger, 0}}, {{"1", "99"}, {"2", "98"}});
    // d shares only a column named as b's made-up name with the join of a and b.
    MakeTable("d", {{"id_1", aftInteger, 0}, {"w", aftString, 5}}, {{"555", "p"}, {"444", "q"}, {"1", "r"}, {"2", "s"}});
  }
  void TearDown() override { EngineShutdown(); }
};

struct Case {
  const char* sql;
  std::vector<std::string> rows;  // sorted unless `ordered`
  bool ordered = false;
};

TEST_F(ColumnNames, AMadeUpNameNeverShadowsARealColumn) {
  const std::string abc = " FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id";
  const std::string comma = " FROM a x, b y, c z WHERE x.id = y.id AND z.id = y.id";
  const std::vector<Case> cases{
      {"SELECT id_1 FROM a x JOIN b y ON x.id = y.id", {"444", "555"}},
      {"SELECT id_1 FROM b y JOIN a x ON x.id = y.id", {"444", "555"}},
      {"SELECT id_1 FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id", {"444", "555"}},
      {"SELECT id_2 FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id", {"98", "99"}},
      {"SELECT id_1 FROM a x, b y, c z WHERE x.id = y.id AND z.id = y.id", {"444", "555"}},
      {"SELECT id_2 FROM c z, b y, a x WHERE x.id = y.id AND z.id = y.id", {"98", "99"}},
      // nested to the right, and the third table first
      {"SELECT id_1, id_2 FROM a x JOIN b y JOIN c z ON z.id = y.id ON x.id = y.id", {"444|98", "555|99"}},
      {"SELECT id_1 FROM c z JOIN b y ON z.id = y.id JOIN a x ON x.id = y.id", {"444", "555"}},
      // arithmetic, WHERE, GROUP BY, ORDER BY
      {"SELECT id_1 + 1, id_2 * 2 FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id", {"445|196", "556|198"}},
      {"SELECT x.v FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id WHERE id_1 = 555", {"10"}},
      {"SELECT x.v FROM a x, b y, c z WHERE x.id = y.id AND z.id = y.id AND id_2 = 98", {"20"}},
      {"SELECT id_1, COUNT(*) FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id GROUP BY id_1", {"444|1", "555|1"}},
      {"SELECT id_2, SUM(id_1) FROM a x, b y, c z WHERE x.id = y.id AND z.id = y.id GROUP BY id_2", {"98|444", "99|555"}},
      {"SELECT x.id FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id ORDER BY id_1", {"2", "1"}, true},
      {"SELECT x.id FROM a x, b y, c z WHERE x.id = y.id AND z.id = y.id ORDER BY id_2", {"2", "1"}, true},
      // NATURAL pairs the columns the tables name alike, never a made-up name with a real one
      {"SELECT x.id, w FROM a x JOIN b y ON x.id = y.id NATURAL JOIN d", {"1|p", "2|q"}},
      {"SELECT x.id, z.id_2 FROM a x JOIN b y ON x.id = y.id NATURAL JOIN c z", {"1|99", "2|98"}},
      // a column selected twice: its copy's name is free of the list and of the tables' columns
      {"SELECT id, id FROM b ORDER BY id_1 DESC", {"1|1", "2|2"}, true},
      {"SELECT id, id, id_1 FROM b ORDER BY id_1", {"2|2|444", "1|1|555"}, true},
      {"SELECT b.id, id FROM b ORDER BY id_1", {"2|2", "1|1"}, true},
      {"SELECT id_2 FROM (SELECT id, id, id_1 FROM b) s ORDER BY id_1", {"2", "1"}, true},
      // a set operator's output column named twice: the second one's name is no other column's
      {"SELECT v, id AS v, id_1 AS v_1 FROM b UNION ALL SELECT v, id, id_1 FROM b ORDER BY v_1",
       {"8|2|444", "8|2|444", "7|1|555", "7|1|555"}, true},
      {"SELECT v, id AS v, id_1 AS v_1 FROM b UNION SELECT v, id, id_1 FROM b ORDER BY v_1 DESC", {"7|1|555", "8|2|444"}, true},
  };
  for (const Case& c : cases) {
    const Result r = Select(c.sql);
    EXPECT_EQ(c.ordered ? r.rows : Sorted(r.rows), c.rows) << c.sql;
  }
  // Every real column keeps its name in the result; the made-up ones differ from all of them.
  for (const std::string& from : {abc, comma}) {
    const Result r = Select("SELECT *" + from);
    ASSERT_EQ(r.names.size(), 7u) << from;
    EXPECT_EQ(r.names[0], "id") << from;
    EXPECT_EQ(r.names[3], "id_1") << from;
    EXPECT_EQ(r.names[6], "id_2") << from;
    EXPECT_EQ(std::set<std::string>(r.names.begin(), r.names.end()).size(), 7u) << from;
    EXPECT_EQ(Sorted(r.rows), (std::vector<std::string>{"1|10|1|555|7|1|99", "2|20|2|444|8|2|98"})) << from;
  }
  EXPECT_EQ(Select("SELECT id, id, id_1 FROM b").names, (std::vector<std::string>{"id", "id_2", "id_1"}));
  EXPECT_EQ(Select("SELECT id, id, id FROM a").names, (std::vector<std::string>{"id", "id_1", "id_2"}));
  EXPECT_EQ(Select("SELECT v, id AS v, id_1 AS v_1 FROM b UNION SELECT v, id, id_1 FROM b").names,
            (std::vector<std::string>{"v", "v_2", "v_1"}));
  EXPECT_EQ(Select("SELECT v, id AS v, v AS v FROM b EXCEPT SELECT v, id, id_1 FROM b").names,
            (std::vector<std::string>{"v", "v_1", "v_2"}));
}

// A FROM subquery joined to a table gives the join the columns it selects, under the names it shows
// them by: not the columns it read to make them, nor their names.
TEST_F(ColumnNames, AJoinedSubqueryShowsItsOwnColumnsByItsOwnNames) {
  struct Shown {
    const char* sql;
    std::vector<std::string> names;
    std::vector<std::string> rows;
  };
  const std::vector<Shown> cases{
      {"SELECT * FROM (SELECT id AS k FROM b) s, c WHERE s.k = c.id", {"k", "id", "id_2"}, {"1|1|99", "2|2|98"}},
      {"SELECT * FROM (SELECT id AS k FROM b WHERE v > 0) s JOIN c ON s.k = c.id", {"k", "id", "id_2"}, {"1|1|99", "2|2|98"}},
      {"SELECT * FROM (SELECT id + 0 AS k FROM b) s JOIN c ON s.k = c.id", {"k", "id", "id_2"}, {"1|1|99", "2|2|98"}},
      {"SELECT s.* FROM (SELECT id AS k FROM b) s JOIN c ON s.k = c.id", {"k"}, {"1", "2"}},
      {"SELECT * FROM c JOIN (SELECT id_1, id FROM b) s ON s.id = c.id", {"id", "id_2", "id_1", "id_3"}, {"1|99|555|1", "2|98|444|2"}},
      // NATURAL pairs by the subquery's names: k and id_1 meet none of c's, so every pair is kept
      {"SELECT * FROM (SELECT id AS k, id_1 FROM b) s NATURAL JOIN c", {"k", "id_1", "id", "id_2"},
       {"1|555|1|99", "1|555|2|98", "2|444|1|99", "2|444|2|98"}},
      // a column the subquery read but does not select is no column of the join
      {"SELECT * FROM (SELECT id AS k FROM b) s JOIN c ON s.v = c.id", {}, {"E20270"}},
  };
  for (const Shown& c : cases) {
    const Result r = Select(c.sql);
    EXPECT_EQ(Sorted(r.rows), c.rows) << c.sql;
    if (!c.names.empty()) {
      EXPECT_EQ(r.names, c.names) << c.sql;
    }
  }
}

TEST_F(ColumnNames, IntoStoresEachColumnUnderItsOwnName) {
  EXPECT_EQ(Select("SELECT * INTO j FROM a x JOIN b y ON x.id = y.id JOIN c z ON z.id = y.id").rows.size(), 2u);
  EXPECT_EQ(Sorted(Select("SELECT id_1, id_2 FROM j").rows), (std::vector<std::string>{"444|98", "555|99"}));
  EXPECT_EQ(Select("SELECT id, id, id_1 INTO k FROM b").rows.size(), 2u);
  EXPECT_EQ(Sorted(Select("SELECT id_1, id_2 FROM k").rows), (std::vector<std::string>{"444|2", "555|1"}));
}

TEST_F(ColumnNames, AnOrderByNumberPastTheSelectListIsRefusedWhateverItsSize) {
  const std::vector<Case> cases{
      {"SELECT id, v FROM a ORDER BY 2 DESC", {"2|20", "1|10"}, true},
      {"SELECT id, v FROM a ORDER BY 0002 DESC", {"2|20", "1|10"}, true},
      {"SELECT id, v FROM a ORDER BY 0", {"E20243"}},
      {"SELECT id, v FROM a ORDER BY 3", {"E20243"}},
      // past 32 bits: once cut to column 1, or an overflow
      {"SELECT id, v FROM a ORDER BY 4294967297", {"E20243"}},
      {"SELECT id, v FROM a ORDER BY 4294967298", {"E20243"}},
      {"SELECT id, v FROM a ORDER BY 2147483648", {"E20243"}},
      {"SELECT id, v FROM a ORDER BY 2147483647", {"E20243"}},
      {"SELECT id, v FROM a ORDER BY 9223372036854775807", {"E20243"}},
      {"SELECT id, v FROM a ORDER BY 18446744073709551617", {"E20243"}},
      {"SELECT id, v FROM a ORDER BY 99999999999999999999999999999999", {"E20243"}},
      {"SELECT id FROM a UNION SELECT id FROM b ORDER BY 4294967297", {"E20243"}},
      {"SELECT id, COUNT(*) FROM a GROUP BY id ORDER BY 4294967298", {"E20243"}},
      {"SELECT x.id, y.id_1 FROM a x JOIN b y ON x.id = y.id ORDER BY 4294967297", {"E20243"}},
      // a number names its column, not the first one showing the same name
      {"SELECT x.v, y.v FROM a x, b y WHERE x.id + y.id = 3 ORDER BY 2", {"20|7", "10|8"}, true},
      {"SELECT y.v, x.v FROM b y, a x WHERE x.id + y.id = 3 ORDER BY 2 DESC", {"7|20", "8|10"}, true},
      {"SELECT x.v, y.v FROM a x JOIN b y ON x.id = y.id ORDER BY 2 DESC, 1", {"20|8", "10|7"}, true},
  };
  for (const Case& c : cases) {
    const Result r = Select(c.sql);
    EXPECT_EQ(c.ordered ? r.rows : Sorted(r.rows), c.rows) << c.sql;
  }
  // The message names the number as written.
  for (const std::string n : {"4294967297", "99999999999999999999999999999999"}) {
    try {
      TNRDLexer lex("SELECT id FROM a ORDER BY " + n, nullptr, false);
      lex.GetNextCommand();
      sql::TNRDSQLContext context;
      context.DatabaseName = "MEMORY";
      sql::RunSelect(lex, context);
      ADD_FAILURE() << n << " was taken";
    } catch (const ENRDException& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid field number in ORDER BY clause: " + n), std::string::npos) << e.what();
    }
  }
}

}  // namespace

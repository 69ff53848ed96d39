// A nested SELECT names the columns of the rows around it wherever a column can stand: in its select
// list (plainly, in an expression, in an aggregate's argument, in CASE), in WHERE, JOIN ON, GROUP BY,
// HAVING and ORDER BY, in a derived table and a UNION of its own; as a scalar value, under EXISTS, IN
// and a quantified comparison; one, two and three levels out; in SELECT, UPDATE, DELETE and
// INSERT .. SELECT. Every case answers as the sqlite3 program answers the same text over the same
// rows (NULLs, Cyrillic and letters beyond the Basic Multilingual Plane among them), on a database
// file opened single-user and multi-user, and as the same question written with joins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;

// UTF-8 of a UTF-16 text (surrogate pairs joined).
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

const std::u16string kSmile = u"\U0001F600", kBird = u"\U0001F426", kDeseret = u"\U00010437";

// A family over four generations, a person whose mother is not in the table and one of whom nothing
// is known; "-" is NULL.
struct Person {
  int id;
  std::optional<int> mother, born;
  std::optional<std::u16string> name;
};
const std::vector<Person>& People() {
  static const std::vector<Person> p{
      {1, {}, 1900, u"Ann" + kSmile},  {2, 1, 1925, u"\u0411\u043e"}, {3, 1, 1928, kDeseret + u"x"},
      {4, 2, 1950, {}},                {5, 2, {}, u"Ann" + kSmile},   {6, 3, 1955, kDeseret + u"x"},
      {7, 4, 1975, u"g"},              {8, 4, 1978, u"h" + kBird},    {9, 7, 2000, u"i"},
      {10, 99, 1990, u"k"},            {11, {}, {}, {}},              {12, 6, 1980, kSmile},
  };
  return p;
}

struct Event {
  int id;
  std::optional<int> person, y;
  std::optional<std::u16string> place;
};
const std::vector<Event>& Events() {
  static const std::vector<Event> e{
      {1, 1, 1920, u"\u041a\u0438\u0435\u0432"}, {2, 1, 1950, kSmile}, {3, 2, 1945, {}},   {4, 4, {}, u"x"},
      {5, 5, 1970, kBird},                        {6, 7, 1995, u"\u041a\u0438\u0435\u0432"},
      {7, {}, 1999, u"z"},                        {8, 9, 2020, kSmile}, {9, 3, 1949, kDeseret},
      {10, 12, 2001, {}},
  };
  return e;
}

class SqlOuterColumns : public SqlStatements {
 protected:
  // A new database file, opened single-user or multi-user, with the tables person, event and tally.
  void MakeDatabase(bool multiUser) {
    db_.reset();
    std::filesystem::remove(file_);
    db_ = std::make_unique<TNRDDatabase>(nullptr);
    db_->SetDatabaseName("Family");
    db_->SetDatabaseFileName(file_);
    db_->SetMultiUser(multiUser);
    db_->SetSilentMode(true);
    db_->CreateDatabase();
    db_->Open();
    ASSERT_EQ(Exec("CREATE TABLE person (id INTEGER, mother INTEGER, born INTEGER, name WIDEVARCHAR(12), score INTEGER)"),
              "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE event (id INTEGER, person INTEGER, y INTEGER, place WIDEVARCHAR(12))"), "rows 0");
    ASSERT_EQ(Exec("CREATE TABLE tally (id INTEGER, v INTEGER)"), "rows 0");
    auto person = Table("person");
    person->Open();
    for (const Person& p : People()) {
      person->Append();
      person->FieldByName("id").SetAsInteger(p.id);
      if (p.mother) person->FieldByName("mother").SetAsInteger(*p.mother);
      if (p.born) person->FieldByName("born").SetAsInteger(*p.born);
      if (p.name) person->FieldByName("name").SetAsWideString(*p.name);
      person->Post();
    }
    person->Close();
    auto event = Table("event");
    event->Open();
    for (const Event& e : Events()) {
      event->Append();
      event->FieldByName("id").SetAsInteger(e.id);
      if (e.person) event->FieldByName("person").SetAsInteger(*e.person);
      if (e.y) event->FieldByName("y").SetAsInteger(*e.y);
      if (e.place) event->FieldByName("place").SetAsWideString(*e.place);
      event->Post();
    }
    event->Close();
  }

  // The same tables for sqlite3.
  static std::string SqliteTables() {
    auto v = [](const auto& o) { return o ? std::to_string(*o) : std::string("NULL"); };
    auto t = [](const std::optional<std::u16string>& o) { return o ? "'" + Utf8(*o) + "'" : std::string("NULL"); };
    std::string s = "CREATE TABLE person (id INTEGER, mother INTEGER, born INTEGER, name TEXT, score INTEGER);\n"
                    "CREATE TABLE event (id INTEGER, person INTEGER, y INTEGER, place TEXT);\n"
                    "CREATE TABLE tally (id INTEGER, v INTEGER);\n";
    for (const Person& p : People())
      s += "INSERT INTO person VALUES (" + std::to_string(p.id) + ", " + v(p.mother) + ", " + v(p.born) + ", " + t(p.name) +
           ", NULL);\n";
    for (const Event& e : Events())
      s += "INSERT INTO event VALUES (" + std::to_string(e.id) + ", " + v(e.person) + ", " + v(e.y) + ", " + t(e.place) +
           ");\n";
    return s;
  }

  // The rows of a SELECT as the user reads them from the query's result, "a|b" with "-" for NULL and
  // wide texts in UTF-8, sorted; or "E<code>" alone for an engine error.
  std::vector<std::string> Answer(const std::string& sql) {
    std::vector<std::string> rows;
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetParamCheck(false);
    try {
      q.SetSQL(sql);
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string line;
        for (std::int32_t i = 0; i < q.FieldCount(); ++i) {
          const TField& f = q.Fields(i);
          if (i > 0) line += "|";
          if (f.IsNull())
            line += "-";
          else if (f.DataType() == ftWideString || f.DataType() == ftWideMemo || f.DataType() == ftFixedWideChar)
            line += Utf8(f.AsWideString());
          else
            line += FieldText(f);
        }
        rows.push_back(line);
      }
      q.Close();
    } catch (const std::exception& e) {
      return {CodeOf(e)};
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Runs the script with sqlite3 and gives the sorted rows printed after each "#Qn" marker.
  std::map<int, std::vector<std::string>> Sqlite(const std::string& script) {
    const std::filesystem::path in = dir_ / "script.sql", out = dir_ / "out.txt";
    std::ofstream(in) << ".nullvalue -\n.separator |\n" << script;
    const std::string cmd = "sqlite3 :memory: < '" + in.string() + "' > '" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::map<int, std::vector<std::string>> answers;
    std::ifstream f(out);
    int current = -1;
    for (std::string line; std::getline(f, line);) {
      if (line.rfind("#Q", 0) == 0) {
        current = std::stoi(line.substr(2));
        answers[current];
      } else if (current >= 0) {
        answers[current].push_back(line);
      }
    }
    for (auto& [n, rows] : answers) std::sort(rows.begin(), rows.end());
    return answers;
  }

  static void ExpectSqlite3() {
    const std::string probe = "sqlite3 -version > /dev/null 2>&1";
    // The peer is part of the test setup (scripts/install-deps.sh installs it): without it the
    // comparison fails rather than passing unseen.
    ASSERT_EQ(std::system(probe.c_str()), 0) << "the sqlite3 program is missing";
  }
};

// A SELECT for the engine and, where its text differs, for sqlite3.
struct Query {
  Query(const char* e, const char* s = "") : engine(e), sqlite(*s != 0 ? s : e) {}
  std::string engine, sqlite;
};

const std::vector<Query>& Queries() {
  static const std::vector<Query> q{
      // the select list of a scalar SELECT: the outer column alone, in an expression, in an
      // aggregate's argument, in CASE, a wide text with letters beyond the BMP joined to another
      {"SELECT p.id, (SELECT p.name FROM event e WHERE e.id = 1) AS v FROM person p"},
      {"SELECT p.id, (SELECT p.born FROM event e WHERE e.person = p.id AND e.y < 1950) AS v FROM person p"},
      {"SELECT p.id, (SELECT MAX(e.y) - p.born FROM event e WHERE e.person = p.id) AS v FROM person p"},
      {"SELECT p.id, (SELECT SUM(e.y - p.born) FROM event e WHERE e.person = p.id) AS v FROM person p"},
      {"SELECT p.id, (SELECT MAX(CASE WHEN e.y - p.born > 30 THEN e.id ELSE 0 END) FROM event e WHERE e.person = p.id) "
       "AS v FROM person p"},
      {"SELECT p.id, (SELECT CASE WHEN p.mother IS NULL THEN 'none' ELSE 'some' END FROM event e WHERE e.id = 2) AS v "
       "FROM person p"},
      {"SELECT p.id, (SELECT p.name || e.place FROM event e WHERE e.person = p.id AND e.id <> 1) AS v FROM person p "
       "WHERE p.id IN (1, 3, 5, 9)"},
      // WHERE, JOIN ON (inner and outer), GROUP BY, HAVING and ORDER BY of the nested SELECT
      {"SELECT p.id, (SELECT COUNT(*) FROM event e WHERE e.person = p.id AND e.y > p.born + 40) AS v FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM event e JOIN person c ON c.id = e.person AND c.mother = p.id) AS v "
       "FROM person p"},
      {"SELECT p.id, (SELECT COUNT(c.id) FROM event e LEFT JOIN person c ON c.id = e.person AND c.mother = p.id) AS v "
       "FROM person p"},
      // (sqlite3 takes no outer column in GROUP BY nor in ORDER BY: its text leaves them out, which
      // changes nothing when they have one value for all the rows)
      {"SELECT p.id, (SELECT COUNT(*) FROM event e WHERE e.person = p.id GROUP BY p.mother) AS v FROM person p",
       "SELECT p.id, (SELECT COUNT(*) FROM event e WHERE e.person = p.id GROUP BY e.person) AS v FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM event e WHERE e.person = p.id GROUP BY e.person, p.born) AS v FROM person p",
       "SELECT p.id, (SELECT COUNT(*) FROM event e WHERE e.person = p.id GROUP BY e.person) AS v FROM person p"},
      {"SELECT p.id, (SELECT MAX(e.y) FROM event e WHERE e.person >= p.id GROUP BY p.mother, p.born) AS v FROM person p",
       "SELECT p.id, (SELECT MAX(e.y) FROM event e WHERE e.person >= p.id) AS v FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM event e WHERE e.person <= p.id GROUP BY e.person HAVING COUNT(*) > p.id - 8 "
       "ORDER BY 1 DESC) AS v FROM person p",
       "SELECT p.id, (SELECT COUNT(*) FROM event e WHERE e.person <= p.id GROUP BY e.person HAVING COUNT(*) > p.id - 8 "
       "ORDER BY 1 DESC LIMIT 1) AS v FROM person p"},
      {"SELECT p.id, (SELECT TOP 1 e.y FROM event e WHERE e.person = p.id AND e.y IS NOT NULL ORDER BY p.born, e.y DESC) "
       "AS v FROM person p",
       "SELECT p.id, (SELECT e.y FROM event e WHERE e.person = p.id AND e.y IS NOT NULL ORDER BY e.y DESC LIMIT 1) "
       "AS v FROM person p"},
      // a derived table and a UNION inside the nested SELECT; DISTINCT over an outer column
      {"SELECT p.id, (SELECT COUNT(*) FROM (SELECT * FROM event e WHERE e.person = p.id) d) AS v FROM person p"},
      {"SELECT p.id, (SELECT MAX(d.v) FROM (SELECT e.y - p.born AS v FROM event e WHERE e.person = p.id) d) AS v "
       "FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM (SELECT DISTINCT p.mother, e.person FROM event e WHERE e.person >= p.id) d) "
       "AS v FROM person p"},
      {"SELECT p.id FROM person p WHERE EXISTS (SELECT p.id FROM event e WHERE e.person = p.id UNION "
       "SELECT c.id FROM person c WHERE c.mother = p.id)"},
      // EXISTS, NOT EXISTS, IN, NOT IN and the quantified comparisons with the outer column in the
      // nested select list, and a scalar SELECT of it in the enclosing WHERE
      {"SELECT p.id FROM person p WHERE EXISTS (SELECT p.id FROM event e WHERE e.person = p.id)"},
      {"SELECT p.id FROM person p WHERE NOT EXISTS (SELECT p.name FROM event e WHERE e.person = p.id AND e.y > p.born)"},
      {"SELECT p.id FROM person p WHERE p.born + 45 IN (SELECT e.y + 0 * p.id FROM event e WHERE e.person = p.id)"},
      {"SELECT p.id FROM person p WHERE p.born IS NOT NULL AND p.born NOT IN (SELECT e.y - p.id FROM event e "
       "WHERE e.y IS NOT NULL)"},
      {"SELECT p.id FROM person p WHERE p.id < ALL (SELECT e.person + 0 * p.id FROM event e WHERE e.person > 1)",
       "SELECT p.id FROM person p WHERE NOT EXISTS (SELECT * FROM event e WHERE e.person > 1 AND NOT "
       "(p.id < e.person + 0 * p.id))"},
      {"SELECT p.id FROM person p WHERE p.born > ANY (SELECT e.y - p.id * 3 FROM event e WHERE e.y IS NOT NULL)",
       "SELECT p.id FROM person p WHERE EXISTS (SELECT * FROM event e WHERE e.y IS NOT NULL AND p.born > e.y - p.id * 3)"},
      {"SELECT p.id FROM person p WHERE (SELECT MAX(e.y) - p.born FROM event e WHERE e.person = p.id) > 30"},
      // the enclosing query a join, and a grouping whose group column the nested SELECT names
      {"SELECT p.id, c.id FROM person p JOIN person c ON c.mother = p.id WHERE EXISTS (SELECT c.name FROM event e "
       "WHERE e.person = c.id AND e.y > p.born)"},
      {"SELECT p.mother, (SELECT COUNT(*) FROM event e WHERE e.person = p.mother) AS v FROM person p GROUP BY p.mother"},
      // two levels out: grandchildren counted through IN and through EXISTS, a select list two levels
      // out under a SELECT that names nothing of its own enclosing row, an outer column alone in it
      {"SELECT p.id, (SELECT COUNT(*) FROM person g WHERE g.mother IN (SELECT c.id FROM person c WHERE c.mother = p.id)) "
       "AS v FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM person g WHERE EXISTS (SELECT * FROM person c WHERE c.id = g.mother AND "
       "c.mother = p.id)) AS v FROM person p"},
      {"SELECT p.id, (SELECT (SELECT COUNT(*) FROM event e WHERE e.person = p.id) FROM person c WHERE c.id = 1) AS v "
       "FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM person c WHERE c.mother = p.id AND EXISTS (SELECT p.name FROM event e "
       "WHERE e.person = c.id AND e.y > p.born + 40)) AS v FROM person p"},
      {"SELECT p.id, (SELECT SUM(c.born) FROM person c WHERE c.mother = p.id AND c.born < (SELECT MIN(e.y) + p.id FROM "
       "event e WHERE e.person = p.id)) AS v FROM person p"},
      {"SELECT p.id, (SELECT MAX(c.id) FROM person c WHERE c.mother = p.id AND c.name <> (SELECT p.name FROM event e "
       "WHERE e.id = 1)) AS v FROM person p"},
      // three levels out
      {"SELECT p.id, (SELECT COUNT(*) FROM person a WHERE a.mother IN (SELECT b.id FROM person b WHERE b.mother IN "
       "(SELECT c.id FROM person c WHERE c.mother = p.id))) AS v FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM person a WHERE EXISTS (SELECT * FROM person b WHERE b.mother = a.id AND "
       "EXISTS (SELECT p.id FROM event e WHERE e.person = b.id AND e.y > p.born + 20))) AS v FROM person p"},
      {"SELECT p.id, (SELECT COUNT(*) FROM person a WHERE a.mother = p.id AND EXISTS (SELECT * FROM person b WHERE "
       "b.mother = a.id AND b.id IN (SELECT e.person - p.id + p.id FROM event e WHERE e.y - p.born > 60))) AS v "
       "FROM person p"},
      // wide texts of the enclosing row compared inside
      {"SELECT p.id, (SELECT COUNT(*) FROM person c WHERE c.name = p.name AND c.id <> p.id) AS v FROM person p"},
  };
  return q;
}

TEST_F(SqlOuterColumns, AnswerAsSqlite) {
  ExpectSqlite3();
  std::string script = SqliteTables();
  const std::vector<Query>& qs = Queries();
  for (std::size_t i = 0; i < qs.size(); ++i) script += "SELECT '#Q" + std::to_string(i) + "';\n" + qs[i].sqlite + ";\n";
  const std::map<int, std::vector<std::string>> expected = Sqlite(script);
  for (const bool multiUser : {false, true}) {
    MakeDatabase(multiUser);
    std::size_t rows = 0;
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const auto at = expected.find(static_cast<int>(i));
      ASSERT_NE(at, expected.end()) << qs[i].sqlite;
      EXPECT_EQ(Answer(qs[i].engine), at->second) << qs[i].engine << (multiUser ? " (multi-user)" : "");
      rows += at->second.size();
    }
    EXPECT_GT(rows, 200u);
  }
}

// The same questions written with joins and grouping, which the engine answered before.
TEST_F(SqlOuterColumns, AnswerAsTheSameQuestionsWrittenAsJoins) {
  MakeDatabase(false);
  const std::vector<std::pair<const char*, const char*>> pairs{
      {"SELECT p.id, (SELECT COUNT(*) FROM person g WHERE g.mother IN (SELECT c.id FROM person c WHERE c.mother = p.id)) "
       "FROM person p WHERE p.id IN (1, 2, 3, 4)",
       "SELECT p.id, COUNT(*) FROM person p JOIN person c ON c.mother = p.id JOIN person g ON g.mother = c.id "
       "GROUP BY p.id"},
      {"SELECT p.id, (SELECT MAX(e.y) - p.born FROM event e WHERE e.person = p.id) FROM person p "
       "WHERE p.id IN (1, 2, 3, 7, 9, 12)",
       "SELECT p.id, MAX(e.y) - MAX(p.born) FROM person p JOIN event e ON e.person = p.id "
       "WHERE p.id IN (1, 2, 3, 7, 9, 12) GROUP BY p.id"},
      {"SELECT p.id FROM person p WHERE EXISTS (SELECT p.id FROM event e WHERE e.person = p.id)",
       "SELECT DISTINCT p.id FROM person p JOIN event e ON e.person = p.id"},
      {"SELECT p.id, (SELECT COUNT(*) FROM person a WHERE a.mother IN (SELECT b.id FROM person b WHERE b.mother IN "
       "(SELECT c.id FROM person c WHERE c.mother = p.id))) FROM person p WHERE p.id IN (1, 2)",
       "SELECT p.id, COUNT(*) FROM person p JOIN person c ON c.mother = p.id JOIN person b ON b.mother = c.id "
       "JOIN person a ON a.mother = b.id GROUP BY p.id"},
  };
  for (const auto& [nested, joined] : pairs) {
    const std::vector<std::string> rows = Answer(joined);
    ASSERT_FALSE(rows.empty()) << joined;
    ASSERT_NE(rows.front()[0], 'E') << joined << ": " << rows.front();
    EXPECT_EQ(Answer(nested), rows) << nested;
  }
}

// UPDATE's SET and WHERE, DELETE's WHERE and INSERT .. SELECT, each on the tables as made, read back
// by a SELECT of the changed table and compared with sqlite3 running the same statement.
TEST_F(SqlOuterColumns, ChangeRowsAsSqlite) {
  ExpectSqlite3();
  struct Change {
    const char* statement;
    const char* readBack;
  };
  const std::vector<Change> changes{
      {"UPDATE person SET score = (SELECT MAX(e.y) - person.born FROM event e WHERE e.person = person.id)",
       "SELECT id, score FROM person"},
      {"UPDATE person SET score = (SELECT COUNT(*) FROM person g WHERE g.mother IN (SELECT c.id FROM person c "
       "WHERE c.mother = person.id))",
       "SELECT id, score FROM person"},
      {"UPDATE person SET (score, mother) = (SELECT MAX(e.y) - person.born, person.mother + 100 FROM event e WHERE "
       "e.person = person.id)",
       "SELECT id, mother, score FROM person"},
      {"UPDATE person SET score = 1 WHERE EXISTS (SELECT person.born FROM event e WHERE e.person = person.id AND "
       "e.y > person.born + 40)",
       "SELECT id, score FROM person"},
      {"UPDATE person SET score = 2 WHERE id IN (SELECT c.mother FROM person c WHERE EXISTS (SELECT person.id FROM "
       "event e WHERE e.person = c.id))",
       "SELECT id, score FROM person"},
      {"DELETE FROM event WHERE EXISTS (SELECT event.y FROM person p WHERE p.id = event.person AND event.y - p.born > 40)",
       "SELECT id FROM event"},
      {"DELETE FROM person WHERE EXISTS (SELECT * FROM person c WHERE c.mother = person.id AND EXISTS (SELECT person.id "
       "FROM event e WHERE e.person = c.id))",
       "SELECT id FROM person"},
      {"INSERT INTO tally SELECT p.id, (SELECT MAX(e.y) - p.born FROM event e WHERE e.person = p.id) FROM person p",
       "SELECT id, v FROM tally"},
      {"INSERT INTO tally SELECT p.id, (SELECT COUNT(*) FROM person g WHERE EXISTS (SELECT p.id FROM person c WHERE "
       "c.id = g.mother AND c.mother = p.id)) FROM person p",
       "SELECT id, v FROM tally"},
  };
  std::string script;
  for (std::size_t i = 0; i < changes.size(); ++i)
    script += "DROP TABLE IF EXISTS person;\nDROP TABLE IF EXISTS event;\nDROP TABLE IF EXISTS tally;\n" +
              SqliteTables() + changes[i].statement + ";\nSELECT '#Q" + std::to_string(i) + "';\n" +
              changes[i].readBack + ";\n";
  const std::map<int, std::vector<std::string>> expected = Sqlite(script);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    MakeDatabase(false);
    const std::string ran = Exec(changes[i].statement);
    EXPECT_EQ(ran.rfind("rows ", 0), 0u) << changes[i].statement << ": " << ran;
    const auto at = expected.find(static_cast<int>(i));
    ASSERT_NE(at, expected.end()) << changes[i].statement;
    EXPECT_EQ(Answer(changes[i].readBack), at->second) << changes[i].statement;
  }
}

// A condition of a derived table that names a column no table it may read has (none at all, or one
// of a table beside it in the same FROM) is refused as the same condition of the enclosing SELECT
// is; it was left out, and every row of the derived table came through.
TEST_F(SqlOuterColumns, ADerivedTablesConditionOnAColumnNoTableHasIsRefused) {
  MakeDatabase(false);
  EXPECT_EQ(Answer("SELECT * FROM person q WHERE zz.x = 1"), (std::vector<std::string>{"E30144"}));
  for (const char* text : {"SELECT * FROM (SELECT * FROM person q WHERE zz.x = 1) d",
                           "SELECT d.id FROM (SELECT q.id FROM person q WHERE q.id > 3 AND zz.x = 1) d",
                           "SELECT p.id, d.id FROM person p, (SELECT * FROM event e WHERE e.person = p.id) d",
                           "SELECT p.id, (SELECT COUNT(*) FROM (SELECT * FROM event e WHERE zz.x = p.id) d) FROM person p"})
    EXPECT_EQ(Answer(text), (std::vector<std::string>{"E30144"})) << text;
  // A name that no query around has stays refused with the name.
  EXPECT_NE(ExecMessage("SELECT p.id, (SELECT p.nosuch FROM event e) FROM person p").find("p.nosuch"), std::string::npos);
}

}  // namespace

namespace {

// An aggregate of a nested SELECT whose argument names columns of the enclosing row only is the
// enclosing query's aggregate in standard SQL (sqlite3 counts COUNT(p.mother) below over all
// persons, as one row); this engine would count it over the nested SELECT's rows, so it is refused
// with the limit named, in the select list and in HAVING, at every level. An argument that names a
// column of the nested SELECT's own rows as well, or none (COUNT(*)), is the nested SELECT's.
TEST_F(SqlOuterColumns, AnAggregateOfEnclosingColumnsOnlyIsRefusedWithItsLimit) {
  MakeDatabase(false);
  for (const char* text : {
           "SELECT p.id, (SELECT COUNT(p.mother) FROM event e WHERE e.person = p.id) FROM person p",
           "SELECT p.id, (SELECT MAX(p.born + 1) - MIN(e.y) FROM event e WHERE e.person = p.id) FROM person p",
           "SELECT p.id FROM person p WHERE EXISTS (SELECT e.person FROM event e GROUP BY e.person HAVING SUM(p.born) > 0)",
           "SELECT p.id, (SELECT COUNT(*) FROM person c WHERE c.mother = p.id AND 0 < (SELECT MIN(p.born) FROM event e "
           "WHERE e.person = c.id)) FROM person p",
           "UPDATE person SET score = (SELECT AVG(person.born) FROM event e WHERE e.person = person.id)",
       }) {
    EXPECT_EQ(Exec(text), "E30518") << text;
    EXPECT_NE(ExecMessage(text).find("only columns of an enclosing query"), std::string::npos) << text;
  }
  EXPECT_EQ(Answer("SELECT p.id, (SELECT SUM(e.y - p.born) + COUNT(*) FROM event e WHERE e.person = p.id) FROM person p "
                   "WHERE p.id < 3"),
            (std::vector<std::string>{"1|72", "2|21"}));
}

}  // namespace

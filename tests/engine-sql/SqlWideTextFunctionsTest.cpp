// Every string function that counts, cuts or matches characters, over wide texts with characters
// outside the Basic Multilingual Plane (a pair of UTF-16 surrogates each): such a character counts
// as one and is never cut in half, neither in a result nor in what an UPDATE stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SqlSelectUtil.h"
#include "engine/components/NRDQuery.h"
#include "engine/sql/NRDEngine.h"

using namespace nrd;
using namespace sqltest;

namespace {

const std::u16string kGrin = u"\U0001F600";                               // one character, two units
const std::u16string kText = u"\u65E5\u672C" + kGrin + u"a" + kGrin;     // 日本😀a😀: 5 characters, 7 units

class WideTextFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStartup();
    TNRDTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName("w");
    t.AdvFieldDefs().Add("k", aftInteger, 0, false);
    t.AdvFieldDefs().Add("s", aftWideString, 20, false);
    t.AdvFieldDefs().Add("n", aftWideString, 5, false);
    t.AdvFieldDefs().Add("p", aftWideString, 10, false);
    t.CreateTable();
    t.Open();
    t.Append();
    t.Fields(0).SetAsInteger(1);
    t.Fields(1).SetAsWideString(kText);
    t.Fields(2).SetAsWideString(kGrin);
    t.Fields(3).SetAsWideString(u"  " + kGrin + u" ");
    t.Post();
  }
  void TearDown() override { EngineShutdown(); }

  // The first column of the first row of the SELECT, as wide text ("E<code>" on an error).
  static std::u16string Value(const std::string& sql) {
    try {
      TNRDLexer lex(sql, nullptr, false);
      lex.GetNextCommand();
      sql::TNRDSQLContext context;
      context.DatabaseName = "MEMORY";
      std::unique_ptr<sql::TNRDSQLUnion> u = sql::RunSelect(lex, context);
      TNRDTable& t = *u->GetResultDataset();
      t.First();
      if (t.Eof()) return u"<no row>";
      return t.Fields(0).IsNull() ? u"<null>" : t.Fields(0).AsWideString();
    } catch (const ENRDException& e) {
      return u"E" + AnsiToWide(std::to_string(e.NativeError));
    }
  }
};

// Whether `t` holds a surrogate that is not part of a pair.
bool HasLoneSurrogate(const std::u16string& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool high = t[i] >= 0xD800 && t[i] <= 0xDBFF, low = t[i] >= 0xDC00 && t[i] <= 0xDFFF;
    if (high && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (high || low) return true;
  }
  return false;
}

TEST_F(WideTextFunctions, ACharacterOutsideThePlaneCountsAsOneAndStaysWhole) {
  struct Case {
    const char* expr;
    std::u16string expected;
  };
  const std::vector<Case> cases{
      {"SUBSTRING(s FROM 3 FOR 1)", kGrin},
      {"SUBSTRING(s FROM 3)", kGrin + u"a" + kGrin},
      {"SUBSTRING(s, 2, 2)", u"\u672C" + kGrin},
      {"SUBSTRING(s, 4, 2)", u"a" + kGrin},
      {"SUBSTRING(s, 5, 1)", kGrin},
      {"SUBSTRING(s, 5, 100)", kGrin},
      {"SUBSTRING(s, 0, 3)", u"\u65E5\u672C" + kGrin},
      {"SUBSTRING(n, 1, 1)", kGrin},
      {"SUBSTRING(s, 6, 1)", u"<null>"},  // an empty text is stored as NULL
      {"CAST(LENGTH(s) AS VARCHAR(5))", u"5"},
      {"CAST(LENGTH(n) AS VARCHAR(5))", u"1"},
      {"CAST(LENGTH(SUBSTRING(s, 3)) AS VARCHAR(5))", u"3"},
      {"CAST(POS('a', s) AS VARCHAR(5))", u"4"},
      {"CAST(POS(n, s) AS VARCHAR(5))", u"3"},
      {"CAST(POS(n, SUBSTRING(s, 4)) AS VARCHAR(5))", u"2"},
      {"UPPER(s)", u"\u65E5\u672C" + kGrin + u"A" + kGrin},
      {"LOWER(UPPER(s))", kText},
      {"TRIM(p)", kGrin},
      {"LTRIM(p)", kGrin + u" "},
      {"RTRIM(p)", u"  " + kGrin},
      {"s || n", kText + kGrin},
      // a wide CAST's size counts units: a character that does not fit is left out whole
      {"CAST(s AS WIDEVARCHAR(3))", u"\u65E5\u672C"},
      {"CAST(s AS WIDEVARCHAR(4))", u"\u65E5\u672C" + kGrin},
      {"CAST(n AS WIDEVARCHAR(1))", u"<null>"},
      // "_" is one character
      {"CASE WHEN n LIKE '_' THEN 'y' ELSE 'n' END", u"y"},
      {"CASE WHEN n LIKE '__' THEN 'y' ELSE 'n' END", u"n"},
      {"CASE WHEN s LIKE '_____' THEN 'y' ELSE 'n' END", u"y"},
      {"CASE WHEN s LIKE '___a_' THEN 'y' ELSE 'n' END", u"y"},
      {"CASE WHEN s LIKE '%a_' THEN 'y' ELSE 'n' END", u"y"},
      {"CASE WHEN s LIKE '__%a%' THEN 'y' ELSE 'n' END", u"y"},
      {"CASE WHEN s LIKE '_______' THEN 'y' ELSE 'n' END", u"n"},
  };
  for (const Case& c : cases) {
    const std::u16string got = Value(std::string("SELECT ") + c.expr + " FROM w WHERE k = 1");
    EXPECT_EQ(got, c.expected) << c.expr << " gave " << WideToAnsi(got);
    EXPECT_FALSE(HasLoneSurrogate(got)) << c.expr;
  }
  // In a condition too.
  EXPECT_EQ(Value("SELECT k FROM w WHERE LENGTH(s) = 5 AND SUBSTRING(s, 5, 1) = n"), u"1");
}

TEST_F(WideTextFunctions, AnUpdateStoresWholeCharacters) {
  for (const char* sql : {"UPDATE w SET p = SUBSTRING(s, 2, 2) WHERE k = 1", "UPDATE w SET s = SUBSTRING(s FROM 3 FOR 1) WHERE k = 1"}) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("MEMORY");
    q.SetSQL(sql);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1) << sql;
  }
  EXPECT_EQ(Value("SELECT s FROM w"), kGrin);
  EXPECT_EQ(Value("SELECT p FROM w"), u"\u672C" + kGrin);
}

}  // namespace

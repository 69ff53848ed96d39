// Nested SELECTs through a stand-in for the SELECT layer: quantified comparisons, IN, EXISTS and
// scalar subqueries, the shape checks, and how often an uncorrelated and a correlated subquery run.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/foundation/NRDExcept.h"
#include "tests/engine-sql/SqlTestUtil.h"

namespace {

using namespace nrd;

// "SELECT v1 v2 ..." gives one column with the integer rows v1, v2 ...; the word OUTER anywhere makes
// it correlated. The SELECT ends before a ')' that closes a parenthesis opened outside it.
class StandInRunner : public sql::TNRDSubqueryRunner {
 public:
  struct Rows : sql::TNRDSubqueryResult {
    std::vector<std::int32_t> values;
    std::int32_t FieldCount() const override { return 1; }
    std::int64_t RowCount() const override { return static_cast<std::int64_t>(values.size()); }
    void GetValue(std::int64_t row, std::int32_t, TNRDVariant& value) const override {
      value.Clear(bftSignedInt32);
      value.SetAsInteger(values[static_cast<std::size_t>(row)]);
    }
  };
  // Moves the lexer past the subquery's text. depth counts the parentheses opened inside it, so
  // only a ')' met at depth 0 ends the loop. For "(1))", the first ')' drops depth from 1 to 0 and
  // the second one returns. Without any such ')' the loop runs to the last token.
  void Skip(TNRDLexer& lexer) override {
    TToken t;
    lexer.GetCurrentToken(t);
    int depth = 0;
    while (lexer.GetNextToken(t)) {
      if (t.TokenType == tktLeftParenthesis) ++depth;
      if (t.TokenType == tktRightParenthesis && depth-- == 0) return;
    }
  }
  // Gives the tokens after tokenNo in command commandNo, up to the first ')' at any depth. Nested
  // parentheses therefore end it early, which differs from Skip.
  std::vector<TToken> Tokens(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo) {
    std::vector<TToken> r;
    const TSQLCommand& c = lexer.Commands[static_cast<std::size_t>(commandNo)];
    for (std::size_t i = static_cast<std::size_t>(tokenNo) + 1; i < c.Tokens.size(); ++i) {
      if (c.Tokens[i].TokenType == tktRightParenthesis) break;
      r.push_back(c.Tokens[i]);
    }
    return r;
  }
  // OUTER is matched only as all capitals or all lowercase, so "Outer" leaves the subquery
  // uncorrelated.
  bool IsUncorrelated(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo) override {
    for (const TToken& t : Tokens(lexer, commandNo, tokenNo))
      if (t.Text == "OUTER" || t.Text == "outer") return false;
    return true;
  }
  // Each call is counted in executions for the run-count test. Only the integer tokens become
  // rows, so SELECT and OUTER are dropped and "SELECT" alone gives no rows.
  std::unique_ptr<sql::TNRDSubqueryResult> Execute(TNRDLexer& lexer, std::int32_t commandNo, std::int32_t tokenNo,
                                                   TNRDCursor*, void*) override {
    ++executions;
    auto rows = std::make_unique<Rows>();
    for (const TToken& t : Tokens(lexer, commandNo, tokenNo))
      if (t.TokenType == tktInt) rows->values.push_back(std::stoi(t.Text));
    return rows;
  }
  TNRDAdvancedFieldType GetDataType(TNRDLexer&, std::int32_t, std::int32_t) override { return aftInteger; }
  std::int32_t GetDataSize(TNRDLexer&, std::int32_t, std::int32_t) override { return 0; }
  // The run-count test sets this back to zero before each of its cases, because they share one
  // runner.
  int executions = 0;
};

class Subqueries : public ::testing::Test {
 protected:
  StandInRunner runner_;
};

// boolean chooses between a boolean and a plain expression parse. expected is Eval's rendering:
// "TRUE", "FALSE", "NULL", "i:" and an integer, or "E" and an error code.
struct Case {
  const char* text;
  bool boolean;
  const char* expected;
};

TEST_F(Subqueries, Forms) {
  // Over no rows ALL yields TRUE and ANY yields FALSE. Two rows in a comparison give E20247 and no
  // rows give E20249. Alone, two rows give the first (7), and no rows give NULL.
  const Case cases[] = {
      {"3 > ALL (SELECT 1 2)", true, "TRUE"},
      {"2 > ALL (SELECT 1 2)", true, "FALSE"},
      {"2 > ANY (SELECT 1 2)", true, "TRUE"},
      {"1 > SOME (SELECT 1 2)", true, "FALSE"},
      {"5 > ALL (SELECT)", true, "TRUE"},
      {"5 > ANY (SELECT)", true, "FALSE"},
      {"2 IN (SELECT 1 2)", true, "TRUE"},
      {"3 IN (SELECT 1 2)", true, "FALSE"},
      {"3 NOT IN (SELECT 1 2)", true, "TRUE"},
      {"EXISTS (SELECT)", true, "FALSE"},
      {"EXISTS ((SELECT 1))", true, "TRUE"},
      {"(SELECT 5) = 5", true, "TRUE"},
      {"(SELECT 1 2) = 1", true, "E20247"},
      {"(SELECT) = 1", true, "E20249"},
      {"(SELECT 5) + 1", false, "i:6"},
      {"(SELECT 7 8)", false, "i:7"},
      {"(SELECT)", false, "NULL"},
      {"EXISTS ((SELECT 1)", true, "E30059"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqltest::Eval(c.text, c.boolean, &runner_), c.expected) << c.text;
}

TEST_F(Subqueries, UncorrelatedRunsOnceCorrelatedPerEvaluation) {
  // An uncorrelated subquery runs once and its result serves all three GetResult calls. OUTER
  // makes it run on each call, so 3 runs.
  for (const auto& [text, expectedRuns] : {std::pair{"2 IN (SELECT 1 2)", 1}, std::pair{"2 IN (SELECT OUTER 1 2)", 3},
                                           std::pair{"(SELECT 5) = 5", 1}, std::pair{"(SELECT OUTER 5) = 5", 3}}) {
    runner_.executions = 0;
    TNRDLexer lex(text, nullptr, false);
    lex.SetSubqueryRunner(&runner_);
    // Makes a command current, so that parsing has tokens to read.
    lex.GetNextCommand();
    sql::TNRDExpression e;
    e.ParseForBooleanExpression(&lex);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(e.GetResult()) << text;
    EXPECT_EQ(runner_.executions, expectedRuns) << text;
  }
}

// Without a runner passed to Eval, both EXISTS and a scalar subquery end in E30512.
TEST(SubqueriesWithoutSelectLayer, AreADefinedError) {
  EXPECT_EQ(sqltest::Eval("EXISTS (SELECT 1)", true), "E30512");
  EXPECT_EQ(sqltest::Eval("(SELECT 1) + 1", false), "E30512");
}

}  // namespace

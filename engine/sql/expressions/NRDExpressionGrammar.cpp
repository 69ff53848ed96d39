// The expression grammar: recursive descent over one lexer command with ordered alternatives and
// backtracking. Three guards keep hostile text harmless:
// - nesting depth: every rule that can nest (conditions, value expressions, NOT, chains of '*' and
//   '/', function calls) counts against kMaxDepth, so deep text is a parse error, never a stack
//   overflow. The count is kept per thread, not per parser, so that an expression inside a nested
//   SELECT adds to the depth of the expression around it;
// - remembered results: the value rules remember, per token position, what they built (a copy is
//   handed out on the next request), so backtracking over a nested construct never parses it
//   again and the parse stays polynomial in the text;
// - a work bound: a parse that takes more than kMaxSteps rule calls is refused.
#include "engine/sql/expressions/NRDExpressionGrammar.h"

#include <cmath>

#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/tables/NRDCursor.h"

namespace nrd::sql {

namespace {

// Each DepthGuard adds one plus its extra to tDepth and throws 30507 instead of going past 128, so
// how deep the parser's C++ stack can grow is fixed by this constant rather than by the input
// text.
constexpr int kMaxDepth = 128;
// This is thread_local, not a parser member, so a parser started for a nested SELECT on the same
// thread keeps counting from the outer parser's depth. Each guard's destructor removes exactly
// what its constructor added, so the count returns to its previous value even when an exception
// unwinds through the guards.
thread_local int tDepth = 0;
// Step() counts rule calls against this limit in the per-parser steps_ counter. Remembered results
// keep ordinary parses far below it, so error 30511 is reached only by text that makes the
// backtracking explode.
constexpr std::int64_t kMaxSteps = 4000000;

// Digits are not word characters, so a token that starts with a digit is never a name. Every byte
// of 0x80 or above counts as a word character, so a name may begin with the first byte of a
// multibyte character.
bool IsWordChar(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c == '#' || c >= 0x80; }

}  // namespace

TNRDExpressionParser::TNRDExpressionParser(TNRDExpression& expression, TNRDLexer& lexer)
    : e_(expression), lex_(lexer) {
  // The constructor loads the token under the lexer's cursor into tok_. Every rule decides by
  // looking at tok_ before it consumes anything.
  lex_.GetCurrentToken(tok_);
}

// ----- token helpers ----------------------------------------------------------------------------------

std::int32_t TNRDExpressionParser::Save() const { return lex_.GetCurrentTokenNo(); }
// All backtracking goes through the Save/Restore pair. Save records the lexer's token number, and
// Restore moves the lexer back to that number and reloads tok_ from it, so a failed try leaves the
// parser exactly where it started.
void TNRDExpressionParser::Restore(std::int32_t pos) { lex_.SetCurrentTokenNo(pos, tok_); }
void TNRDExpressionParser::Next() { lex_.GetNextToken(tok_); }
// The rwNone check makes IsWord(rwNone) false for every token, so "not a reserved word" can never
// be matched as if it were a keyword.
bool TNRDExpressionParser::IsWord(TReservedWord w) const { return IsReservedWordToken(tok_, w) && w != rwNone; }
// Operators come from the lexer as tktString tokens holding their text. The type check keeps a
// quoted string '+' or a bracketed name from being taken for the operator.
bool TNRDExpressionParser::IsOp(std::string_view text) const {
  return tok_.TokenType == tktString && tok_.Text == text;
}

// Expected always throws. [[noreturn]] lets a rule that returns a node end with it, as
// ParseBooleanTest does after its three IS forms.
[[noreturn]] void TNRDExpressionParser::Expected(int code, std::string_view what) const {
  throw ENRDException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {what, tok_.Text, tok_.LineNum, tok_.ColumnNum});
}

[[noreturn]] void TNRDExpressionParser::ArgumentExpected(int code, std::string_view function) const {
  throw ENRDException(code, "Argument expected for function '%s' at line %d, column %d",
                      {function, tok_.LineNum, tok_.ColumnNum});
}

// The parenthesis is consumed only after it has been checked. A missing one is a hard error
// carrying the caller's code, not a failed alternative.
void TNRDExpressionParser::ExpectLeft(int code) {
  if (tok_.TokenType != tktLeftParenthesis) Expected(code, "(");
  Next();
}

void TNRDExpressionParser::ExpectRight(int code) {
  if (tok_.TokenType != tktRightParenthesis) Expected(code, ")");
  Next();
}

// Step is called at the entry of the rules that can repeat or backtrack and in list loops. steps_
// belongs to this parser alone; only the depth count is shared across parsers.
void TNRDExpressionParser::Step() {
  if (++steps_ > kMaxSteps)
    throw ENRDException(30511, "Expression is too complex at line %d, column %d", {tok_.LineNum, tok_.ColumnNum});
}

// The limit is checked before tDepth is raised. A constructor that throws has therefore changed
// nothing, which matters because the destructor does not run for it. extra lets one guard stand
// for several levels, as the chains in ParseTerm need.
TNRDExpressionParser::DepthGuard::DepthGuard(TNRDExpressionParser& p, int extra) : p_(p), extra_(extra) {
  if (tDepth + 1 + extra_ > kMaxDepth)
    throw ENRDException(30507, "Expression is nested too deeply at line %d, column %d",
                        {p_.tok_.LineNum, p_.tok_.ColumnNum});
  tDepth += 1 + extra_;
}
TNRDExpressionParser::DepthGuard::~DepthGuard() { tDepth -= 1 + extra_; }

template <typename F>
TNRDExprNodePtr TNRDExpressionParser::Remembered(Rule rule, F parse) {
  Step();
  const std::int64_t key = static_cast<std::int64_t>(lex_.GetCurrentTokenNo()) * 8 + static_cast<int>(rule);
  if (auto it = memo_.find(key); it != memo_.end()) {
    if (!it->second.node) return nullptr;
    Restore(it->second.end);
    // Each hit gets its own copy. The stored node stays untouched for later requests at the same
    // position.
    return it->second.node->Clone();
  }
  const std::int32_t start = Save();
  TNRDExprNodePtr n = parse();
  Memo m;
  m.end = Save();
  // Only a successful result is cloned into the memo; a failure is stored as a null node.
  // Restoring to start on failure means every caller of a remembered rule sees either a result or
  // an unmoved cursor.
  if (n) m.node = n->Clone();
  else Restore(start);
  memo_[key] = std::move(m);
  return n;
}

// ----- boolean grammar --------------------------------------------------------------------------------

TNRDExprNodePtr TNRDExpressionParser::ParseSearchCondition() {
  // Parenthesised conditions come back through here from ParseBooleanPrimary, so every '(' level
  // of a condition costs one unit of depth.
  DepthGuard guard(*this);
  Step();
  TNRDExprNodePtr left = ParseBooleanTerm();
  if (!left) return nullptr;
  std::unique_ptr<TNRDExprNodeBoolean> orNode;
  // OR binds more loosely than AND because each OR operand is a whole ParseBooleanTerm. "a AND b
  // OR c" gives OR(AND(a, b), c).
  while (IsWord(rwOR)) {
    Next();
    TNRDExprNodePtr right = ParseBooleanTerm();
    if (!right)
      throw ENRDException(30070, "Boolean expression expected, but '%s' found at line %d, column %d",
                          {tok_.Text, tok_.LineNum, tok_.ColumnNum});
    // OR is associative with the same order of evaluation, so a chain is one node (a long chain
    // then costs no nesting).
    if (!orNode) {
      // The OR node is built only once an OR is seen, so a condition without OR comes back as its
      // single term, with no wrapper node.
      orNode = std::make_unique<TNRDExprNodeBoolean>(doOR, e_.FCaseInsensitive, e_.FPartialKey);
      orNode->AddChild(std::move(left));
    }
    // A chain "a OR b OR c" ends as one node with three children, so its length adds nothing to
    // the depth.
    orNode->AddChild(std::move(right));
  }
  if (orNode) return orNode;
  return left;
}

TNRDExprNodePtr TNRDExpressionParser::ParseBooleanTerm() {
  TNRDExprNodePtr first = ParseBooleanFactor();
  if (!first) return nullptr;
  // A lone factor is returned without an AND wrapper. Otherwise the chain is flattened like OR: "a
  // AND b AND c" becomes AND(a, b, c).
  if (!IsWord(rwAND)) return first;
  auto andNode = std::make_unique<TNRDExprNodeBoolean>(doAND, e_.FCaseInsensitive, e_.FPartialKey);
  andNode->AddChild(std::move(first));
  // The AND of "x BETWEEN 1 AND 2" never reaches this loop, because ParsePredicate consumes it as
  // part of BETWEEN before the factor returns.
  while (IsWord(rwAND)) {
    Next();
    TNRDExprNodePtr f = ParseBooleanFactor();
    // Once AND has been consumed, a missing factor is error 30069, not a backtrack; nothing before
    // this point could read the AND differently.
    if (!f)
      throw ENRDException(30069, "Boolean expression expected, but '%s' found at line %d, column %d",
                          {tok_.Text, tok_.LineNum, tok_.ColumnNum});
    andNode->AddChild(std::move(f));
  }
  return andNode;
}

TNRDExprNodePtr TNRDExpressionParser::ParseBooleanFactor() {
  if (IsWord(rwNOT)) {
    // The position is saved before NOT, so when the operand fails, the restore puts NOT back as
    // well and the caller can try another reading of the text.
    const std::int32_t p = Save();
    Next();
    // The guard is taken once per NOT, so "NOT NOT NOT x" nests one level per NOT and a long run
    // of them ends in error 30507.
    DepthGuard guard(*this);
    TNRDExprNodePtr t = ParseBooleanFactor();
    if (!t) {
      Restore(p);
      return nullptr;
    }
    auto n = std::make_unique<TNRDExprNodeBoolean>(doNOT, e_.FCaseInsensitive, e_.FPartialKey);
    n->AddChild(std::move(t));
    return n;
  }
  return ParseBooleanTest();
}

TNRDExprNodePtr TNRDExpressionParser::ParseBooleanTest() {
  TNRDExprNodePtr p = ParseBooleanPrimary();
  // "x IS [NOT] NULL" has already been read by ParsePredicate. An IS seen here follows a complete
  // primary and has to be one of TRUE, FALSE or UNKNOWN.
  if (!p || !IsWord(rwIS)) return p;
  Next();
  bool negated = false;
  if (IsWord(rwNOT)) {
    negated = true;
    Next();
  }
  // wrap moves p into a new one-child boolean node of the given operator.
  auto wrap = [&](TNRDDataOperator op) {
    auto n = std::make_unique<TNRDExprNodeBoolean>(op, e_.FCaseInsensitive, e_.FPartialKey);
    n->AddChild(std::move(p));
    return n;
  };
  if (IsWord(rwTRUE)) {
    Next();
    // IS TRUE returns the operand unchanged, and IS NOT TRUE wraps it in NOT.
    return negated ? wrap(doNOT) : std::move(p);
  }
  if (IsWord(rwFALSE)) {
    Next();
    // IS FALSE becomes NOT x, and IS NOT FALSE is x itself.
    return negated ? std::move(p) : wrap(doNOT);
  }
  if (IsWord(rwUNKNOWN)) {
    Next();
    // IS UNKNOWN tests the operand for NULL (ISNULL), and IS NOT UNKNOWN becomes ISNOTNULL.
    return wrap(negated ? doISNOTNULL : doISNULL);
  }
  Expected(30067, "TRUE, FALSE or UNKNOWN");
}

TNRDExprNodePtr TNRDExpressionParser::ParseBooleanPrimary() {
  // Order matters. A predicate is tried first, so "(a + 1) > 2" reads "(a + 1)" as a row value.
  // Only when no predicate fits is the parenthesis taken as grouping a condition, and a bare row
  // value such as a logical column comes last.
  Step();
  const std::int32_t p = Save();
  if (TNRDExprNodePtr n = ParsePredicate()) return n;
  Restore(p);
  if (tok_.TokenType == tktLeftParenthesis) {
    Next();
    TNRDExprNodePtr n = ParseSearchCondition();
    if (n) {
      // Once a condition has been read inside '(', a missing ')' is error 30068 rather than
      // another try.
      ExpectRight(30068);
      return n;
    }
    // If the parenthesis did not open a condition, the cursor goes back before it, so
    // ParseRowValue can read it as a parenthesised value or a subquery.
    Restore(p);
  }
  return ParseRowValue();
}

namespace {

TNRDDataOperator ComparisonOperatorOf(const TToken& t) {
  // Only operator tokens count as comparisons. doUNDEFINED tells ParsePredicate to look for LIKE,
  // IS, BETWEEN or IN instead.
  if (t.TokenType != tktString) return doUNDEFINED;
  if (t.Text == "=") return doEQ;
  if (t.Text == "<>") return doNE;
  if (t.Text == "<") return doLT;
  if (t.Text == ">") return doGT;
  if (t.Text == "<=") return doLE;
  if (t.Text == ">=") return doGE;
  return doUNDEFINED;
}

// The test holds only for a constant node whose value's data type satisfies pred. Fields,
// functions and other nodes give false.
bool IsConstOfType(TNRDExprNode* n, bool (*pred)(TNRDBaseFieldType)) {
  auto* k = NodeAs<TNRDExprNodeConst>(n);
  return k != nullptr && pred(k->Value.DataType());
}

bool IsStringOrDate(TNRDBaseFieldType t) { return IsStringBaseFieldType(t) || IsDateTimeBaseFieldType(t); }

}  // namespace

TNRDExprNodePtr TNRDExpressionParser::ParsePredicate() {
  Step();
  // TRUE and FALSE become logical constants straight away. The same read is repeated in
  // ParseValueExpressionPrivate, for places where a value is expected instead of a condition.
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Clear(bftLogical);
    k->Value.SetAsBoolean(IsWord(rwTRUE));
    Next();
    return k;
  }
  // Only a logical parameter is a predicate by itself. Parameters of other types are read later as
  // values.
  if (tok_.TokenType == tktParameter && tok_.ParamValue && tok_.ParamValue->DataType() == bftLogical) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Assign(*tok_.ParamValue, true);
    Next();
    return k;
  }
  if (IsWord(rwEXISTS)) {
    Next();
    // Leading '(' tokens are counted so that exactly as many ')' can be required after the SELECT.
    // "EXISTS ((SELECT ...))" needs two.
    int opened = 0;
    while (tok_.TokenType == tktLeftParenthesis) {
      ++opened;
      Next();
    }
    if (!IsWord(rwSELECT)) return nullptr;
    auto sub = std::make_unique<TNRDExprNodeSubquery>(false, false, &lex_);
    // The subquery node was handed the lexer, so tok_ is reloaded from wherever the node left it
    // before the closing parentheses are checked.
    lex_.GetCurrentToken(tok_);
    for (int i = 0; i < opened; ++i) {
      if (tok_.TokenType != tktRightParenthesis)
        throw ENRDException(30492, "Missing symbol ')' at line %d, column %d", {tok_.LineNum, tok_.ColumnNum});
      Next();
    }
    auto n = std::make_unique<TNRDExprNodeBoolean>(doEXISTS, e_.FCaseInsensitive, e_.FPartialKey);
    n->AddChild(std::move(sub));
    return n;
  }
  const std::int32_t start = Save();
  TNRDExprNodePtr left = ParseRowValue();
  if (!left) return nullptr;
  // Every predicate form begins with the same row value; it is read once and the form is chosen by
  // the token after it.
  const TNRDDataOperator op = ComparisonOperatorOf(tok_);
  if (op != doUNDEFINED) {
    Next();
    if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
      // SOME is read as ANY, and only ALL gets qALL.
      const TNRDQuantifier q = IsWord(rwALL) ? qALL : qANY;
      Next();
      // A quantified comparison needs a subquery on the right side. Without one, the whole
      // predicate is given back from its start.
      TNRDExprNodePtr sub = ParseSubquery(true, false);
      if (!sub) {
        Restore(start);
        return nullptr;
      }
      return std::make_unique<TNRDExprNodeComparison>(op, q, std::move(left), std::move(sub), e_.F3ValueLogic,
                                                      e_.FCaseInsensitive, e_.FPartialKey);
    }
    TNRDExprNodePtr right = ParseRowValue();
    if (!right) {
      Restore(start);
      return nullptr;
    }
    // Plain comparisons go through BuildComparison, which may turn them into IS NULL or a partial
    // comparison.
    return BuildComparison(op, std::move(left), std::move(right));
  }
  bool negated = false;
  const std::int32_t beforeNot = Save();
  if (IsWord(rwNOT)) {
    negated = true;
    Next();
  }
  if (IsWord(rwLIKE)) {
    Next();
    TNRDExprNodePtr pattern = ParseRowValue();
    if (!pattern) {
      Restore(start);
      return nullptr;
    }
    std::string escape;
    bool hasEscape = false;
    if (IsWord(rwESCAPE)) {
      Next();
      hasEscape = true;
      // A parameter supplies the escape character from its value; a NULL parameter gives an empty
      // string. Otherwise the token's text is used.
      if (tok_.TokenType == tktParameter && tok_.ParamValue)
        escape = tok_.ParamValue->IsNull() ? std::string() : tok_.ParamValue->AsAnsiString();
      else
        escape = tok_.Text;
      // The length is counted in bytes of the string. Anything but exactly one, an empty escape
      // included, is error 20294.
      if (escape.size() != 1)
        throw ENRDException(20294,
                            "Invalid escape character length (should be a single character) at line %d, column %d",
                            {tok_.LineNum, tok_.ColumnNum});
      Next();
    }
    auto* k = NodeAs<TNRDExprNodeConst>(pattern.get());
    // A pattern 'abc%' is a prefix comparison, which an index can serve; an '_' in the prefix
    // matches any character, which a prefix comparison cannot express, so such a pattern stays LIKE.
    if (!hasEscape && k != nullptr && k->IsLikePatternEqualToPartialComparePattern() &&
        k->Value.AsWideString().find(u'_') == std::u16string::npos) {
      k->TruncateForPartialCompare();
      return std::make_unique<TNRDExprNodeComparison>(negated ? doNE : doEQ, qUNDEFINED, std::move(left),
                                                      std::move(pattern), false, e_.FCaseInsensitive, true);
    }
    // Every other LIKE keeps its pattern and escape in a LIKE or NOTLIKE node, with the row value
    // as the first child and the pattern as the second.
    auto n = std::make_unique<TNRDExprNodeBoolean>(negated ? doNOTLIKE : doLIKE, e_.FCaseInsensitive, e_.FPartialKey,
                                                   escape);
    n->AddChild(std::move(left));
    n->AddChild(std::move(pattern));
    return n;
  }
  // "NOT IS" is no form. IS is looked at only when no NOT came before it, and IS NOT NULL is
  // handled inside this branch.
  if (!negated && IsWord(rwIS)) {
    const std::int32_t p = Save();
    Next();
    bool isNot = false;
    if (IsWord(rwNOT)) {
      isNot = true;
      Next();
    }
    if (IsWord(rwNULL)) {
      Next();
      auto n = std::make_unique<TNRDExprNodeBoolean>(isNot ? doISNOTNULL : doISNULL, e_.FCaseInsensitive,
                                                     e_.FPartialKey);
      n->AddChild(std::move(left));
      return n;
    }
    Restore(p);
    // IS not followed by [NOT] NULL gives the whole predicate back. ParseBooleanPrimary then reads
    // the row value alone, and ParseBooleanTest reads IS TRUE, FALSE or UNKNOWN after it.
    Restore(start);
    return nullptr;
  }
  if (IsWord(rwBETWEEN)) {
    Next();
    TNRDExprNodePtr low = ParseRowValue();
    // The AND between the bounds is consumed here. If it is missing, the predicate fails from its
    // start instead of leaving a half-read BETWEEN.
    if (!low || !IsWord(rwAND)) {
      Restore(start);
      return nullptr;
    }
    Next();
    TNRDExprNodePtr high = ParseRowValue();
    if (!high) {
      Restore(start);
      return nullptr;
    }
    // The children are the tested value, the low bound and the high bound, in that order. NOT
    // BETWEEN uses its own operator rather than a NOT wrapper.
    auto n = std::make_unique<TNRDExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN, e_.FCaseInsensitive,
                                                   e_.FPartialKey);
    n->AddChild(std::move(left));
    n->AddChild(std::move(low));
    n->AddChild(std::move(high));
    return n;
  }
  if (IsWord(rwIN)) {
    Next();
    if (tok_.TokenType != tktLeftParenthesis) {
      Restore(start);
      return nullptr;
    }
    auto n = std::make_unique<TNRDExprNodeBoolean>(negated ? doNOTIN : doIN, e_.FCaseInsensitive, e_.FPartialKey);
    n->AddChild(std::move(left));
    Next();
    // IN (SELECT ...) puts the subquery as the second child. A closing ')' after it is consumed
    // when present.
    if (IsWord(rwSELECT)) {
      n->AddChild(std::make_unique<TNRDExprNodeSubquery>(true, false, &lex_));
      lex_.GetCurrentToken(tok_);
      if (tok_.TokenType == tktRightParenthesis) Next();
      return n;
    }
    // List items are read as value expressions. The loop ends at ')', and reaching the end of the
    // command (tktNone) without one gives the whole predicate back.
    for (;;) {
      Step();
      TNRDExprNodePtr item = ParseValueExpression();
      if (!item) {
        Restore(start);
        return nullptr;
      }
      n->AddChild(std::move(item));
      if (tok_.TokenType == tktComma) Next();
      if (tok_.TokenType == tktRightParenthesis) {
        Next();
        return n;
      }
      if (tok_.TokenType == tktNone) {
        Restore(start);
        return nullptr;
      }
    }
  }
  (void)beforeNot;
  // A row value followed by none of the predicate words is not a predicate. Restoring lets the
  // caller read the same text as a plain row value.
  Restore(start);
  return nullptr;
}

TNRDExprNodePtr TNRDExpressionParser::BuildComparison(TNRDDataOperator op, TNRDExprNodePtr left,
                                                      TNRDExprNodePtr right) {
  const bool lField = NodeAs<TNRDExprNodeField>(left.get()) != nullptr;
  const bool rField = NodeAs<TNRDExprNodeField>(right.get()) != nullptr;
  auto nullStringOrDateConst = [](TNRDExprNode* n) {
    auto* k = NodeAs<TNRDExprNodeConst>(n);
    return k != nullptr && k->Value.IsNull() && IsStringOrDate(k->Value.DataType());
  };
  // A field compared with a NULL constant of text or date type becomes IS NULL (for =) or IS NOT
  // NULL (for <>). A bare NULL literal is typed as signed int32 by ParseNullConstant, so "col =
  // NULL" is not rewritten; a NULL parameter of string type is.
  if ((op == doEQ || op == doNE) &&
      ((lField && nullStringOrDateConst(right.get())) || (rField && nullStringOrDateConst(left.get())))) {
    auto n = std::make_unique<TNRDExprNodeBoolean>(op == doEQ ? doISNULL : doISNOTNULL, e_.FCaseInsensitive,
                                                   e_.FPartialKey);
    n->AddChild(lField ? std::move(left) : std::move(right));
    return n;
  }
  bool partial = false;
  // In partial-key mode a trailing '*' marks a prefix: 'abc*' is truncated for partial comparison
  // and the comparison gets the partial flag. Both sides are checked.
  if (e_.FPartialKey) {
    for (TNRDExprNode* side : {left.get(), right.get()}) {
      auto* k = NodeAs<TNRDExprNodeConst>(side);
      if (k != nullptr && !k->Value.IsNull() && k->Value.IsStringDataType()) {
        const std::u16string t = k->Value.AsWideString();
        if (!t.empty() && t.back() == u'*') {
          k->TruncateForPartialCompare();
          partial = true;
        }
      }
    }
  }
  auto valueOf = [](TNRDExprNode* n) -> TNRDVariant* {
    auto* k = NodeAs<TNRDExprNodeConst>(n);
    return k != nullptr ? &k->Value : nullptr;
  };
  // A comparison is built two-valued when a field meets a text or date constant or a NULL
  // constant. It is also two-valued when one constant side is text and the other is NULL; every
  // other comparison is three-valued.
  bool threeValued = true;
  if ((lField && (IsConstOfType(right.get(), IsStringOrDate) || (valueOf(right.get()) && valueOf(right.get())->IsNull()))) ||
      (rField && (IsConstOfType(left.get(), IsStringOrDate) || (valueOf(left.get()) && valueOf(left.get())->IsNull()))))
    threeValued = false;
  TNRDVariant* lv = valueOf(left.get());
  TNRDVariant* rv = valueOf(right.get());
  if (lv && rv && ((rv->IsStringDataType() && lv->IsNull()) || (lv->IsStringDataType() && rv->IsNull())))
    threeValued = false;
  return std::make_unique<TNRDExprNodeComparison>(op, qUNDEFINED, std::move(left), std::move(right), threeValued,
                                                  e_.FCaseInsensitive, partial);
}

TNRDExprNodePtr TNRDExpressionParser::ParseRowValue() {
  Step();
  const std::int32_t p = Save();
  // A subquery that must give one row and one field is tried first, so "(SELECT max(a) FROM t) =
  // 3" compares the subquery's value.
  if (TNRDExprNodePtr s = ParseSubquery(true, true)) {
    // A nested SELECT followed by an operator is the first operand of a value expression
    // ((SELECT ...) - 40), which the value grammar reads whole, the SELECT as one of its primaries.
    if (!(IsOp("+") || IsOp("-") || IsOp("*") || IsOp("/") || IsOp("||"))) return s;
    // With an arithmetic or concatenation operator after it, the subquery is dropped and the
    // cursor returned, so the value grammar can read the whole expression.
    Restore(p);
  }
  return ParseNullOrValue();
}

TNRDExprNodePtr TNRDExpressionParser::ParseSubquery(bool mustHaveOneField, bool mustHaveOneRow) {
  // The opening parentheses are looked past in place: every level of a nesting asks here first,
  // and stepping over them token by token made deep parentheses cost the square of their number.
  std::int32_t opened = 0;
  // PeekToken looks ahead without moving the cursor, so counting the '(' tokens costs nothing to
  // undo when no SELECT follows.
  const TToken* t = lex_.PeekToken(0);
  while (t != nullptr && t->TokenType == tktLeftParenthesis) t = lex_.PeekToken(++opened);
  if (t == nullptr || !IsReservedWordToken(*t, rwSELECT)) return nullptr;
  // Only as many of the parentheses belong to the SELECT as are closed right after it; the outer
  // ones group a larger expression ((SELECT ...) - 40), which the rule of a parenthesised value
  // or condition reads, the SELECT then being one of its primaries. What follows a SELECT is
  // known after it was read once, so a wider try is refused without reading it again.
  const std::int32_t start = Save();
  // select is the token number of the SELECT word itself, and the key under which its count of
  // closing parentheses is kept.
  const std::int32_t select = start + opened;
  // If an earlier read found fewer closing parentheses than the '(' now counted, this wider try
  // cannot succeed and is refused before the SELECT is read again.
  if (auto known = subqueryCloses_.find(select);
      known != subqueryCloses_.end() && known->second > 0 && known->second < opened)
    return nullptr;
  Restore(select);
  auto sub = std::make_unique<TNRDExprNodeSubquery>(mustHaveOneField, mustHaveOneRow, &lex_);
  lex_.GetCurrentToken(tok_);
  const std::int32_t end = Save();
  // Closing parentheses right after the SELECT are counted by peeking, up to the number opened.
  // "((SELECT a FROM t) - 40)" counts 1 of 2.
  std::int32_t closes = 0;
  for (const TToken* c = lex_.PeekToken(0); c != nullptr && c->TokenType == tktRightParenthesis && closes < opened;
       c = lex_.PeekToken(++closes)) {
  }
  subqueryCloses_[select] = closes;
  // Some parentheses but not all are closed: the outer ones group a larger expression. The cursor
  // goes back so that rule can read it, with this SELECT as one of its primaries.
  if (closes > 0 && closes < opened) {
    Restore(start);
    return nullptr;
  }
  // With no ')' at all after a parenthesised SELECT, the error is reported at the token right
  // after the SELECT.
  if (closes < opened) {
    Restore(end);
    throw ENRDException(30492, "Missing symbol ')' at line %d, column %d", {tok_.LineNum, tok_.ColumnNum});
  }
  // Here closes equals opened, and the closing parentheses are consumed.
  for (int i = 0; i < opened; ++i) Next();
  return sub;
}

TNRDExprNodePtr TNRDExpressionParser::ParseNullOrValue() {
  // NULL may begin an arithmetic expression (NULL - x), which the value grammar reads whole.
  if (IsWord(rwNULL))
    if (TNRDExprNodePtr v = ParseValueExpression()) return v;
  if (TNRDExprNodePtr k = ParseNullConstant()) return k;
  return ParseValueExpression();
}

TNRDExprNodePtr TNRDExpressionParser::ParseNullConstant() {
  if (IsWord(rwNULL)) {
    Next();
    auto k = std::make_unique<TNRDExprNodeConst>();
    // A bare NULL is typed as signed int32. BuildComparison does not treat it as a text or date
    // NULL.
    k->Value.Clear(bftSignedInt32);
    return k;
  }
  if (tok_.TokenType == tktParameter && tok_.ParamValue && tok_.ParamValue->IsNull()) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    const TNRDBaseFieldType t = tok_.ParamValue->DataType();
    // A NULL parameter keeps its declared type, and an unknown type falls back to signed int32.
    k->Value.Clear(t == bftUnknown ? bftSignedInt32 : t);
    Next();
    return k;
  }
  return nullptr;
}

// ----- value grammar ----------------------------------------------------------------------------------

TNRDExprNodePtr TNRDExpressionParser::ParseValueExpression() {
  // The lone-literal shortcut skips both the depth guard and the memo, so long VALUES lists cost
  // one token each.
  if (TNRDExprNodePtr k = ParseLoneLiteral()) return k;
  DepthGuard guard(*this);
  // The value rule is remembered per position, so a value read during a failed predicate try is
  // handed out again as a copy and not parsed twice.
  return Remembered(Rule::Value, [&] { return ParseValueExpressionPrivate(); });
}

// A value that is one number, quoted text or number or text parameter, followed by a comma, a
// closing parenthesis or the end of the command (the items of INSERT ... VALUES): every reading
// of the full grammar ends in the same constant, so it is read at once, without the other tries.
TNRDExprNodePtr TNRDExpressionParser::ParseLoneLiteral() {
  // Only numbers, quoted text and non-NULL numeric or text parameters qualify. Other tokens such
  // as names and dates go through the full grammar.
  const bool literal =
      tok_.TokenType == tktInt || tok_.TokenType == tktFloat || tok_.TokenType == tktQuotedString ||
      (tok_.TokenType == tktParameter && tok_.ParamValue && !tok_.ParamValue->IsNull() &&
       (tok_.ParamValue->IsNumericDataType() || tok_.ParamValue->IsStringDataType()));
  if (!literal) return nullptr;
  const TTokenType next = lex_.NextTokenType();
  // The literal counts as lone only when the token after it ends an item. "1 + 2" fails here
  // because '+' follows.
  if (next != tktNone && next != tktComma && next != tktRightParenthesis) return nullptr;
  return ParsePrimaryPrivate();
}

TNRDExprNodePtr TNRDExpressionParser::ParseValueExpressionPrivate() {
  const std::int32_t p = Save();
  // The alternatives run in a fixed order and the first success wins. Columns and other
  // non-constant primaries are accepted by the numeric branch, and text constants are refused
  // there, so 'x' || y falls through to the string branch.
  if (TNRDExprNodePtr n = ParseNumericValueExpression()) return n;
  Restore(p);
  if (TNRDExprNodePtr n = ParseDatetimeArithmetic()) return n;
  Restore(p);
  if (TNRDExprNodePtr n = ParseDatetimePrimary()) return n;
  Restore(p);
  if (TNRDExprNodePtr n = ParseStringValueExpression()) return n;
  Restore(p);
  // TRUE and FALSE are accepted as plain values too, for instance as CASE results.
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Clear(bftLogical);
    k->Value.SetAsBoolean(IsWord(rwTRUE));
    Next();
    return k;
  }
  if (IsWord(rwNULL) || (tok_.TokenType == tktParameter && tok_.ParamValue && tok_.ParamValue->IsNull()))
    return ParseNullConstant();
  // MimeToBin takes one quoted string. It is stored as a varchar constant and wrapped in a blob
  // node.
  if (IsWord(rwMIMETOBIN)) {
    Next();
    ExpectLeft(30479);
    if (tok_.TokenType != tktQuotedString)
      throw ENRDException(30480, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                          {std::string("MimeToBin()"), tok_.Text, tok_.LineNum, tok_.ColumnNum});
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Clear(bftVarchar);
    k->Value.SetAsAnsiString(tok_.Text);
    Next();
    ExpectRight(30481);
    return std::make_unique<TNRDExprNodeBlob>(std::move(k));
  }
  return nullptr;
}

TNRDExprNodePtr TNRDExpressionParser::ParseDatetimeArithmetic() {
  const std::int32_t p = Save();
  // date ± value is built as ADD(date, SUB(v)) or ADD(date, ADD(v)). The inner one-child node
  // carries the sign of the right operand.
  if (TNRDExprNodePtr d = ParseDatetimePrimary()) {
    if (IsOp("+") || IsOp("-")) {
      const bool minus = IsOp("-");
      Next();
      if (TNRDExprNodePtr v = ParseValueExpression()) {
        auto sign = std::make_unique<TNRDExprNodeArithmetic>(minus ? doSUB : doADD, false, false);
        sign->AddChild(std::move(v));
        auto add = std::make_unique<TNRDExprNodeArithmetic>(doADD, false, false);
        add->AddChild(std::move(d));
        add->AddChild(std::move(sign));
        return add;
      }
    }
  }
  Restore(p);
  // The second form, text - date, gives ADD(text, SUB(date)).
  if (TNRDExprNodePtr s = ParseStringValueExpression()) {
    if (IsOp("-")) {
      Next();
      if (TNRDExprNodePtr d = ParseDatetimePrimary()) {
        auto sign = std::make_unique<TNRDExprNodeArithmetic>(doSUB, false, false);
        sign->AddChild(std::move(d));
        auto add = std::make_unique<TNRDExprNodeArithmetic>(doADD, false, false);
        add->AddChild(std::move(s));
        add->AddChild(std::move(sign));
        return add;
      }
    }
  }
  Restore(p);
  return nullptr;
}

TNRDExprNodePtr TNRDExpressionParser::ParseNumericValueExpression() {
  return Remembered(Rule::Numeric, [&]() -> TNRDExprNodePtr {
    // Each '-' stays with its term as a unary sign read by ParseFactor, so "a - b + c" becomes one
    // flat ADD(a, SUB(b), c).
    TNRDExprNodePtr first = ParseTerm();
    if (!first) return nullptr;
    std::vector<TNRDExprNodePtr> terms;
    terms.push_back(std::move(first));
    while (IsOp("+") || IsOp("-")) {
      Step();
      TNRDExprNodePtr t = ParseTerm();
      // An operator without a term after it fails the whole numeric expression; the memo then
      // restores the cursor to its start.
      if (!t) return nullptr;
      terms.push_back(std::move(t));
    }
    // A '||' after the numeric part means the text is a concatenation. Failing here lets
    // ParseStringValueExpression read it from the start.
    if (IsOp("||")) return nullptr;
    if (terms.size() == 1) return std::move(terms[0]);
    auto add = std::make_unique<TNRDExprNodeArithmetic>(doADD, false, false);
    for (auto& t : terms) add->AddChild(std::move(t));
    return add;
  });
}

TNRDExprNodePtr TNRDExpressionParser::ParseTerm() {
  TNRDExprNodePtr f = ParseFactor();
  if (!f) return nullptr;
  // The tree built here is left-deep. At the k-th operator a guard adds 1+k for the duration of
  // that factor, so with outer depth d the chain stops at 127-d operators with error 30507.
  int chain = 0;
  while (IsOp("*") || IsOp("/")) {
    const TNRDDataOperator op = IsOp("*") ? doMUL : doDIV;
    Next();
    ++chain;
    DepthGuard guard(*this, chain);  // each operator nests the left side one level deeper
    TNRDExprNodePtr g = ParseFactor();
    if (!g) return nullptr;
    auto n = std::make_unique<TNRDExprNodeArithmetic>(op, false, false);
    n->AddChild(std::move(f));
    n->AddChild(std::move(g));
    f = std::move(n);
  }
  return f;
}

TNRDExprNodePtr TNRDExpressionParser::ParseFactor() {
  const std::int32_t p = Save();
  bool minus = false;
  if (IsOp("+") || IsOp("-")) {
    minus = IsOp("-");
    Next();
  }
  // The least LARGEINT is written as a minus before a literal one past the greatest: negated as
  // one literal, it is that number; read first on its own, the literal overflows.
  if (minus && tok_.TokenType == tktInt && IsLeastInt64Magnitude(tok_.Text)) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Clear(bftSignedInt64);
    k->Value.SetAsInt64(INT64_MIN);
    Next();
    return k;
  }
  TNRDExprNodePtr prim = ParseNumericPrimary();
  if (!prim) {
    Restore(p);
    return nullptr;
  }
  if (!minus) return prim;
  // Negation is a one-child SUB node; a leading '+' leaves the primary unchanged.
  auto neg = std::make_unique<TNRDExprNodeArithmetic>(doSUB, false, false);
  neg->AddChild(std::move(prim));
  return neg;
}

TNRDExprNodePtr TNRDExpressionParser::ParseNumericPrimary() {
  const std::int32_t p = Save();
  // NULL takes part in arithmetic (and makes its result NULL); read as text it would be an empty
  // part of a concatenation instead.
  if (IsWord(rwNULL) || (tok_.TokenType == tktParameter && tok_.ParamValue && tok_.ParamValue->IsNull() &&
                         (tok_.ParamValue->DataType() == bftUnknown || tok_.ParamValue->IsNumericDataType())))
    return ParseNullConstant();
  if (TNRDExprNodePtr n = ParsePrimary()) {
    auto* k = NodeAs<TNRDExprNodeConst>(n.get());
    // Non-constant primaries such as columns, subqueries and CASE are accepted whatever their
    // type. A non-numeric constant such as 'abc' is refused so that the string grammar gets it.
    if (k == nullptr || IsNumericBaseFieldType(k->Value.DataType())) return n;
    Restore(p);
    return nullptr;
  }
  Restore(p);
  // With no primary, only the numeric functions remain, each introduced by its reserved word.
  return ParseNumericFunction();
}

TNRDExprNodePtr TNRDExpressionParser::ParsePrimary() {
  // Primaries are remembered, since the numeric, string and datetime branches all start by asking
  // for one at the same position.
  return Remembered(Rule::Primary, [&] { return ParsePrimaryPrivate(); });
}

bool IsLeastInt64Magnitude(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are stripped down to one digit, so "09223372036854775808" also counts, while "0"
  // is kept as it is.
  return digits == "9223372036854775808";
}

bool ReadLiteralToken(const TToken& token, TNRDVariant& value) {
  switch (token.TokenType) {
    case tktInt: {
      std::int64_t v = 0;
      // Text beyond the int64 range is error 30508, not a silent wrap.
      if (!TryStrToInt64(token.Text, v))
        throw ENRDException(30508, "Numeric overflow in operator '%s'", {token.Text});
      // Values strictly inside ±2147483647 become int32 constants, and the rest become int64.
      if (v < 2147483647 && v > -2147483647) {
        value.Clear(bftSignedInt32);
        value.SetAsInteger(static_cast<std::int32_t>(v));
      } else {
        value.Clear(bftSignedInt64);
        value.SetAsInt64(v);
      }
      return true;
    }
    case tktFloat: {
      long double v = 0;
      // The text is read with invariant format settings, so a decimal point is always '.'. A value
      // whose double is not finite is error 30508.
      if (!TryStrToFloat(token.Text, v, TFormatSettings::Invariant()) || !std::isfinite(static_cast<double>(v)))
        throw ENRDException(30508, "Numeric overflow in operator '%s'", {token.Text});
      value.Clear(bftDouble);
      value.SetAsDouble(static_cast<double>(v));
      return true;
    }
    case tktQuotedString:
      value.Clear(bftVarchar);
      value.SetAsAnsiString(token.Text);
      return true;
    // Any other token type is not a literal; false leaves value untouched.
    default: return false;
  }
}

TNRDExprNodePtr TNRDExpressionParser::ParsePrimaryPrivate() {
  const std::int32_t p = Save();
  // 1. literals
  if (tok_.TokenType == tktInt || tok_.TokenType == tktFloat || tok_.TokenType == tktQuotedString) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    ReadLiteralToken(tok_, k->Value);
    Next();
    return k;
  }
  // Non-NULL numeric, text and blob parameters become constants. Date parameters are left to
  // ParseDatetimePrimary.
  if (tok_.TokenType == tktParameter && tok_.ParamValue && !tok_.ParamValue->IsNull() &&
      (tok_.ParamValue->IsNumericDataType() || tok_.ParamValue->IsStringDataType() ||
       tok_.ParamValue->IsBlobDataType())) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Assign(*tok_.ParamValue, true);
    Next();
    return k;
  }
  if (IsWord(rwDATE) || IsWord(rwTIME) || IsWord(rwTIMESTAMP)) {
    const TReservedWord w = tok_.ReservedWord;
    Next();
    const bool date = w == rwDATE, time = w == rwTIME;
    // A missing quoted string is error 20283 for DATE, 20285 for TIME and 20287 for TIMESTAMP.
    if (tok_.TokenType != tktQuotedString) {
      if (date)
        throw ENRDException(20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
                            {tok_.Text, tok_.LineNum, tok_.ColumnNum});
      throw ENRDException(time ? 20285 : 20287,
                          "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                          {tok_.Text, tok_.LineNum, tok_.ColumnNum});
    }
    TDateTime v = 0;
    bool ok = false;
    // A parser that throws on a malformed string is treated like one that reports failure, so
    // either way the user gets the grammar's own error code.
    try {
      ok = date ? TryParseISODate(tok_.Text, v) : time ? TryParseISOTime(tok_.Text, v) : TryParseISODateTime(tok_.Text, v);
    } catch (const Exception&) {
      ok = false;
    }
    // Unparsable strings give error 20284 for DATE, 20286 for TIME and 20288 for TIMESTAMP.
    if (!ok) {
      if (time)
        throw ENRDException(20286, "Time string expected \"%s\", but found \"%s\" at line %d, column %d",
                            {std::string("HH:MM:SS"), tok_.Text, tok_.LineNum, tok_.ColumnNum});
      throw ENRDException(date ? 20284 : 20288, "Date string expected \"%s\", but found \"%s\" at line %d, column %d",
                          {std::string("YYYY-MM-DD"), tok_.Text, tok_.LineNum, tok_.ColumnNum});
    }
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Clear(date ? bftDate : time ? bftTime : bftDateTime);
    if (date) k->Value.SetAsTDate(v);
    else if (time) k->Value.SetAsTTime(v);
    else k->Value.SetAsTDateTime(v);
    Next();
    return k;
  }
  // 2. column reference
  auto isName = [](const TToken& t) {
    // A name is a plain token starting with a word character, a bracketed name, or a reserved-word
    // token with no known word.
    return (t.TokenType == tktString && !t.Text.empty() && IsWordChar(static_cast<unsigned char>(t.Text[0]))) ||
           t.TokenType == tktBracketedString || (t.TokenType == tktReservedWord && t.ReservedWord == rwNone);
  };
  if (isName(tok_)) {
    std::string first = tok_.Text, second;
    Next();
    bool qualified = false;
    if (tok_.TokenType == tktDot) {
      Next();
      if (!isName(tok_)) {
        Restore(p);
        return nullptr;
      }
      second = tok_.Text;
      qualified = true;
      Next();
    }
    // A name followed by '(' is a function call, not a column. Failing here lets the function
    // rules read it.
    if (tok_.TokenType == tktLeftParenthesis) {
      Restore(p);
      return nullptr;
    }
    // For "t.c" the field is built from the column c and the qualifier t; an unqualified name gets
    // an empty qualifier.
    return qualified ? std::make_unique<TNRDExprNodeField>(e_.LCursor, second, first)
                     : std::make_unique<TNRDExprNodeField>(e_.LCursor, first, std::string());
  }
  // 3. aggregates
  if (IsWord(rwCOUNT) || IsWord(rwAVG) || IsWord(rwMAX) || IsWord(rwMIN) || IsWord(rwSUM)) {
    const TReservedWord w = tok_.ReservedWord;
    const std::string name(ReservedWordText(w));
    Next();
    ExpectLeft(30074);
    // COUNT(*) becomes its own operator with no argument node.
    if (w == rwCOUNT && IsOp("*")) {
      Next();
      ExpectRight(30073);
      return std::make_unique<TNRDExprNodeAggregated>(doCOUNTALL, false, nullptr);
    }
    bool distinct = false;
    if (IsWord(rwDISTINCT)) {
      distinct = true;
      Next();
    }
    // The token is copied before the argument is read, so the nested-aggregate error points at the
    // argument's start.
    const TToken at = tok_;
    TNRDExprNodePtr arg = ParseValueExpression();
    if (!arg) ArgumentExpected(30102, name);
    // An aggregate is computed over the rows of a group; inside another it would have no rows.
    if (arg->IsAggregated())
      throw ENRDException(30516, "Aggregate function '%s' cannot contain an aggregate at line %d, column %d",
                          {name, at.LineNum, at.ColumnNum});
    ExpectRight(30075);
    // The reserved word is mapped to its aggregate operator; SUM is the last case, since only the
    // five words above reach this line.
    const TNRDDataOperator op = w == rwCOUNT ? doCOUNT : w == rwAVG ? doAVG : w == rwMAX ? doMAX : w == rwMIN ? doMIN : doSUM;
    return std::make_unique<TNRDExprNodeAggregated>(op, distinct, std::move(arg));
  }
  // 4. scalar subquery
  if (TNRDExprNodePtr s = ParseSubquery(true, false)) return s;
  // 5. CASE, COALESCE
  if (IsWord(rwCASE) || IsWord(rwCOALESCE)) return ParseCase();
  // 6. parenthesised value
  if (tok_.TokenType == tktLeftParenthesis) {
    Next();
    // The parenthesis is taken as a value only if a whole value and a ')' follow. Otherwise the
    // restore lets the condition grammar read it.
    TNRDExprNodePtr v = ParseValueExpression();
    if (v && tok_.TokenType == tktRightParenthesis) {
      Next();
      return v;
    }
    Restore(p);
    return nullptr;
  }
  // 7. CAST
  if (IsWord(rwCAST)) return ParseCast();
  return nullptr;
}

TNRDExprNodePtr TNRDExpressionParser::ParseCast() {
  Next();
  ExpectLeft(30076);
  TNRDExprNodePtr operand;
  // A NULL operand is an int32 NULL constant; the token after it is taken as the separator and
  // skipped.
  if (IsWord(rwNULL)) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Clear(bftSignedInt32);
    operand = std::move(k);
    Next();
    Next();  // the separator
  } else {
    operand = ParseValueExpression();
    if (!operand)
      throw ENRDException(30077, "Cannot convert an expression to specified type: '%s'", {tok_.Text});
    // The operand and the type name may be separated by a comma or by AS.
    if (tok_.TokenType == tktComma || IsWord(rwAS)) Next();
  }
  const TNRDAdvancedFieldType type = SQLTypeNameToFieldType(tok_.Text);
  // Only the field types from aftChar through aftTimeStamp and the three memo kinds can be a CAST
  // target.
  const bool allowed = (type >= aftChar && type <= aftTimeStamp) || type == aftMemo || type == aftFormattedMemo ||
                       type == aftWideMemo;
  if (!allowed)
    throw ENRDException(30077, "Cannot convert an expression to specified type: '%s'",
                        {AdvancedFieldTypeToSQLName(type)});
  Next();
  TNRDExprNodePtr size;
  // An optional "(size)" after the type name is read as a numeric expression and kept as a node.
  if (tok_.TokenType == tktLeftParenthesis) {
    Next();
    size = ParseNumericValueExpression();
    if (!size) ArgumentExpected(30465, "CAST");
    ExpectRight(30465);
  }
  ExpectRight(30076);
  return std::make_unique<TNRDExprNodeCast>(std::move(operand), type, std::move(size));
}

TNRDExprNodePtr TNRDExpressionParser::ParseCase() {
  if (IsWord(rwCOALESCE)) {
    Next();
    ExpectLeft(20275);
    std::vector<TNRDExprNodePtr> items;
    // Each pass must read a value and then a comma or ')'. "COALESCE()" runs no pass and is error
    // 20276.
    while (tok_.TokenType != tktRightParenthesis) {
      Step();
      TNRDExprNodePtr v = ParseValueExpression();
      // Every turn of the loop must read something, or the list could never end.
      if (!v) Expected(20275, ")");
      items.push_back(std::move(v));
      if (tok_.TokenType == tktComma) Next();
      else if (tok_.TokenType != tktRightParenthesis) Expected(20275, ")");
    }
    if (items.empty())
      throw ENRDException(20276, "COALESCE arguments are missing at line %d, column %d", {tok_.LineNum, tok_.ColumnNum});
    Next();
    return TNRDExprNodeCase::CreateCoalesce(std::move(items));
  }
  Next();  // CASE
  auto found = [&](int code, const char* what) {
    throw ENRDException(code, std::string(what) + " for CASE function expected, but '%s' found at line %d, column %d",
                        {tok_.Text, tok_.LineNum, tok_.ColumnNum});
  };
  std::unique_ptr<TNRDExprNodeCase> c;
  // CASE WHEN ... is the searched form with conditions. CASE x WHEN ... is the simple form, whose
  // WHEN parts are values compared with x.
  const bool searched = IsWord(rwWHEN);
  if (searched) {
    c = TNRDExprNodeCase::CreateSearchedCase();
  } else {
    TNRDExprNodePtr input = ParseValueExpression();
    if (!input) found(30467, "Input expression");
    c = TNRDExprNodeCase::CreateSimpleCase(std::move(input));
    if (!IsWord(rwWHEN)) Expected(30468, "WHEN");
  }
  while (IsWord(rwWHEN)) {
    Step();
    Next();
    TNRDExprNodePtr w = searched ? ParseSearchCondition() : ParseValueExpression();
    // The error code depends on the form: 30474 for a searched CASE, 30469 for a simple one.
    if (!w) searched ? found(30474, "Search Condition") : found(30469, "When Expression");
    c->AddWhenExpression(std::move(w));
    if (!IsWord(rwTHEN)) Expected(searched ? 30475 : 30470, "THEN");
    Next();
    TNRDExprNodePtr r = ParseValueExpression();
    if (!r) found(searched ? 30476 : 30469, "When Expression");
    c->AddResultExpression(std::move(r));
  }
  // ELSE is optional. Without it no else result is set on the node.
  if (IsWord(rwELSE)) {
    Next();
    TNRDExprNodePtr e = ParseValueExpression();
    if (!e) found(searched ? 30477 : 30471, "'Else Result Expression'");
    c->SetElseResultExpression(std::move(e));
  }
  if (!IsWord(rwEND)) Expected(searched ? 30478 : 30472, "END");
  Next();
  return c;
}

TNRDExprNodePtr TNRDExpressionParser::ParseNumericFunction() {
  if (IsWord(rwPOSITION) || IsWord(rwPOS)) {
    DepthGuard guard(*this);
    Next();
    ExpectLeft(30078);
    TNRDExprNodePtr a = ParseStringValueExpression();
    if (!a) ArgumentExpected(30079, "POS");
    // POSITION accepts both "POS(a, b)" and "POSITION(a IN b)", and both arguments must be text
    // expressions.
    if (tok_.TokenType == tktComma || IsWord(rwIN)) Next();
    else Expected(30080, ",' or 'IN");
    TNRDExprNodePtr b = ParseStringValueExpression();
    if (!b) ArgumentExpected(30081, "POS");
    ExpectRight(30082);
    auto n = std::make_unique<TNRDExprNodeStringFunction>(doPOS, false, false);
    n->AddChild(std::move(a));
    n->AddChild(std::move(b));
    return n;
  }
  if (IsWord(rwEXTRACT)) {
    DepthGuard guard(*this);
    Next();
    ExpectLeft(20277);
    static const std::pair<TReservedWord, TNRDDateTimeExtractField> kFields[] = {
        {rwYEAR, dtefYear}, {rwMONTH, dtefMonth}, {rwDAY, dtefDay},
        {rwHOUR, dtefHour}, {rwMINUTE, dtefMinute}, {rwSECOND, dtefSecond}};
    const char* expected = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
    if (tok_.TokenType != tktReservedWord) Expected(20278, expected);
    TNRDDateTimeExtractField field = dtefYear;
    bool ok = false;
    // The current reserved word is looked up among the six fields. A reserved word outside them is
    // error 20279, and a token that is not a reserved word at all is 20278.
    for (const auto& [w, f] : kFields)
      if (IsWord(w)) {
        field = f;
        ok = true;
      }
    if (!ok) Expected(20279, expected);
    Next();
    if (!IsWord(rwFROM)) Expected(20280, "FROM");
    Next();
    // The source is a primary (a column, constant or subquery) or a date function such as SYSDATE.
    TNRDExprNodePtr src = ParsePrimary();
    if (!src) src = ParseDatetimePrimary();
    if (!src) ArgumentExpected(20281, "EXTRACT (... FROM ...)");
    ExpectRight(20282);
    return std::make_unique<TNRDExprNodeDateFunction>(std::move(src), field);
  }
  if (IsWord(rwLENGTH)) {
    DepthGuard guard(*this);
    Next();
    ExpectLeft(30083);
    TNRDExprNodePtr a = ParseStringValueExpression();
    if (!a) ArgumentExpected(30085, "LENGTH");
    ExpectRight(30084);
    auto n = std::make_unique<TNRDExprNodeStringFunction>(doLENGTH, false, false);
    n->AddChild(std::move(a));
    return n;
  }
  if (IsWord(rwLAST_AUTOINC)) {
    Next();
    ExpectLeft(30086);
    // The table and column are taken as raw token text without any name check. MEMORY after the
    // table marks an in-memory table; otherwise the expression's own setting decides.
    const std::string table = tok_.Text;
    Next();
    bool inMemory = e_.FInMemory;
    if (IsWord(rwMEMORY)) {
      inMemory = true;
      Next();
    }
    if (tok_.TokenType != tktComma) Expected(30334, ",");
    Next();
    const std::string column = tok_.Text;
    Next();
    ExpectRight(30089);
    return std::make_unique<TNRDExprNodeSystem>(doLASTAUTOINC, table, column, inMemory, e_.FSessionName,
                                                e_.FDatabaseName, e_.LCursor);
  }
  if (IsWord(rwROWNUM)) {
    Next();
    // ROWNUM takes no parentheses and no table.
    return std::make_unique<TNRDExprNodeSystem>(doROWNUM, std::string(), std::string(), false);
  }
  static const std::pair<TReservedWord, TNRDDataOperator> kMath[] = {
      {rwABS, doABS},     {rwACOS, doACOS}, {rwASIN, doASIN}, {rwATAN, doATAN},   {rwCEIL, doCEIL}, {rwCOS, doCOS},
      {rwEXP, doEXP},     {rwFLOOR, doFLOOR}, {rwLOG, doLOG}, {rwPOWER, doPOWER}, {rwRAND, doRAND}, {rwROUND, doROUND},
      {rwSIGN, doSIGN},   {rwSIN, doSIN},   {rwSQR, doSQR},   {rwSQRT, doSQRT}};
  for (const auto& [w, op] : kMath) {
    if (!IsWord(w)) continue;
    // Each math function is one level of depth, so nested calls such as ABS(ABS(...)) are bounded
    // like any other nesting.
    DepthGuard guard(*this);
    const std::string name(ReservedWordText(w));
    Next();
    auto n = std::make_unique<TNRDExprNodeArithmetic>(op, false, false);
    // POWER requires both arguments, separated by a comma, and a missing comma is error 20267.
    if (op == doPOWER) {
      ExpectLeft(20264);
      TNRDExprNodePtr x = ParseNumericValueExpression();
      if (!x) ArgumentExpected(20265, name);
      if (tok_.TokenType != tktComma)
        throw ENRDException(20267, "comma (\",\") expected but not found at line %d, column %d",
                            {tok_.LineNum, tok_.ColumnNum});
      Next();
      TNRDExprNodePtr y = ParseNumericValueExpression();
      if (!y) ArgumentExpected(20268, name);
      ExpectRight(20266);
      n->AddChild(std::move(x));
      n->AddChild(std::move(y));
      return n;
    }
    // ROUND takes one to three arguments. The third must be a reserved word, stored as an int32
    // constant holding the word's enum value.
    if (op == doROUND) {
      ExpectLeft(30502);
      TNRDExprNodePtr x = ParseNumericValueExpression();
      if (!x) ArgumentExpected(30503, name);
      n->AddChild(std::move(x));
      if (tok_.TokenType == tktComma) {
        Next();
        TNRDExprNodePtr d = ParseNumericValueExpression();
        if (!d) ArgumentExpected(30504, name);
        n->AddChild(std::move(d));
        if (tok_.TokenType == tktComma) {
          Next();
          if (tok_.TokenType != tktReservedWord || tok_.ReservedWord == rwNone) ArgumentExpected(30505, name);
          auto k = std::make_unique<TNRDExprNodeConst>();
          k->Value.Clear(bftSignedInt32);
          k->Value.SetAsInteger(tok_.ReservedWord);
          Next();
          n->AddChild(std::move(k));
        }
      }
      ExpectRight(30506);
      return n;
    }
    // Every other function in the table takes exactly one numeric argument in parentheses.
    ExpectLeft(20261);
    TNRDExprNodePtr x = ParseNumericValueExpression();
    if (!x) ArgumentExpected(20262, name);
    ExpectRight(20263);
    n->AddChild(std::move(x));
    return n;
  }
  return nullptr;
}

TNRDExprNodePtr TNRDExpressionParser::ParseStringValueExpression() {
  return Remembered(Rule::String, [&]() -> TNRDExprNodePtr {
    TNRDExprNodePtr first = ParseStringPrimary();
    if (!first) return nullptr;
    // Concatenation accepts '||' and '+'. The numeric branch is tried first, so 1 + 2 stays
    // arithmetic, while 'a' + 'b' falls here because ParseNumericPrimary refuses text constants.
    if (!IsOp("||") && !IsOp("+")) return first;
    auto concat = std::make_unique<TNRDExprNodeStringFunction>(doCONCAT, false, false);
    concat->AddChild(std::move(first));
    // The chain is one flat node: 'a' + 'b' || c gives CONCAT('a', 'b', c), and its length costs
    // no depth.
    while (IsOp("||") || IsOp("+")) {
      Step();
      Next();
      // Every operator needs its operand: a sign here ('1' + +x) belongs to no text, and
      // skipping it would join the texts as if it were not written.
      TNRDExprNodePtr o = ParseStringPrimary();
      if (!o) return nullptr;
      concat->AddChild(std::move(o));
    }
    return concat;
  });
}

TNRDExprNodePtr TNRDExpressionParser::ParseStringPrimary() {
  const std::int32_t p = Save();
  // A general primary comes first, then a string function, then a date function; the cursor is
  // restored between tries.
  if (TNRDExprNodePtr n = ParsePrimary()) return n;
  Restore(p);
  if (TNRDExprNodePtr n = ParseStringFunction()) return n;
  Restore(p);
  if (TNRDExprNodePtr n = ParseDatetimePrimary()) return n;
  Restore(p);
  // NULL stands where a text may: LENGTH(NULL) is 0, UPPER(NULL) is NULL, and a NULL part of a
  // concatenation reads as an empty text.
  if (IsWord(rwNULL)) return ParseNullConstant();
  return nullptr;
}

TNRDExprNodePtr TNRDExpressionParser::ParseStringFunction() {
  static const std::pair<TReservedWord, TNRDDataOperator> kFns[] = {
      {rwUPPER, doUPPER}, {rwLOWER, doLOWER}, {rwTRIM, doTRIM}, {rwLTRIM, doLTRIM}, {rwRTRIM, doRTRIM}};
  for (const auto& [w, op] : kFns) {
    if (!IsWord(w)) continue;
    DepthGuard guard(*this);
    Next();
    ExpectLeft(30090);
    // The argument of UPPER, LOWER, TRIM, LTRIM or RTRIM must be a text expression. Otherwise
    // error 30092 names the function.
    TNRDExprNodePtr a = ParseStringValueExpression();
    if (!a)
      throw ENRDException(30092, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                          {OperatorText(op), tok_.Text, tok_.LineNum, tok_.ColumnNum});
    ExpectRight(30091);
    auto n = std::make_unique<TNRDExprNodeStringFunction>(op, false, false);
    n->AddChild(std::move(a));
    return n;
  }
  if (IsWord(rwSUBSTRING)) {
    DepthGuard guard(*this);
    Next();
    ExpectLeft(30098);
    TNRDExprNodePtr a = ParseStringValueExpression();
    if (!a) ArgumentExpected(30099, "SUBSTRING");
    // SUBSTRING accepts a comma or FROM before the start, and a comma or FOR before the optional
    // length.
    if (tok_.TokenType == tktComma || IsWord(rwFROM)) Next();
    else Expected(30100, ",' or 'from");
    TNRDExprNodePtr s = ParseNumericValueExpression();
    if (!s) ArgumentExpected(30101, "SUBSTRING");
    auto n = std::make_unique<TNRDExprNodeStringFunction>(doSUBSTRING, false, false);
    n->AddChild(std::move(a));
    n->AddChild(std::move(s));
    if (tok_.TokenType == tktComma || IsWord(rwFOR)) {
      Next();
      TNRDExprNodePtr c = ParseNumericValueExpression();
      if (!c) ArgumentExpected(30101, "SUBSTRING");
      n->AddChild(std::move(c));
    } else if (tok_.TokenType != tktRightParenthesis) {
      Expected(30103, ")' or ',' or 'FOR");
    }
    ExpectRight(30104);
    return n;
  }
  if (IsWord(rwTOSTRING)) {
    DepthGuard guard(*this);
    Next();
    ExpectLeft(30093);
    TNRDExprNodePtr v = ParseValueExpression();
    if (!v) ArgumentExpected(30094, "ToString");
    // ToString takes a value and a constant format string, separated by a comma or FROM. The
    // format must be a quoted literal, not an expression.
    if (tok_.TokenType == tktComma || IsWord(rwFROM)) Next();
    else Expected(30095, ",");
    if (tok_.TokenType != tktQuotedString)
      throw ENRDException(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d",
                          {tok_.Text, tok_.LineNum, tok_.ColumnNum});
    const std::string format = tok_.Text;
    Next();
    ExpectRight(30097);
    return std::make_unique<TNRDExprNodeDateFunction>(doTOSTRING, std::move(v), &format);
  }
  return nullptr;
}

TNRDExprNodePtr TNRDExpressionParser::ParseDatetimePrimary() {
  // SYSDATE, NOW and CURRENT_TIMESTAMP all become the same operator and take no arguments.
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP)) {
    Next();
    return std::make_unique<TNRDExprNodeDateFunction>(doSYSDATE, nullptr, nullptr);
  }
  if (IsWord(rwCURRENT_TIME)) {
    Next();
    return std::make_unique<TNRDExprNodeDateFunction>(doCURRENT_TIME, nullptr, nullptr);
  }
  if (IsWord(rwCURRENT_DATE)) {
    Next();
    return std::make_unique<TNRDExprNodeDateFunction>(doCURRENT_DATE, nullptr, nullptr);
  }
  if (IsWord(rwTODATE)) {
    DepthGuard guard(*this);
    Next();
    ExpectLeft(30105);
    // ToDate's text argument is a full string expression, but its format must be a quoted constant
    // after a comma.
    TNRDExprNodePtr s = ParseStringValueExpression();
    if (!s) ArgumentExpected(30107, "ToDate");
    if (tok_.TokenType != tktComma) Expected(30108, ",");
    Next();
    if (tok_.TokenType != tktQuotedString)
      throw ENRDException(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d",
                          {tok_.Text, tok_.LineNum, tok_.ColumnNum});
    const std::string format = tok_.Text;
    Next();
    ExpectRight(30106);
    return std::make_unique<TNRDExprNodeDateFunction>(doTODATE, std::move(s), &format);
  }
  // Non-NULL date and time parameters are read here as constants; ParsePrimaryPrivate leaves them
  // out.
  if (tok_.TokenType == tktParameter && tok_.ParamValue && !tok_.ParamValue->IsNull() &&
      tok_.ParamValue->IsDateTimeDataType()) {
    auto k = std::make_unique<TNRDExprNodeConst>();
    k->Value.Assign(*tok_.ParamValue, true);
    Next();
    return k;
  }
  return nullptr;
}

}  // namespace nrd::sql

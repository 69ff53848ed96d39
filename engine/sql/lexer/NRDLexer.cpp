// The scan keeps one open token and one open command; every character is looked at once (quoted
// texts and comments are consumed by inner loops that also move forward only).
#include "engine/sql/lexer/NRDLexer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/sql/operators/NRDStatementBounds.h"

namespace nrd {

void TNRDSQLParams::SetItem(std::int32_t index, std::unique_ptr<TNRDSQLParam> param) {
  // at() throws std::out_of_range for an index outside the list. The parameter previously held in
  // that slot is destroyed when it is replaced.
  FParamList.at(static_cast<std::size_t>(index)) = std::move(param);
}

TNRDSQLParam* TNRDSQLParams::AddCreated() {
  // The list owns the new parameter. The returned pointer stays valid as the list grows, because
  // only the unique_ptr moves, but it dies with Truncate or SetItem on its slot.
  FParamList.push_back(std::make_unique<TNRDSQLParam>());
  return FParamList.back().get();
}

// This is a linear search, so when names repeat, the first match wins. It returns null when no
// name matches.
TNRDSQLParam* TNRDSQLParams::GetParamByName(std::string_view name) const {
  // Byte by byte through the code page's upper case, as AnsiUpperCase maps a text.
  auto same = [name](const std::string& other) {
    if (other.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (AnsiUpperChar(other[i]) != AnsiUpperChar(name[i])) return false;
    return true;
  };
  for (const auto& p : FParamList)
    if (same(p->Name)) return p.get();
  return nullptr;
}

void TNRDSQLParams::Truncate(std::int32_t count) {
  // Truncate only ever shrinks the list. A negative count, or a count not below the size, leaves
  // the list as it is.
  if (count >= 0 && static_cast<std::size_t>(count) < FParamList.size()) FParamList.resize(static_cast<std::size_t>(count));
}

bool IsReservedWordToken(const TToken& token, TReservedWord word) {
  // Passing rwNone as the word accepts any reserved-word token.
  return token.TokenType == tktReservedWord && (token.ReservedWord == word || word == rwNone);
}

namespace {

bool IsSeparator(char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Scanner cuts the script into commands_ in one pass. StartToken opens a token, characters are
// appended to it in Run, and FinishToken classifies it. EndCommand closes a command at each ';'
// and at the end of the script, then checks its parentheses and quotes. line_ and col_ hold the
// 1-based position of the next character.
class Scanner {
 public:
  Scanner(const std::string& sql, const TNRDSQLParams* params, bool noParams, std::vector<TSQLCommand>& commands)
      : s_(sql), params_(params), noParams_(noParams), commands_(commands) {}

  void Run() {
    const std::size_t n = s_.size();
    std::size_t i = 0;
    std::size_t steps = 0;
    while (i < n) {
      // A cancel reaches a long script while it is still being cut into tokens.
      if (++steps % 4096 == 0) sql::CheckStatementCancelled();
      const char c = s_[i];
      // A ';' ends the command even inside parentheses. EndCommand then reports the unbalanced
      // depth.
      if (c == ';') {
        EndCommand();
        ++col_;
        ++i;
        continue;
      }
      // A "--" comment runs to the end of its line. The newline is skipped here without Count, so
      // line_ and col_ are advanced by hand.
      if (c == '-' && i + 1 < n && s_[i + 1] == '-') {
        ++line_;
        col_ = 1;
        while (i < n && s_[i] != '\n') ++i;
        if (i < n) ++i;
        continue;
      }
      // Count keeps the position right across newlines inside the comment. A comment that is never
      // closed silently consumes the rest of the script.
      if (c == '/' && i + 1 < n && s_[i + 1] == '*') {
        i += 2;
        col_ += 2;
        while (i < n && !(s_[i] == '*' && i + 1 < n && s_[i + 1] == '/')) Count(s_[i++]);
        if (i < n) {
          i += 2;
          col_ += 2;
        }
        continue;
      }
      const bool sep = IsSeparator(c);
      bool beginsNew = false;
      // A new token begins when no token is open and the character is not a blank. It also begins
      // after an open token when the character is an operator sign, a dot after anything but an
      // integer, a non-digit after a lone dot, a sign after a word, or a sign after a number whose
      // previous character is not E or e. So "1e-5" stays one token while "1-5" splits in three.
      if (!tokOpen_) {
        beginsNew = !sep;
      } else if (!sep) {
        const TTokenType k = Tok().TokenType;
        if (std::string_view("><=(),/*:?|").find(c) != std::string_view::npos) beginsNew = true;
        else if (c == '.' && k != tktInt) beginsNew = true;
        else if (k == tktDot && !IsDigit(c)) beginsNew = true;
        else if (k == tktString && (c == '+' || c == '-')) beginsNew = true;
        else if (k == tktInt && (c == '+' || c == '-') && prev_ != 'E' && prev_ != 'e') beginsNew = true;
      }
      if (tokOpen_ && (sep || beginsNew)) FinishToken();
      if (beginsNew) {
        i = StartToken(i);
        continue;
      }
      if (tokOpen_ && !sep) {
        TToken& t = Tok();
        // Inside a number, any letter other than E or e raises 30062. For example, "12x" fails at
        // the x.
        if ((t.TokenType == tktInt || t.TokenType == tktFloat) && !IsDigit(c) && c != '.' && c != 'E' && c != 'e' &&
            c != '+' && c != '-')
          throw ENRDException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                              {std::string(1, c), line_, col_});
        // ".5" begins as a dot token and becomes a number at its first digit. FinishToken then
        // makes it tktFloat.
        if (t.TokenType == tktDot && IsDigit(c)) t.TokenType = tktInt;
        t.Text.push_back(c);
      }
      Count(c);
      prev_ = c;
      ++i;
    }
    EndCommand();
  }

 private:
  // Tok is the last token of the last command. It is valid only after StartToken has made one.
  TToken& Tok() { return commands_.back().Tokens.back(); }

  // '\r' does not move the column, so a CRLF line end counts as a single line break.
  void Count(char c) {
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else if (c != '\r') {
      ++col_;
    }
  }

  // A command of many values (INSERT ... VALUES of hundreds of rows, an IN list of a million
  // values) would otherwise move its token list many times while it grows, each time into fresh
  // memory. The room is counted from the text up to the next ';' outside quoted texts: a token
  // begins at a quote, at an operator sign or a dot, and at any other character that follows a
  // separator, a sign or a dot; a number's fraction and exponent are part of it. Blanks begin
  // nothing, so a text of blanks (a padded comment) reserves nothing, and a long quoted text counts
  // once. Where signs join ("<=", "||") or a comment holds words, the count is a little high; a ';'
  // in a comment makes it short, which costs no more than the moves it saves elsewhere.
  void ReserveTokens(std::size_t from) {
    const std::size_t n = s_.size();
    std::size_t starts = 0;
    bool inWord = false, inNumber = false;
    char quote = 0, prev = ' ';
    std::size_t i = from;
    for (; i < n; prev = s_[i], ++i) {
      const char c = s_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == ';') break;
      // A number's fraction and exponent sign are part of it.
      if (inNumber && (c == '.' || ((c == '+' || c == '-') && (prev == 'e' || prev == 'E')))) continue;
      if (c == '\'' || c == '"' || c == '`' || c == '[') {
        quote = c == '[' ? ']' : c;
        ++starts;
        inWord = inNumber = false;
      } else if (IsSeparator(c)) {
        inWord = inNumber = false;
      } else if (std::string_view("(),=<>+-*/|:?.").find(c) != std::string_view::npos) {
        ++starts;
        inWord = inNumber = false;
      } else if (!inWord) {
        ++starts;
        inWord = true;
        inNumber = IsDigit(c);
      }
    }
    // Shorter commands reserve nothing. The count only sets the capacity, so a count that is too
    // high or too low changes no token.
    if (i - from >= 64) commands_.back().Tokens.reserve(starts);
  }

  // Starts a token at s_[i]; returns the index of the next character to look at.
  std::size_t StartToken(std::size_t i) {
    const std::size_t n = s_.size();
    // The first token of a command opens the command. It resets depth_ and reserves room counted
    // from this character onward.
    if (!cmdOpen_) {
      commands_.emplace_back();
      cmdOpen_ = true;
      depth_ = 0;
      ReserveTokens(i);
    }
    char c = s_[i];
    TToken& tok = commands_.back().Tokens.emplace_back();  // made in place: no move per token
    tok.Text.assign(1, c);
    tok.LineNum = line_;
    tok.ColumnNum = col_;
    tokOpen_ = true;
    // A ':' directly before a quote or '[' names a parameter by a quoted text. The token keeps the
    // ':' and becomes tktString, so FinishToken strips the colon and looks the name up.
    const bool colonQuote = c == ':' && i + 1 < n && (s_[i + 1] == '\'' || s_[i + 1] == '"' || s_[i + 1] == '[');
    if (c == '\'' || c == '"' || c == '`' || c == '[' || colonQuote) {
      const bool backQuote = c == '`';
      const bool bracketOrBack = c == '[' || c == '`' || (colonQuote && s_[i + 1] == '[');
      if (colonQuote) {
        tok.TokenType = tktString;
        ++col_;
        ++i;
        c = s_[i];
      } else {
        // '[' gives a bracketed string, '\'' and '"' give a quoted string, and '`' gives a plain
        // tktString. In all three cases the quotes are not kept in the text.
        tok.TokenType = c == '[' ? tktBracketedString : c == '`' ? tktString : tktQuotedString;
        tok.Text.clear();
      }
      const char close = c == '[' ? ']' : c;
      quoteLine_ = line_;
      quoteCol_ = col_;
      quoteOpen_ = true;
      ++col_;
      ++i;
      while (i < n) {
        char ch = s_[i];
        // In backquoted text a backslash takes the next character literally, so an escaped
        // backquote does not close the text.
        if (backQuote && ch == '\\' && i + 1 < n) {
          ++col_;
          ++i;
          ch = s_[i];
        }
        if (ch == close) {
          // A doubled closing character stands for one. For example, 'it''s' gives it's.
          if (i + 1 < n && s_[i + 1] == close) {
            tok.Text.push_back(close);
            col_ += 2;
            i += 2;
            continue;
          }
          ++col_;
          ++i;
          // If the script ends first, quoteOpen_ stays true and EndCommand raises 30061 with the
          // position of the opening quote.
          quoteOpen_ = false;
          break;
        }
        tok.Text.push_back(ch);
        Count(ch);
        ++i;
      }
      FinishToken();
      if (bracketOrBack) commands_.back().Tokens.back().ReservedWord = rwNone;
      prev_ = close;
      return i;
    }
    bool finish = false;
    // '(' and ')' update depth_ and record the position of the latest of each for EndCommand's
    // errors. '(', ')' and ',' are finished at once. A dot stays open so that digits can follow
    // it.
    switch (c) {
      case '(':
        tok.TokenType = tktLeftParenthesis;
        ++depth_;
        lParenLine_ = line_;
        lParenCol_ = col_;
        finish = true;
        break;
      case ')':
        --depth_;
        rParenLine_ = line_;
        rParenCol_ = col_;
        tok.TokenType = tktRightParenthesis;
        finish = true;
        break;
      case '.': tok.TokenType = tktDot; break;
      case ',':
        tok.TokenType = tktComma;
        finish = true;
        break;
      default: tok.TokenType = IsDigit(c) ? tktInt : tktString; break;
    }
    Count(c);
    prev_ = c;
    ++i;
    // Single-sign operators are finished here. '|', '<' and '>' first take a second character to
    // form "||", "<=", "<>" or ">=". ':' and '?' stay open so that a parameter name can follow.
    if (c == '-' || c == '+' || c == '*' || c == '/' || c == '=') {
      finish = true;
    } else if (c == '|' || c == '<' || c == '>') {
      const bool takes = i < n && ((c == '|' && s_[i] == '|') || (c == '<' && (s_[i] == '=' || s_[i] == '>')) ||
                                   (c == '>' && s_[i] == '='));
      if (takes) {
        tok.Text.push_back(s_[i]);
        Count(s_[i]);
        prev_ = s_[i];
        ++i;
      }
      finish = true;
    }
    if (finish) FinishToken();
    return i;
  }

  void FinishToken() {
    if (!tokOpen_) return;
    tokOpen_ = false;
    TToken& t = Tok();
    // An integer token containing a dot or an exponent becomes tktFloat, as in "2.5" or "1e5".
    if (t.TokenType == tktInt && t.Text.find_first_of(".eE") != std::string::npos) t.TokenType = tktFloat;
    // ':' names a parameter, which is looked up by name. Each '?' takes the next parameter in list
    // order and is renamed "Param1", "Param2" and so on, counting from 1. When there is no
    // parameter list, or no match, 30358 is raised. The value is assigned into a new variant held
    // by the token, so it outlives the borrowed list.
    if (t.TokenType == tktString && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?') && !noParams_) {
      t.TokenType = tktParameter;
      const TNRDSQLParam* p = nullptr;
      if (t.Text[0] == ':') {
        t.Text.erase(0, 1);
        if (params_ != nullptr) p = params_->GetParamByName(t.Text);
      } else if (params_ != nullptr) {
        if (positional_ < params_->Count()) p = params_->Items(positional_);
        t.ParamNo = positional_;
        ++positional_;
        t.Text = "Param" + std::to_string(positional_);
      }
      if (p == nullptr) throw ENRDException(30358, "Value for parameter '%s' not found", {t.Text});
      auto v = std::make_shared<TNRDVariant>();
      v->Assign(*p, true);
      t.ParamValue = std::move(v);
      return;
    }
    if (t.TokenType == tktString) {
      // Plain words that FindReservedWord finds become reserved-word tokens. Texts in '\'', '"' or
      // '[' quotes never reach this lookup.
      const int word = FindReservedWord(t.Text);
      if (word > 0) {
        t.TokenType = tktReservedWord;
        t.ReservedWord = static_cast<TReservedWord>(word);
      }
    }
  }

  void EndCommand() {
    // The parenthesis checks run only for a command that was open, so an empty command such as
    // ";;" raises nothing. Any open quote raises 30061 regardless.
    FinishToken();
    const bool wasOpen = cmdOpen_;
    cmdOpen_ = false;
    if (wasOpen && depth_ > 0)
      throw ENRDException(30059, "Missing symbol ')' at line %d, column %d", {lParenLine_, lParenCol_});
    if (wasOpen && depth_ < 0)
      throw ENRDException(30060, "Unexpected symbol ')' found at line %d, column %d", {rParenLine_, rParenCol_});
    prev_ = ' ';
    if (quoteOpen_) throw ENRDException(30061, "Unterminated string at line %d, column %d", {quoteLine_, quoteCol_});
  }

  const std::string& s_;
  const TNRDSQLParams* params_;
  bool noParams_;
  std::vector<TSQLCommand>& commands_;
  std::int32_t line_ = 1, col_ = 1;
  bool cmdOpen_ = false, tokOpen_ = false, quoteOpen_ = false;
  std::int32_t depth_ = 0;
  char prev_ = ' ';
  std::int32_t positional_ = 0;
  std::int32_t lParenLine_ = 0, lParenCol_ = 0, rParenLine_ = 0, rParenCol_ = 0, quoteLine_ = 0, quoteCol_ = 0;
};

// These names are indexed by TokenType in Test, so their order must follow the token type
// enumeration.
const char* const kTokenTypeNames[] = {"tktNone",      "tktString", "tktQuotedString",     "tktBracketedString",
                                       "tktInt",       "tktFloat",  "tktReservedWord",     "tktParameter",
                                       "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};

}  // namespace

// The whole script is scanned in the constructor, and the parameter list is only borrowed during
// the scan. Afterwards no command is current (-1), and each command has its first token current.
TNRDLexer::TNRDLexer(std::string_view sqlScript, const TNRDSQLParams* sqlParams, bool noParams)
    : FSQL(sqlScript), FSQLParams(sqlParams), FNoParams(noParams) {
  ScanScript();
  FSQLParams = nullptr;  // borrowed for the scan only
  FCurrentCommandNo = -1;
  for (auto& c : Commands) c.CurrentTokenNo = 0;
}

void TNRDLexer::ScanScript() { Scanner(FSQL, FSQLParams, FNoParams, Commands).Run(); }

TSQLCommand* TNRDLexer::Current() {
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &Commands[static_cast<std::size_t>(FCurrentCommandNo)];
}
const TSQLCommand* TNRDLexer::Current() const {
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &Commands[static_cast<std::size_t>(FCurrentCommandNo)];
}

bool TNRDLexer::GetNextCommand() {
  // The index stops at NumCommands, so every call past the last command keeps returning false.
  if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
  return FCurrentCommandNo < NumCommands();
}

bool TNRDLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* c = Current();
  if (c != nullptr && c->CurrentTokenNo >= 0 && c->CurrentTokenNo < c->NumTokens()) {
    token = c->Tokens[static_cast<std::size_t>(c->CurrentTokenNo)];
    return true;
  }
  // On failure only TokenType is reset; the token's other fields keep their old values.
  token.TokenType = tktNone;
  return false;
}

TTokenType TNRDLexer::NextTokenType() const {
  const TSQLCommand* c = Current();
  if (c != nullptr && c->CurrentTokenNo + 1 >= 0 && c->CurrentTokenNo + 1 < c->NumTokens())
    return c->Tokens[static_cast<std::size_t>(c->CurrentTokenNo + 1)].TokenType;
  return tktNone;
}

// ahead 0 is the current token. The pointer refers into Commands and is invalidated when
// AddCommand or AddToken grows the vectors.
const TToken* TNRDLexer::PeekToken(std::int32_t ahead) const {
  const TSQLCommand* c = Current();
  if (c == nullptr || ahead < 0 || c->CurrentTokenNo < 0) return nullptr;
  const std::int64_t at = static_cast<std::int64_t>(c->CurrentTokenNo) + ahead;
  return at < c->NumTokens() ? &c->Tokens[static_cast<std::size_t>(at)] : nullptr;
}

bool TNRDLexer::LookNextToken(TToken& token) const {
  const TSQLCommand* c = Current();
  if (c != nullptr && c->CurrentTokenNo + 1 >= 0 && c->CurrentTokenNo + 1 < c->NumTokens()) {
    token = c->Tokens[static_cast<std::size_t>(c->CurrentTokenNo + 1)];
    return true;
  }
  token.TokenType = tktNone;
  token.Text.clear();
  token.ParamValue.reset();
  token.ReservedWord = rwNone;
  return false;
}

std::string ParamValueAsName(const TToken& token) {
  const TNRDVariant* v = token.ParamValue.get();
  // A missing or NULL value gives an empty name. A wide text with a unit the code page lacks
  // raises 20343, naming that unit and the token's line.
  if (v == nullptr || v->IsNull()) return std::string();
  if (v->IsWideStringDataType()) {
    // A name lives in the code page: a character it lacks would become another name, not an error.
    const std::string code = FirstUnitOutsideAnsi(v->AsWideString());
    if (!code.empty())
      throw ENRDException(20343, "Character %s of the script has no place in the database's code page: line %d",
                          {code, token.LineNum});
  }
  return v->AsAnsiString();
}

bool TNRDLexer::GetNextToken(TToken& token) {
  // Every parser steps through its statement here, so a cancel reaches the parsing of any statement.
  sql::CheckStatementCancelled();
  const bool found = LookNextToken(token);
  // The index advances at most to NumTokens, so once past the end every later call returns false.
  if (TSQLCommand* c = Current(); c != nullptr && c->CurrentTokenNo < c->NumTokens()) ++c->CurrentTokenNo;
  return found;
}

std::int32_t TNRDLexer::GetCurrentTokenNo() const {
  const TSQLCommand* c = Current();
  return c == nullptr ? 0 : c->CurrentTokenNo;
}

bool TNRDLexer::SetCurrentTokenNo(std::int32_t tokenNo, TToken& token) {
  // The number is stored without a range check. GetCurrentToken then reports whether it names a
  // token.
  if (TSQLCommand* c = Current()) c->CurrentTokenNo = tokenNo;
  return GetCurrentToken(token);
}

bool TNRDLexer::SetCurrentTokenNo(std::int32_t tokenNo) {
  TSQLCommand* c = Current();
  if (c == nullptr) return false;
  c->CurrentTokenNo = tokenNo;
  return tokenNo < c->NumTokens();
}

bool TNRDLexer::GetNextSpecifiedToken(TToken& token, std::initializer_list<TTokenType> tokenTypes) {
  // Tokens of other types are consumed and skipped, and the first token of a listed type is
  // consumed too. At the end of the command this returns false.
  while (GetNextToken(token)) {
    for (TTokenType t : tokenTypes)
      if (token.TokenType == t) return true;
  }
  return false;
}

void TNRDLexer::AddCommand() {
  // The new, empty command becomes current, so AddToken appends to it.
  Commands.emplace_back();
  FCurrentCommandNo = NumCommands() - 1;
}

void TNRDLexer::AddToken(const TToken& token) {
  // A command is created when none is current. The appended token becomes the current one.
  if (Current() == nullptr) AddCommand();
  TSQLCommand* c = Current();
  c->Tokens.push_back(token);
  c->CurrentTokenNo = c->NumTokens() - 1;
}

// In the dump, token texts end in "\n" and detail lines end in "\r\n".
std::string TNRDLexer::Test(bool /*generate*/, bool showDetails) const {
  const std::string crlf = "\r\n";
  std::string r = "Number of commands: " + std::to_string(NumCommands());
  for (std::size_t ci = 0; ci < Commands.size(); ++ci) {
    r += "\n";
    r += "Command #" + std::to_string(ci + 1) + ":\n";
    for (const TToken& t : Commands[ci].Tokens) {
      r += t.Text + "\n";
      if (showDetails) {
        r += std::string("Type = ") + kTokenTypeNames[t.TokenType] + crlf;
        r += t.ReservedWord == rwNone ? std::string("ReservedWord = None")
                                      : "ReservedWord = " + std::string(ReservedWordText(t.ReservedWord));
        r += crlf;
        r += "Line = " + std::to_string(t.LineNum) + crlf;
        r += "Column = " + std::to_string(t.ColumnNum) + crlf;
        r += crlf;
      }
    }
  }
  return r;
}

}  // namespace nrd

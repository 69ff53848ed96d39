// The data definition statements.
#include "engine/sql/statements/NRDSQLDDL.h"

#include <cerrno>
#include <cstdlib>

#include "engine/components/NRDDataSet.h"
#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDDecUtil.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTextTypes.h"
#include "engine/foundation/NRDTypes.h"
#include "engine/sql/expressions/NRDExpressionGrammar.h"
#include "engine/sql/expressions/NRDExpressions.h"

namespace nrd::sql {

namespace {

// Message formats shared by several raise sites below; each is filled by RaiseAtToken with the
// current token's text, then its line and column, in that order.
constexpr std::string_view kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
constexpr std::string_view kParenOrComma = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr std::string_view kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
constexpr std::string_view kQuotedPassword =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";

bool IsNameType(TTokenType t) { return t == tktString || t == tktQuotedString || t == tktBracketedString; }
// Reserved words count as names here, so a column, index or type spelled like a keyword still
// reads as a name wherever this test is used.
bool IsNameOrWord(const TToken& t) { return IsNameType(t.TokenType) || t.TokenType == tktReservedWord; }

// Used to compare word texts without regard to case: the DEFAULT date and time words and the BLOB
// compression algorithm names.
std::string Upper(std::string_view s) { return AnsiUpperCase(s); }

// The separator goes only between items: {"A","B"} with ',' gives "A,B", one item gives just that
// item, and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, char separator) {
  std::string r;
  for (const std::string& s : items) {
    if (!r.empty()) r += separator;
    r += s;
  }
  return r;
}

// Runs `work` and re-raises any failure as `code` with the failure's message.
template <typename F>
void Wrapped(int code, std::string_view format, F work) {
  // Only std::exception is caught; its what() text fills the one '%s' of `format`, so a failing
  // CreateTable surfaces as 30248 "Error creating table: '<inner message>'". Anything else thrown
  // passes through unchanged.
  try {
    work();
  } catch (const std::exception& e) {
    throw ENRDException(code, format, {std::string(e.what())});
  }
}

}  // namespace

// ----- shared parsing -------------------------------------------------------------------------------------

void TNRDDDLTableManipulation::Parse() {
  // The common tail of a statement's parse: whatever the lexer still holds after the statement's
  // own part is an error (30246).
  if (!AtEnd()) {
    // Token may still hold the last token consumed; reloading it from the lexer makes the message
    // name the leftover token the lexer actually stands on.
    GetCurrentToken();
    RaiseAtToken(30246, kUnexpectedToken);
  }
}

// ParseTableName leaves the lexer past the whole reference, pseudonym and PASSWORD included, so
// the caller continues with whatever follows it.
void TNRDDDLTableManipulation::ParseTable() {
  TNRDTableNameParts parts;
  ParseTableName(parts);
  DatabaseName = parts.DatabaseFileName;
  TableName = parts.TableName;
  IntoMemory = parts.InMemory;
  Password = parts.Password;
  TableAlias = parts.Pseudonym;
}

// Advances first, so the caller stands on the keyword before the number. Only a token of type
// tktInt is taken; a missing token raises 30292 and a non-integer 30292, while a value strtoll
// cannot hold or text it does not fully consume raises 30291.
std::int64_t TNRDDDLTableManipulation::ParseIntegerLiteral() {
  if (!GetNextToken()) RaiseUnexpectedEnd(30292);
  if (Token.TokenType != tktInt) RaiseAtToken(30292, "Integer expected, but '%s' found at line %d, column %d");
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
  // would otherwise refuse a valid number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(Token.Text.c_str(), &end, 10);
  if (errno == ERANGE || end == Token.Text.c_str() || *end != '\0')
    RaiseAtToken(30291, "Integer expected, but '%s' found at line %d, column %d");
  return v;
}

// Each column is a name followed by any of DESC, ASC, NOCASE, CASE in any order; a later word
// overrides an earlier one, so "A DESC ASC" ends ascending. After the words the token must be ')'
// or ','.
void TNRDDDLTableManipulation::ParseIndexColumns(TNRDSQLIndex& index) {
  // The current token is the opening parenthesis.
  for (;;) {
    if (!GetNextToken()) RaiseUnexpectedEnd(30333);
    if (!IsNameOrWord(Token)) RaiseAtToken(30274, kFieldNameExpected);
    TNRDIndexField f;
    f.FieldName = Token.Text;
    for (;;) {
      if (!GetNextToken()) RaiseUnexpectedEnd(30333);
      if (IsWord(rwDESC)) f.desc = true;
      else if (IsWord(rwASC)) f.desc = false;
      else if (IsWord(rwNOCASE)) f.nocase = true;
      else if (IsWord(rwCASE)) f.nocase = false;
      else break;
    }
    index.IndexFields.push_back(std::move(f));
    // The modifier loop stops on the first token that is no modifier, so the separator is already
    // current here and needs no extra advance.
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) RaiseAtToken(30229, kParenOrComma);
  }
  // The result is not checked: the index may be the last item of a command that ends without its
  // closing parenthesis being followed by anything.
  GetNextToken();  // past ')'
}

// Returns false without consuming anything when the token opens no constraint, so the caller reads
// it as a column name instead. Accepts PRIMARY [KEY], UNIQUE INDEX and INDEX, each with an
// optional index name before '('; a PRIMARY constraint sets only Primary, never Unique.
bool TNRDDDLTableManipulation::ParseTableConstraint() {
  TNRDSQLIndex index;
  if (IsWord(rwPRIMARY)) {
    index.Primary = true;
    NextOrRaise(30333);
    if (IsWord(rwKEY)) NextOrRaise(30333);
  } else if (IsWord(rwUNIQUE) || IsWord(rwINDEX)) {
    if (IsWord(rwUNIQUE)) {
      index.Unique = true;
      NextOrRaise(30267);
      // A token that is no reserved word after UNIQUE raises 30267; a reserved word other than
      // INDEX raises 30268.
      if (Token.TokenType != tktReservedWord)
        RaiseAtToken(30267, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
      if (!IsWord(rwINDEX)) RaiseAtToken(30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
    }
    NextOrRaise(30269);
  } else {
    return false;
  }
  // '(' right after the keywords means an unnamed index; BuildIndexDefs later makes its name from
  // the kind and the columns.
  if (Token.TokenType != tktLeftParenthesis) {
    if (!IsNameOrWord(Token)) RaiseAtToken(30269, "index name expected, but '%s' found at line %d, column %d");
    index.IndexName = Token.Text;
    NextOrRaise(30273);
    if (Token.TokenType != tktLeftParenthesis)
      RaiseAtToken(30273, "'(' symbol expected, but '%s' found at line %d, column %d");
  }
  ParseIndexColumns(index);
  Indexes.push_back(std::move(index));
  return true;
}

void TNRDDDLTableManipulation::ParseColumnDefinitions() {
  // Precondition: the current token is '(' opening the list; ALTER ADD and MODIFY advance onto it
  // before calling.
  if (AtEnd() || Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(30226, "(");
  for (;;) {
    if (!GetNextToken()) return;
    if (!IsNameOrWord(Token)) RaiseAtToken(30227, kFieldNameExpected);
    // Each item of the list is either a table constraint (PRIMARY, UNIQUE, INDEX) or a column
    // definition.
    if (!ParseTableConstraint()) {
      TSQLFieldDef& def = SQLFieldDefs.AddCreated();
      // IF NOT EXISTS before a column name marks it so that ALTER TABLE ADD skips a column already
      // present instead of raising 30351.
      if (IsWord(rwIF)) {
        NextOrRaise(30488);
        if (!IsWord(rwNOT)) RaiseTokenExpected(30488, "NOT");
        NextOrRaise(30489);
        if (!IsWord(rwEXISTS)) RaiseTokenExpected(30489, "EXISTS");
        def.CreateIfNotExists = true;
        NextOrRaise(30227);
        if (!IsNameOrWord(Token)) RaiseAtToken(30227, kFieldNameExpected);
      }
      def.FieldName = Token.Text;
      NextOrRaise(30228);
      // A quoted string is refused as a type name; only a plain or bracketed name or a reserved
      // word is looked up.
      if (Token.TokenType != tktString && Token.TokenType != tktBracketedString && Token.TokenType != tktReservedWord)
        RaiseAtToken(30228, "Field type expected, but '%s' found at line %d, column %d");
      ParseColumnType(def);
      ParseColumnOptions(def);
    }
    // ParseColumnOptions stops on ')', ',' or the end of the command, so one of those three is
    // current here.
    if (AtEnd()) return;
    if (Token.TokenType == tktRightParenthesis) {
      // Stepping past ')' leaves the lexer on what follows the list, which CREATE TABLE then
      // requires to be nothing.
      GetNextToken();
      return;
    }
    if (Token.TokenType != tktComma) RaiseAtToken(30229, kParenOrComma);
  }
}

// The type and a Length of 0 are always marked new, so a definition (including ALTER MODIFY)
// always sets both; only a sized type reads "(n)" with n from 1 to INT32_MAX.
void TNRDDDLTableManipulation::ParseColumnType(TSQLFieldDef& def) {
  const TNRDAdvancedFieldType type = SQLTypeNameToFieldType(Token.Text);
  if (type == aftUnknown) RaiseAtToken(30232, "Unknown field type '%s' at line %d, column %d");
  def.newFieldType = true;
  def.FieldType = type;
  def.newLength = true;
  def.Length = 0;
  if (IsSizedAdvancedFieldType(type)) {
    if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
      RaiseAtToken(30233, "'(' symbol expected, but '%s' found at line %d, column %d");
    if (!GetNextToken() || Token.TokenType != tktInt)
      RaiseAtToken(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    // A number too large for strtoll comes back saturated and is refused by the range check that
    // follows, as is "(0)".
    const long long n = std::strtoll(Token.Text.c_str(), nullptr, 10);
    if (n <= 0 || n > INT32_MAX) RaiseAtToken(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    def.Length = static_cast<std::int32_t>(n);
    if (!GetNextToken() || Token.TokenType != tktRightParenthesis) RaiseAtToken(30236, kParenOrComma);
  }
  GetNextToken();
  // Autoinc options are read only when '(' follows the type directly; otherwise the column options
  // start here.
  if (IsAutoIncAdvancedFieldType(type) && !AtEnd() && Token.TokenType == tktLeftParenthesis) ParseAutoincOptions(def);
}

// The current token is '('. Commas are skipped, so options may be written with or without them;
// each value is read by ParseIntegerLiteral.
void TNRDDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
  const bool plain = def.FieldType == aftAutoInc;
  for (;;) {
    if (!GetNextToken()) RaiseUnexpectedEnd(30290);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType == tktComma) continue;
    if (IsWord(rwINCREMENT)) {
      def.newAutoincIncrement = true;
      def.AutoincIncrement = ParseIntegerLiteral();
    } else if (IsWord(rwMINVALUE)) {
      def.newAutoincMinValue = true;
      def.AutoincMinValue = ParseIntegerLiteral();
    } else if (IsWord(rwMAXVALUE)) {
      def.newAutoincMaxValue = true;
      def.AutoincMaxValue = ParseIntegerLiteral();
    } else if (IsWord(rwINITIALVALUE) || IsWord(rwSTARTVALUE)) {
      def.newAutoincLastValue = true;
      def.AutoincLastValue = ParseIntegerLiteral();
    } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
      def.newAutoincCycled = true;
      def.AutoincCycled = IsWord(rwCYCLED);
    } else if (IsWord(rwNOMINVALUE)) {
      // NOMINVALUE and NOMAXVALUE store explicit values, 0 and INT64_MAX, rather than clearing the
      // setting.
      def.newAutoincMinValue = true;
      def.AutoincMinValue = 0;
    } else if (IsWord(rwNOMAXVALUE)) {
      def.newAutoincMaxValue = true;
      def.AutoincMaxValue = INT64_MAX;
    } else {
      // Any other word must be a type name: 30293 when it is none, 30294 when the column already
      // has a specific autoinc type, and 30295 when the type has no autoinc form. For a plain
      // aftAutoInc column, a name mapping to aftLargeint turns it into aftAutoIncLargeint.
      const TNRDAdvancedFieldType t = SQLTypeNameToFieldType(Token.Text);
      if (t == aftUnknown) RaiseAtToken(30293, kUnexpectedToken);
      if (!plain) RaiseAtToken(30294, kUnexpectedToken);
      TNRDAdvancedFieldType chosen = aftUnknown;
      switch (t) {
        case aftShortint: chosen = aftAutoIncShortint; break;
        case aftSmallint: chosen = aftAutoIncSmallint; break;
        case aftInteger: chosen = aftAutoInc; break;
        case aftLargeint: chosen = aftAutoIncLargeint; break;
        case aftByte: chosen = aftAutoIncByte; break;
        case aftWord: chosen = aftAutoIncWord; break;
        case aftCardinal: chosen = aftAutoIncCardinal; break;
        default:
          if (IsAutoIncAdvancedFieldType(t)) chosen = t;
          break;
      }
      if (chosen == aftUnknown) RaiseAtToken(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
      def.FieldType = chosen;
    }
  }
  GetNextToken();  // past ')'
}

void TNRDDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  // A second DEFAULT on the same column raises 30299 instead of silently replacing the first.
  if (def.newDefaultValue)
    throw ENRDException(30299, "default value for column '%s' declared twice", {def.FieldName});
  if (!GetNextToken()) RaiseUnexpectedEnd(30297);
  // These words are matched without regard to case and in quoted form too; the canonical uppercase
  // spelling is stored, so 'now' is kept as NOW.
  static const char* const kWords[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"};
  const std::string upper = Upper(Token.Text);
  for (const char* w : kWords)
    if (upper == w && (Token.TokenType == tktQuotedString || Token.TokenType == tktReservedWord ||
                       Token.TokenType == tktString)) {
      def.newDefaultValue = true;
      def.DefaultValue.Clear(bftVarchar);
      def.DefaultValue.SetAsAnsiString(w);
      GetNextToken();
      return;
    }
  // A quoted string becomes a double-quoted literal with each inner double quote doubled: the
  // token text ab"c is stored as "ab""c".
  if (Token.TokenType == tktQuotedString) {
    // Kept as the text of a string constant; the storage reads the default from this text again.
    def.newDefaultValue = true;
    def.DefaultValue.Clear(bftWideVarchar);
    std::string quoted = "\"";
    for (char c : Token.Text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    def.DefaultValue.SetAsWideString(AnsiToWide(quoted));
    GetNextToken();
    return;
  }
  // Kept so that a failing expression is reported at the token where it began, not wherever the
  // expression parser stopped.
  const TToken start = Token;
  TNRDExpression e;
  // The expression parser consumes tokens from the lexer itself, which is why Token is
  // resynchronised with GetCurrentToken at the end.
  e.ParseForValueExpression(LLex);
  TNRDVariant* v = e.Root() != nullptr ? e.GetValue(true) : nullptr;
  if (v == nullptr) {
    Token = start;
    RaiseAtToken(30297, "Error parsing parameter '%s' at line %d, column %d");
  }
  def.newDefaultValue = true;
  def.DefaultValue.Clear(bftWideVarchar);
  const bool wideColumn = def.newFieldType && IsWideTextBaseFieldType(AdvancedToBaseFieldType(def.FieldType));
  const TNRDBaseFieldType valueType = v->DataType();
  if (wideColumn && (valueType == bftBlob || valueType == bftBytes || valueType == bftVarBytes)) {
    // The bytes of a binary value (MIMETOBIN) are the UTF-16 text of a wide column, little-endian,
    // as INSERT stores them there: the only way a script of the code page gives a wide column a
    // default with other characters, and what the table's SQL script export writes for one.
    const auto* p = static_cast<const unsigned char*>(v->pData());
    // An odd trailing byte is dropped (5 bytes give 2 characters), and a null data pointer gives
    // an empty text; bytes 0x41, 0x00 give U+0041.
    std::u16string text(static_cast<std::size_t>(p != nullptr ? v->DataSize() : 0) / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    def.DefaultValue.SetAsWideString(text);
  } else if (!v->IsNull()) {
    // The storage reads a number with a fraction back from this text with a decimal point; the
    // value's own text follows the system's separator, which may be a comma.
    const TNRDBaseFieldType t = v->DataType();
    // Written with the invariant format, 1.5 is stored as "1.5" even where the system separator
    // would write "1,5".
    if (t == bftSingle || t == bftDouble || t == bftExtended)
      def.DefaultValue.SetAsWideString(AnsiToWide(FloatToStr(v->AsDouble(), TFormatSettings::Invariant())));
    else
      def.DefaultValue.SetAsWideString(v->AsWideString());
  }
  // A NULL value leaves the default cleared as a wide text and still marked as set.
  GetCurrentToken();
}

// Reads options until ')', ',' or the end of the command; each branch leaves the lexer on the
// token after its option.
void TNRDDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  // After these the next token must be a name, a reserved word, ')' or ','.
  auto takeNext = [this] {
    if (!GetNextToken()) return;
    if (!IsNameOrWord(Token) && Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma)
      RaiseAtToken(30229, kParenOrComma);
  };
  // A MINVALUE or MAXVALUE literal: integers as 64-bit, other numbers as floats, quoted texts as texts,
  // and for a wide text column MIMETOBIN('...'), whose bytes are its UTF-16 text (as a DEFAULT's).
  const bool wideColumn = def.newFieldType && IsWideTextBaseFieldType(AdvancedToBaseFieldType(def.FieldType));
  // A '-' arrives as its own token before the number; it is allowed only before integers and
  // floats, so a '-' before a quoted text or MIMETOBIN raises 30292.
  auto literal = [this, wideColumn](TNRDVariant& v) {
    if (!GetNextToken()) RaiseUnexpectedEnd(30292);
    bool negative = false;
    if (Token.TokenType == tktString && Token.Text == "-") {
      negative = true;
      if (!GetNextToken()) RaiseUnexpectedEnd(30292);
    }
    if (Token.TokenType == tktInt) {
      v.Clear(bftSignedInt64);
      // The magnitude 9223372036854775808 overflows strtoll, so "-9223372036854775808" is set to
      // INT64_MIN directly; the same digits without the minus raise 30291.
      if (negative && IsLeastInt64Magnitude(Token.Text)) {
        v.SetAsInt64(INT64_MIN);  // its magnitude is one past the greatest
      } else {
        errno = 0;
        const long long n = std::strtoll(Token.Text.c_str(), nullptr, 10);
        if (errno == ERANGE) RaiseAtToken(30291, "Integer expected, but '%s' found at line %d, column %d");
        v.SetAsInt64(negative ? -n : n);
      }
    } else if (Token.TokenType == tktFloat) {
      v.Clear(bftDouble);
      const double d = std::strtod(Token.Text.c_str(), nullptr);
      v.SetAsDouble(negative ? -d : d);
    } else if (Token.TokenType == tktQuotedString && !negative) {
      v.Clear(bftVarchar);
      v.SetAsAnsiString(Token.Text);
    } else if (wideColumn && !negative && IsWord(rwMIMETOBIN)) {
      constexpr std::string_view kText = "Quoted text expected, but '%s' found at line %d, column %d";
      NextOrRaise(30292);
      if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30292, kText);
      NextOrRaise(30292);
      if (Token.TokenType != tktQuotedString) RaiseAtToken(30292, kText);
      std::string bytes;
      // A text that fails to decode is reported as 30292 at the quoted token, not with the
      // decoder's own message.
      try {
        bytes = TStringFormat_MIME64::Class()->ToStr(Token.Text.data(), static_cast<int>(Token.Text.size()));
      } catch (const std::exception&) {
        RaiseAtToken(30292, kText);
      }
      NextOrRaise(30292);
      if (Token.TokenType != tktRightParenthesis) RaiseAtToken(30292, kParenOrComma);
      // Decoded as a DEFAULT's MIMETOBIN bytes are: two bytes per character, low byte first, an
      // odd last byte dropped.
      std::u16string text(bytes.size() / 2, u'\0');
      for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
      v.Clear(bftWideVarchar);
      v.SetAsWideString(text);
    } else {
      RaiseAtToken(30292, "Integer expected, but '%s' found at line %d, column %d");
    }
    GetNextToken();
  };
  while (!AtEnd() && Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
    if (IsWord(rwNOT)) {
      NextOrRaise(30237);
      // After NOT, a token that is no reserved word raises 30237 and a reserved word other than
      // NULL raises 2011.
      if (Token.TokenType != tktReservedWord)
        RaiseAtToken(30237, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      if (!IsWord(rwNULL)) RaiseAtToken(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      def.newRequired = true;
      def.Required = true;
      takeNext();
    } else if (IsWord(rwNULL)) {
      def.newRequired = true;
      def.Required = false;
      takeNext();
    } else if (IsWord(rwBLOBBLOCKSIZE)) {
      // The block size must be 1 to INT32_MAX and the compression mode 0 to 255, both checked
      // before they are narrowed.
      const std::int64_t n = ParseIntegerLiteral();
      if (n <= 0 || n > INT32_MAX) RaiseAtToken(30291, "Integer expected, but '%s' found at line %d, column %d");
      def.newBlobBlockSize = true;
      def.BlobBlockSize = static_cast<std::int32_t>(n);
      takeNext();
    } else if (IsWord(rwBLOBCOMPRESSIONMODE)) {
      const std::int64_t n = ParseIntegerLiteral();
      if (n < 0 || n > 255) RaiseAtToken(30291, "Integer expected, but '%s' found at line %d, column %d");
      def.newBlobCompressionMode = true;
      def.BlobCompressionMode = static_cast<std::uint8_t>(n);
      takeNext();
    } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
      // The algorithm name is compared in uppercase; an unknown name is reported with the
      // ')'-or-',' message under 30229.
      NextOrRaise(30229);
      const std::string name = Upper(Token.Text);
      def.newBlobCompressionAlgorithm = true;
      if (name == "ZLIB") def.BlobCompressionAlgorithm = caZLIB;
      else if (name == "BZIP") def.BlobCompressionAlgorithm = caBZIP;
      else if (name == "PPM") def.BlobCompressionAlgorithm = caPPM;
      else if (name == "NONE") def.BlobCompressionAlgorithm = caNone;
      else RaiseAtToken(30229, kParenOrComma);
      takeNext();
    } else if (IsWord(rwDEFAULT)) {
      // ParseDefault advances past its value itself, so no takeNext follows it.
      ParseDefault(def);
    } else if (IsWord(rwMINVALUE)) {
      def.newMinValue = true;
      literal(def.MinValue);
    } else if (IsWord(rwNOMINVALUE)) {
      def.newMinValue = true;
      // Marked new with no value, so CopyFieldDef overwrites any existing bound: in ALTER MODIFY
      // this removes a MINVALUE the column had.
      def.MinValue.Clear(bftUnknown);
      GetNextToken();
    } else if (IsWord(rwMAXVALUE)) {
      def.newMaxValue = true;
      literal(def.MaxValue);
    } else if (IsWord(rwNOMAXVALUE)) {
      def.newMaxValue = true;
      def.MaxValue.Clear(bftUnknown);
      GetNextToken();
    } else if (IsWord(rwPRIMARY) || IsWord(rwUNIQUE)) {
      TNRDSQLIndex index;
      index.Primary = IsWord(rwPRIMARY);
      index.Unique = !index.Primary;
      index.IndexFields.push_back({def.FieldName, false, false});
      Indexes.push_back(std::move(index));
      GetNextToken();
      if (!AtEnd() && IsWord(rwKEY)) GetNextToken();
    } else {
      // Skipping still validates the token after the word, so an unknown word followed by a number
      // raises 30229.
      takeNext();  // an unknown word is skipped
    }
  }
}

// ----- execution helpers ------------------------------------------------------------------------------------

void TNRDDDLTableManipulation::PrepareTable(bool buildDefinitions, std::unique_ptr<TNRDTable>& table,
                                            std::unique_ptr<TNRDDatabase>& db) {
  // Builds unopened components; a table of another database file gets a database component of its
  // own, owned by the caller through `db`.
  TNRDDataSet* query = LQuery;
  table = std::make_unique<TNRDTable>(nullptr);
  if (!DatabaseName.empty()) {
    db = std::make_unique<TNRDDatabase>(nullptr);
    db->SetSessionName(query->SessionName());
    db->SetDatabaseFileName(DatabaseName);
    if (TNRDDatabase* own = query->Database()) db->SetDisableTempFiles(own->DisableTempFiles());
    db->SetSilentMode(true);
    db->SetPassword(Password);
    // MakeUniqueName may clash with a name in use and throw; up to 16 names are tried before the
    // last failure is raised.
    for (int attempt = 1;; ++attempt) {
      try {
        db->SetDatabaseName(MakeUniqueName("ExternalDb"));
        break;
      } catch (const Exception&) {
        if (attempt >= 16) throw;
      }
    }
    table->SetSessionName(query->SessionName());
    table->SetDatabaseName(db->DatabaseName());
  } else {
    table->SetSessionName(query->SessionName());
    table->SetDatabaseName(query->DatabaseName());
  }
  table->SetTableName(TableName);
  // The table is in memory when the statement said MEMORY or the query itself works in memory.
  if (IntoMemory || query->InMemory()) table->SetInMemory(true);
  if (buildDefinitions) {
    table->AdvFieldDefs().Clear();
    for (std::int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
      const TSQLFieldDef& d = SQLFieldDefs.GetDef(i);
      // Two definitions of the same name in one statement raise 30351 before anything is created.
      if (table->AdvFieldDefs().Find(d.FieldName) != nullptr)
        throw ENRDException(30351, "Field by name '%s' already exists", {d.FieldName});
      CopyFieldDef(d, table->AdvFieldDefs().AddFieldDef());
    }
  }
}

// Only properties the statement set are copied, so ALTER MODIFY keeps everything it does not
// mention; type and length are always set, as ParseColumnType marks both.
void TNRDDDLTableManipulation::CopyFieldDef(const TSQLFieldDef& s, TNRDAdvFieldDef& d) {
  d.FName = s.FieldName;
  if (s.newFieldType) d.FDataType = s.FieldType;
  if (s.newLength) d.FSize = s.Length;
  if (s.newRequired) d.FRequired = s.Required;
  if (s.newAutoincIncrement) d.FAutoincIncrement = s.AutoincIncrement;
  if (s.newAutoincLastValue) d.FAutoincInitialValue = s.AutoincLastValue;
  if (s.newAutoincMinValue) d.FAutoincMinValue = s.AutoincMinValue;
  if (s.newAutoincMaxValue) d.FAutoincMaxValue = s.AutoincMaxValue;
  if (s.newAutoincCycled) d.FAutoincCycled = s.AutoincCycled;
  if (s.newBlobBlockSize) d.FBLOBBlockSize = s.BlobBlockSize;
  if (s.newBlobCompressionAlgorithm) d.FBLOBCompressionAlgorithm = s.BlobCompressionAlgorithm;
  if (s.newBlobCompressionMode) d.FBLOBCompressionMode = s.BlobCompressionMode;
  if (s.newDefaultValue) d.FDefaultValue.Assign(s.DefaultValue, true);
  if (s.newMinValue) d.FMinValue.Assign(s.MinValue, true);
  if (s.newMaxValue) d.FMaxValue.Assign(s.MaxValue, true);
  // A quoted bound of a column that holds no text is a value of the column's type (a date, a time,
  // a Boolean): read as such here, a bound that is none is refused now, not at every later store.
  const TNRDBaseFieldType column = AdvancedToBaseFieldType(d.FDataType);
  // Only quoted bounds of non-text, non-BLOB columns are converted here; numeric bounds and text
  // columns keep the values as parsed.
  if (column != bftUnknown && !IsStringBaseFieldType(column) && !IsBlobBaseFieldType(column))
    for (TNRDVariant* bound : {&d.FMinValue, &d.FMaxValue})
      if (!bound->IsNull() && bound->IsStringDataType()) bound->CastForStore(column);
}

// Each index is added to both the creation definitions and the restructure definitions: CREATE
// TABLE uses the first, ALTER TABLE's RestructureTable the second.
void TNRDDDLTableManipulation::BuildIndexDefs(TNRDTable& table, bool clearFirst) {
  if (clearFirst) table.AdvIndexDefs().Clear();
  for (const TNRDSQLIndex& x : Indexes) {
    std::string name = x.IndexName;
    std::vector<std::string> fields, desc, nocase;
    for (const TNRDIndexField& f : x.IndexFields) {
      fields.push_back(f.FieldName);
      if (f.desc) desc.push_back(f.FieldName);
      if (f.nocase) nocase.push_back(f.FieldName);
    }
    // An unnamed index is named from its kind and columns: PRIMARY KEY (A, B) becomes C_PK$A$B,
    // UNIQUE (A) C_Unique$A, and INDEX (A) i$A.
    if (name.empty()) {
      name = x.Primary ? "C_PK" : x.Unique ? "C_Unique" : "i";
      for (const std::string& f : fields) name += "$" + f;
    }
    TIndexOptions options = 0;
    if (x.Unique) options |= ixUnique;
    if (x.Primary) options |= ixPrimary;
    // Column, DESC and NOCASE lists are comma-separated here; CREATE INDEX passes its lists to
    // AddIndex separated by ';'.
    table.AdvIndexDefs().Add(name, Join(fields, ','), options, false, Join(desc, ','), Join(nocase, ','));
    table.RestructureIndexDefs().Add(name, Join(fields, ','), options, false, Join(desc, ','), Join(nocase, ','));
  }
}

// ----- CREATE TABLE -----------------------------------------------------------------------------------------

void TNRDDDLCreateTable::Parse() {
  // The current token is TABLE.
  if (!GetNextToken()) throw ENRDException(30249, "Blank SQL command");
  // IF NOT EXISTS only sets the flag; ExecSQL then returns quietly when the table is already
  // there.
  if (IsWord(rwIF)) {
    NextOrRaise(30486);
    if (!IsWord(rwNOT)) RaiseTokenExpected(30486, "NOT");
    NextOrRaise(30487);
    if (!IsWord(rwEXISTS)) RaiseTokenExpected(30487, "EXISTS");
    NextOrRaise(30249);
    FCreateIfNotExists = true;
  }
  ParseTable();
  ParseColumnDefinitions();
  // Anything after the closing parenthesis of the column list raises 30246.
  if (!AtEnd()) {
    GetCurrentToken();
    RaiseAtToken(30246, kUnexpectedToken);
  }
}

void TNRDDDLCreateTable::ExecSQL(TNRDDataSet*, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> db;
  // Definitions are built, and duplicate column names refused, before the existence check.
  PrepareTable(true, table, db);
  if (table->Exists()) {
    if (FCreateIfNotExists) return;
    throw ENRDException(30247, "Cannot create table. Table '%s' already exists", {TableName});
  }
  BuildIndexDefs(*table, true);
  // Indexes are defined only after the existence check, and a failure of the creation itself is
  // reraised as 30248.
  Wrapped(30248, "Error creating table: '%s'", [&] { table->CreateTable(); });
}

// ----- DROP TABLE and TRUNCATE --------------------------------------------------------------------------------

void TNRDDDLDropTable::Parse() {
  if (!GetNextToken()) throw ENRDException(30251, "Blank SQL command");
  // IF EXISTS is accepted for its syntax; ExecSQL skips a missing table whether or not it was
  // given.
  if (IsWord(rwIF)) {
    NextOrRaise(30485);
    if (!IsWord(rwEXISTS)) RaiseTokenExpected(30485, "EXISTS");
    NextOrRaise(30251);
  }
  ParseTable();
  TNRDDDLTableManipulation::Parse();
}

void TNRDDDLDropTable::ExecSQL(TNRDDataSet*, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> db;
  PrepareTable(false, table, db);
  // Dropping a table that does not exist is never an error.
  if (!table->Exists()) return;
  Wrapped(30250, "Error dropping table: '%s'", [&] { table->DeleteTable(); });
}

void TNRDDDLTruncateTable::Parse() {
  // The current token is TRUNCATE.
  if (!GetNextToken()) throw ENRDException(30490, "Blank SQL command");
  // The word TABLE is optional: both TRUNCATE TABLE t and TRUNCATE t are read.
  if (IsWord(rwTABLE) && !GetNextToken()) throw ENRDException(30490, "Blank SQL command");
  ParseTable();
  TNRDDDLTableManipulation::Parse();
}

void TNRDDDLTruncateTable::ExecSQL(TNRDDataSet*, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> db;
  PrepareTable(false, table, db);
  // No existence check: a missing table surfaces through EmptyTable's own failure, reraised as
  // 30491.
  Wrapped(30491, "Error truncating table: '%s'", [&] { table->EmptyTable(); });
}

// ----- ALTER TABLE and RENAME -----------------------------------------------------------------------------

void TNRDDDLAlterTable::Parse() {
  // The current token is TABLE.
  if (!GetNextToken()) throw ENRDException(30261, "Blank SQL command");
  ParseTable();
  constexpr std::string_view kAction = "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
  // No action word raises 30253, a word that is no reserved word also 30253, and an unknown
  // reserved word 30252.
  if (AtEnd()) RaiseAtToken(30253, kAction);
  GetCurrentToken();
  if (Token.TokenType != tktReservedWord) RaiseAtToken(30253, kAction);
  if (IsWord(rwADD) || IsWord(rwMODIFY)) {
    AlterType = IsWord(rwADD) ? atAdd : atModify;
    // ADD and MODIFY take their columns in parentheses, as CREATE TABLE does;
    // ParseColumnDefinitions requires the '('.
    GetNextToken();
    ParseColumnDefinitions();
  } else if (IsWord(rwDROP)) {
    AlterType = atDrop;
    NextOrRaise(10408);
    // DROP COLUMN a and DROP (a, b) are read like DROP a: the word or parenthesis is stepped over
    // before the name list.
    if (IsWord(rwCOLUMN) || Token.TokenType == tktLeftParenthesis) NextOrRaise(10408);
    ParseNameList(DropColumnNamesList);
  } else if (IsWord(rwRENAME)) {
    NextOrRaise(30352);
    // RENAME TO new renames the table; RENAME [COLUMN] old TO new renames one column, kept as one
    // pair in the two lists.
    if (IsWord(rwTO)) {
      AlterType = atRenameTable;
      NextOrRaise(30352);
      NewTableName = NameText();
    } else {
      AlterType = atRenameColumn;
      if (IsWord(rwCOLUMN)) NextOrRaise(30352);
      RenameColumnOldNamesList.push_back(NameText());
      NextOrRaise(30352);
      if (!IsWord(rwTO)) RaiseTokenExpected(30352, "TO");
      NextOrRaise(30352);
      RenameColumnNewNamesList.push_back(NameText());
    }
  } else {
    RaiseAtToken(30252, kAction);
  }
}

void TNRDDDLRenameTable::Parse() {
  // The current token is the table name.
  if (AtEnd() || !GetCurrentToken()) throw ENRDException(30354, "Blank SQL command");
  ParseTable();
  if (AtEnd()) RaiseTokenExpected(30355, "TO");
  GetCurrentToken();
  if (!IsWord(rwTO)) RaiseTokenExpected(30355, "TO");
  NextOrRaise(30355);
  NewTableName = NameText();
  // Recorded as the same action as ALTER TABLE ... RENAME TO.
  AlterType = atRenameTable;
}

void TNRDDDLAlterTable::ExecSQL(TNRDDataSet*, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> db;
  try {
    PrepareTable(false, table, db);
    // Opening once loads the table's definitions into the restructure definitions.
    table->Open();
    table->Close();
    TNRDAdvFieldDefs& fields = table->RestructureFieldDefs();
    switch (AlterType) {
      case atAdd:
        for (const auto& d : SQLFieldDefs.List) {
          if (fields.Find(d->FieldName) != nullptr) {
            // A column given with IF NOT EXISTS is skipped when present; any other existing name
            // stops the whole ALTER with 30351.
            if (d->CreateIfNotExists) continue;
            throw ENRDException(30351, "Field by name '%s' already exists", {d->FieldName});
          }
          CopyFieldDef(*d, fields.AddFieldDef());
        }
        break;
      case atDrop:
        for (const std::string& name : DropColumnNamesList) fields.DeleteFieldDef(name);
        break;
      case atModify:
        for (const auto& d : SQLFieldDefs.List) {
          TNRDAdvFieldDef* existing = fields.Find(d->FieldName);
          // MODIFY edits the existing definition in place, so unmentioned properties keep their
          // values.
          if (existing == nullptr) throw ENRDException(30259, "Field '%s' not found", {d->FieldName});
          CopyFieldDef(*d, *existing);
        }
        break;
      case atRenameColumn:
        // The two lists are filled together by Parse, one pair per RENAME, so they have the same
        // length.
        for (std::size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
          table->RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
        // Renames act directly on the table and return before the restructure, so no index
        // definitions are rebuilt for them.
        return;
      case atRenameTable: table->RenameTable(NewTableName); return;
    }
    // Indexes from column constraints in ADD or MODIFY are added to the restructure; with no
    // constraints only the field definitions change.
    BuildIndexDefs(*table, true);
    std::string log;
    if (!table->RestructureTable(log)) throw ENRDException(30347, "Restructure table error: '%s'", {log});
  } catch (const std::exception& e) {
    // Every std::exception from the steps above, including the 30351, 30259 and 30347 raised here,
    // reaches the caller as 30265 carrying the inner message.
    throw ENRDException(30265, "Error altering table: '%s'", {std::string(e.what())});
  }
}

// ----- CREATE INDEX and DROP INDEX -----------------------------------------------------------------------

void TNRDDDLCreateIndex::Parse() {
  // The current token is UNIQUE or INDEX.
  if (!GetCurrentToken()) throw ENRDException(30266, "Blank SQL command");
  // Reads [UNIQUE] INDEX name ON table ( column [DESC|ASC|NOCASE|CASE] ... [, PASSWORD 'pw'] ).
  if (IsWord(rwUNIQUE)) {
    Unique = true;
    NextOrRaise(30267);
    if (Token.TokenType != tktReservedWord)
      RaiseAtToken(30267, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
  }
  if (!IsWord(rwINDEX)) RaiseAtToken(30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
  NextOrRaise(30269);
  if (!IsNameOrWord(Token)) RaiseAtToken(30269, "index name expected, but '%s' found at line %d, column %d");
  IndexName = NameText();
  NextOrRaise(30270);
  if (Token.TokenType != tktReservedWord)
    RaiseAtToken(30270, "'ON' keyword expected, but '%s' found at line %d, column %d");
  if (!IsWord(rwON)) RaiseAtToken(30271, "'ON' keyword expected, but '%s' found at line %d, column %d");
  NextOrRaise(30272);
  TNRDTableNameParts parts;
  ParseTableName(parts);
  DatabaseFileName = parts.DatabaseFileName;
  TableName = parts.TableName;
  InMemory = parts.InMemory;
  Password = parts.Password;
  TableAlias = parts.Pseudonym;
  // ParseTableName leaves the lexer on the token after the reference, which must open the column
  // list.
  if (AtEnd() || Token.TokenType != tktLeftParenthesis)
    RaiseAtToken(30273, "'(' symbol expected, but '%s' found at line %d, column %d");
  for (;;) {
    NextOrRaise(30277);
    if (!IsNameOrWord(Token)) RaiseAtToken(30274, kFieldNameExpected);
    // A PASSWORD inside the parentheses replaces one given after the table name.
    if (IsWord(rwPASSWORD)) {
      NextOrRaise(30275);
      if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter) RaiseAtToken(30275, kQuotedPassword);
      Password = NameText();
      NextOrRaise(30276);
      if (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) RaiseAtToken(30276, kParenOrComma);
    } else {
      TNRDIndexField f;
      f.FieldName = Token.Text;
      for (;;) {
        NextOrRaise(30277);
        if (Token.TokenType == tktRightParenthesis || Token.TokenType == tktComma) break;
        if (IsWord(rwDESC)) f.desc = true;
        else if (IsWord(rwASC)) f.desc = false;
        else if (IsWord(rwNOCASE)) f.nocase = true;
        else if (IsWord(rwCASE)) f.nocase = false;
        else RaiseAtToken(30276, kParenOrComma);
      }
      NRDIndexFields.push_back(std::move(f));
    }
    if (Token.TokenType == tktRightParenthesis) break;
  }
  // A list holding only a PASSWORD, as in "(PASSWORD 'x')", leaves no column and raises 30274.
  if (NRDIndexFields.empty()) RaiseAtToken(30274, kFieldNameExpected);
}

void TNRDDDLCreateIndex::ExecSQL(TNRDDataSet* query, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  std::vector<std::string> fields, desc, nocase;
  for (const TNRDIndexField& f : NRDIndexFields) {
    fields.push_back(f.FieldName);
    if (f.desc) desc.push_back(f.FieldName);
    if (f.nocase) nocase.push_back(f.FieldName);
  }
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> db;
  // OpenExternalTable gives an unopened table component; without a database file name the query's
  // own database is used and `db` stays null.
  OpenExternalTable(query, DatabaseFileName, TableName, Password, InMemory, table, db);
  table->AddIndex(IndexName, Join(fields, ';'), Unique ? ixUnique : 0, Join(desc, ';'), Join(nocase, ';'));
}

// Reads INDEX table.index or INDEX file.table.index; ParseTableName takes the first two parts as
// file.table.
void TNRDDDLDropIndex::Parse() {
  // The current token is INDEX.
  if (!GetNextToken()) RaiseUnexpectedEnd(30278);
  TNRDTableNameParts parts;
  ParseTableName(parts);
  InMemory = parts.InMemory;
  Password = parts.Password;
  // A further dot means three parts: the two read are the file and the table, and the index name
  // follows.
  if (!AtEnd() && Token.TokenType == tktDot) {
    // file.table.index
    NextOrRaise(30281);
    DatabaseFileName = parts.DatabaseFileName;
    TableName = parts.TableName;
    IndexName = NameText();
    if (GetNextToken() && IsWord(rwPASSWORD)) {
      if (!GetNextToken() || (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter))
        RaiseAtToken(30282, kQuotedPassword);
      Password = NameText();
    }
  } else {
    // Two parts shift down: for DROP INDEX t.ix, the "file" part t is the table and the "table"
    // part ix the index.
    TableName = parts.DatabaseFileName;
    IndexName = parts.TableName;
  }
  // A lone name such as DROP INDEX ix leaves no table name; 30498 then reports ix as the token
  // found.
  if (TableName.empty())
    throw ENRDException(30498, "Table name expected, but '%s' found at line %d, column %d",
                        {IndexName, Token.LineNum, Token.ColumnNum});
}

void TNRDDDLDropIndex::ExecSQL(TNRDDataSet* query, bool, bool, bool&, TNRDAO*, TNRDCursor*) {
  std::unique_ptr<TNRDTable> table;
  std::unique_ptr<TNRDDatabase> db;
  OpenExternalTable(query, DatabaseFileName, TableName, Password, InMemory, table, db);
  // The index is deleted through the table component; DeleteIndex's behaviour for an unknown index
  // name is its own.
  table->DeleteIndex(IndexName);
}

}  // namespace nrd::sql

// The SQL script export of a table.
#include "engine/components/NRDExportToSQL.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/components/NRDValues.h"
#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDDecUtil.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTextTypes.h"
#include "engine/storage/NRDEngineLayers.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "platform/NativeFile.h"
#include "platform/SaveFile.h"

namespace nrd {

namespace {

TNRDReservedWordFinder& Finder() {
  static TNRDReservedWordFinder finder;
  return finder;
}

const char* const kCRLF = "\r\n";

// UTF-16 little-endian, as INSERT stores a binary value into a wide text column.
std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::string MimeOf(const std::string& bytes) {
  return "MIMETOBIN('" + TStringFormat_MIME64::Class()->StrTo(bytes.data(), static_cast<int>(bytes.size())) + "')";
}

// A column's default or bound that no literal of the script gives back stops the export before
// anything is written: a script that failed at its CREATE TABLE would have dropped the table before it.
[[noreturn]] void RaiseUnwritable(const std::string& what, const std::string& field, const std::string& why) {
  throw ENRDException(20361, "Cannot export the %s of field '%s': %s", {what, field, why});
}

// A number as the SQL lexer reads it back as the same double: the shortest text that gives it,
// with '.' whatever the locale, and a fraction or exponent always, so that it stays a float.
std::string FloatLiteral(double v, const std::string& what, const std::string& field) {
  if (std::isnan(v) || std::isinf(v)) RaiseUnwritable(what, field, "no literal is " + FloatToShortestText(v));
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  std::string text = FloatToShortestText(v);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Dates, times and Booleans as the text the engine's conversions read in the column's type.
std::string TypedText(const TNRDVariant& v) {
  switch (v.DataType()) {
    case bftDate: return DateToISO(v.AsTDate());
    case bftTime: return TimeToISO(v.AsTTime());
    case bftDateTime: return DateTimeToISO(v.AsTDateTime());
    case bftLogical: return v.AsBoolean() ? "True" : "False";
    default: return std::string();
  }
}

bool IsTypedTextValue(TNRDBaseFieldType t) {
  return t == bftDate || t == bftTime || t == bftDateTime || t == bftLogical;
}

// A text of the script's code page, or the export stops: written there, another character would be
// a '?' in the definition that runs back.
std::string CodePageText(const std::u16string& text, const std::string& field) {
  CheckFitsCodePage(text, field);
  return WideToAnsi(text);
}

// MINVALUE and MAXVALUE. CREATE TABLE reads an integer as a 64-bit one, a number with a fraction
// as a double, a quoted text in the column's type (a text in a text column) and MIMETOBIN as a wide
// column's UTF-16 text: each bound is written in the form that gives back its own type and value.
std::string BoundLiteral(const TNRDVariant& v, const TNRDAdvFieldDef& d, const std::string& what) {
  const TNRDBaseFieldType t = v.DataType();
  const TNRDBaseFieldType column = AdvancedToBaseFieldType(d.FDataType);
  if (v.IsStringDataType()) {
    const std::u16string text = v.AsWideString();
    if (!IsAnsiRepresentable(text) && IsWideTextBaseFieldType(column))
      return MimeOf(Utf16Bytes(text));
    return SQLQuoted(CodePageText(text, d.FName));
  }
  if (IsIntegerBaseFieldType(t)) return std::to_string(v.AsInt64());
  if (IsTypedTextValue(t)) return SQLQuoted(TypedText(v));
  if (t == bftSingle || t == bftCurrency) {
    // Read as a double, a SINGLE's or a CURRENCY's bound would be another number: quoted, it is
    // read in the column's own type.
    if (column == t) return "'" + FloatLiteral(v.AsDouble(), what, d.FName) + "'";
    return FloatLiteral(v.AsDouble(), what, d.FName);
  }
  if (t == bftDouble || t == bftExtended) return FloatLiteral(v.AsDouble(), what, d.FName);
  RaiseUnwritable(what, d.FName, "no literal is a value of type " + BaseFieldTypeToSQLName(t));
}

// Whether `text` is what the DEFAULT clause makes of the bare number: an integer in its plain form,
// or a double in the form the clause keeps it in.
bool IsPlainNumber(const std::string& text) {
  if (text.empty() || text.size() > 40) return false;
  const std::size_t digits = text[0] == '-' ? 1 : 0;
  if (digits >= text.size()) return false;
  bool point = false;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] == '.' && !point) point = true;
    else if (text[i] < '0' || text[i] > '9') return false;
  }
  if (!point) {
    if (text == "-0" || (text[digits] == '0' && text.size() > digits + 1)) return false;
    errno = 0;
    char* end = nullptr;
    std::strtoll(text.c_str(), &end, 10);
    return errno == 0 || text == "-9223372036854775808";
  }
  return FloatToStr(std::strtod(text.c_str(), nullptr), TFormatSettings::Invariant()) == text;
}

// DEFAULT. The column keeps its default as a text (what CREATE TABLE made of the clause: a quoted
// text between double quotes, one of the words NOW, CURRENT_DATE and so on, or the value of an
// expression), and reads its value from that text again. The clause is written so that the default
// reads back as the same value: a quoted text for the double-quoted form and for a text column's
// text that stands for itself, the word or number as it stands, a text of a wide column that the
// code page cannot hold as its UTF-16 bytes, and any other text (a date of a date column, an
// expression's text) as the value of a parenthesised expression, which CREATE TABLE keeps as the
// very same text. A default held as a typed value (a date, a number) is written as a literal of
// its value.
std::string DefaultLiteral(const TNRDVariant& v, const TNRDAdvFieldDef& d) {
  static const char* const kWords[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"};
  const std::string what = "default";
  std::u16string text;
  if (v.IsStringDataType()) text = v.AsWideString();
  else if (IsIntegerBaseFieldType(v.DataType())) return std::to_string(v.AsInt64());
  else if (IsTypedTextValue(v.DataType())) return SQLQuoted(TypedText(v));
  else if (v.IsNumericDataType()) text = AnsiToWide(FloatToStr(v.AsDouble(), TFormatSettings::Invariant()));
  else RaiseUnwritable(what, d.FName, "no literal is a value of type " + BaseFieldTypeToSQLName(v.DataType()));
  if (!IsAnsiRepresentable(text)) {
    if (IsWideTextBaseFieldType(AdvancedToBaseFieldType(d.FDataType))) return MimeOf(Utf16Bytes(text));
    CodePageText(text, d.FName);
  }
  const std::string ansi = WideToAnsi(text);
  if (ansi.size() >= 2 && ansi.front() == '"' && ansi.back() == '"') {
    std::string inner;
    bool paired = true;
    for (std::size_t i = 1; i + 1 < ansi.size(); ++i) {
      inner += ansi[i];
      if (ansi[i] != '"') continue;
      if (i + 2 < ansi.size() && ansi[i + 1] == '"') ++i;
      else paired = false;
    }
    if (paired) return SQLQuoted(inner);
  }
  for (const char* w : kWords)
    if (ansi == w) return ansi;
  if (IsPlainNumber(ansi)) return ansi;
  // A text column's default that is its own text reads back as the same text from the quoted form.
  const bool textColumn = IsTextBaseFieldType(AdvancedToBaseFieldType(d.FDataType));
  if (textColumn && !DefaultValueExpression(v)) return SQLQuoted(ansi);
  return "(" + SQLQuoted(ansi) + ")";
}

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }
std::string FourDigits(int v) {
  std::string s = std::to_string(v);
  while (s.size() < 4) s.insert(s.begin(), '0');
  return s;
}

std::string CompressionName(TCompressionAlgorithm a) {
  switch (a) {
    case caZLIB: return "ZLIB";
    case caBZIP: return "BZIP";
    case caPPM: return "PPM";
    default: return "NONE";
  }
}

bool IsFloatColumn(TNRDAdvancedFieldType t) {
  return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency;
}

bool InList(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& s : list)
    if (AnsiUpperCase(s) == AnsiUpperCase(name)) return true;
  return false;
}

}  // namespace

void SetReservedWordFinder(TNRDReservedWordFinder finder) { Finder() = std::move(finder); }

std::string SQLQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string SQLIdentifier(const std::string& name) {
  // A reserved word left unquoted would end the script's statement where the name stands.
  if (!Finder()) MissingEngineLayer();
  const bool reserved = Finder()(name) >= 0;
  // Anything but letters (of the code page too), digits and '_' could end or split the name as the
  // lexer reads it (";" ends the statement, "(" or "," another token, a leading digit a number).
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) != 0 && u < 0x80) && c != '_' && u < 0xC0 && u != 0xA8 && u != 0xB8) plain = false;
  }
  if (reserved || !plain) return SQLQuoted(name);
  return name;
}

std::string TNRDTable::ExportToSQL() {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
  const TNRDExportToSqlOptions& o = FExportToSqlOptions;
  std::string out;
  Open();
  try {
    const std::string table = SQLIdentifier(FTableName);
    if (o.Structure) {
      if (o.AddDropTable) out += "DROP TABLE " + table + ";" + kCRLF;
      out += "CREATE TABLE " + table + " (" + kCRLF;
      for (std::int32_t i = 0; i < FAdvFieldDefs.Count(); ++i) {
        const TNRDAdvFieldDef& d = FAdvFieldDefs.GetDef(i);
        if (i > 0) out += std::string(",") + kCRLF;
        out += "  " + SQLIdentifier(d.FName);
        out += d.FDataType == aftString ? std::string(" VARCHAR") : " " + AdvancedFieldTypeToSQLName(d.FDataType);
        if (IsSizedAdvancedFieldType(d.FDataType)) out += "(" + std::to_string(d.FSize) + ")";
        if (o.BlobSettings && IsBlobAdvancedFieldType(d.FDataType)) {
          out += " BLOBBlockSize " + std::to_string(d.FBLOBBlockSize);
          out += " BLOBCompressionAlgorithm " + CompressionName(d.FBLOBCompressionAlgorithm);
          out += " BLOBCompressionMode " + std::to_string(d.FBLOBCompressionMode);
        }
        if (!d.FDefaultValue.IsNull()) out += " DEFAULT " + DefaultLiteral(d.FDefaultValue, d);
        if (d.FRequired) out += " NOT NULL";
        if (!d.FMinValue.IsNull()) out += " MINVALUE " + BoundLiteral(d.FMinValue, d, "minimum");
        if (!d.FMaxValue.IsNull()) out += " MAXVALUE " + BoundLiteral(d.FMaxValue, d, "maximum");
      }
      for (std::int32_t i = 0; i < FAdvIndexDefs.Count(); ++i) {
        const TNRDAdvIndexDef& x = FAdvIndexDefs.GetDef(i);
        out += std::string(", ") + kCRLF;
        if ((x.FOptions & ixPrimary) != 0) out += "  PRIMARY KEY";
        else if ((x.FOptions & ixUnique) != 0) out += "  UNIQUE INDEX";
        else out += "  INDEX";
        if (!x.FName.empty()) out += " " + SQLIdentifier(x.FName);
        out += " (";
        const std::vector<std::string> fields = SplitIndexFieldList(x.FFields);
        const std::vector<std::string> desc = SplitIndexFieldList(x.FDescFields);
        const std::vector<std::string> nocase = SplitIndexFieldList(x.FCaseInsFields);
        for (std::size_t k = 0; k < fields.size(); ++k) {
          if (k > 0) out += ", ";
          out += SQLIdentifier(fields[k]);
          if (InList(desc, fields[k])) out += " DESC";
          if (InList(nocase, fields[k])) out += " NOCASE";
        }
        out += ")";
      }
      out += std::string(kCRLF) + ");" + kCRLF;
    }
    if (o.Data) {
      std::string names;
      for (std::int32_t i = 0; i < FieldCount(); ++i) names += (i > 0 ? ", " : "") + SQLIdentifier(Fields(i).FieldName());
      TNRDVariant stored;
      for (First(); !Eof(); Next()) {
        out += "INSERT INTO " + table + " ";
        out += o.FieldNamesInInserts ? "(" + names + ") values (" : std::string("values (");
        for (std::int32_t i = 0; i < FieldCount(); ++i) {
          if (i > 0) out += ", ";
          TField& f = Fields(i);
          const TNRDAdvFieldDef* d = FAdvFieldDefs.Find(f.FieldName());
          const TNRDAdvancedFieldType t = d != nullptr ? d->FDataType : aftUnknown;
          if (!f.IsBlob() && !f.IsNull()) {
            // A value no literal gives back (NaN, a date past year 9999, a time of 24:00 from an
            // older file) stops the export: a script that failed at that row would have dropped
            // the table before it.
            f.GetValue(stored);
            TNRDVariant::CheckStorable(stored, stored.DataType());
          }
          if (f.IsNull()) {
            out += "NULL";
          } else if (IsWideStringAdvancedFieldType(t) && !IsAnsiRepresentable(f.AsWideString())) {
            // A wide text the script's code page cannot hold goes as its UTF-16 bytes (a '?' in the
            // place of each such character would be another value).
            out += MimeOf(Utf16Bytes(f.AsWideString()));
          } else if (IsStringAdvancedFieldType(t) || t == aftMemo) {
            out += SQLQuoted(f.AsString());
          } else if (t == aftDate || t == aftTime || t == aftDateTime || t == aftTimeStamp) {
            const TDateTime v = f.AsDateTime();
            int y = 0, mo = 0, dd = 0, h = 0, mi = 0, s = 0, ms = 0;
            if (t != aftTime) DecodeDate(v, y, mo, dd);
            if (t != aftDate) DecodeTime(v, h, mi, s, ms);
            const std::string date = FourDigits(y) + "-" + TwoDigits(mo) + "-" + TwoDigits(dd);
            std::string time = TwoDigits(h) + ":" + TwoDigits(mi) + ":" + TwoDigits(s);
            // Milliseconds are written when there are any, in the ISO form the text-to-date
            // conversions read (TODATE's formats have no place for them).
            if (ms != 0) time += "." + std::string(1, static_cast<char>('0' + ms / 100)) + TwoDigits(ms % 100);
            if (t == aftDate) out += "'" + date + "'";
            else if (t == aftTime && ms == 0) out += "ToDate('" + time + "','HH24:NN:SS')";
            else if (t == aftTime) out += "CAST('" + time + "' AS TIME)";
            else out += "'" + date + " " + time + "'";
          } else if (t == aftBoolean) {
            out += f.AsBoolean() ? "True" : "False";
          } else if (t == aftWideMemo) {
            out += MimeOf(Utf16Bytes(f.AsWideString()));
          } else if (IsBlobAdvancedFieldType(t) || IsBytesAdvancedFieldType(t)) {
            out += MimeOf(f.AsBytes());
          } else if (IsFloatColumn(t) && stored.AsDouble() == 0 && std::signbit(stored.AsDouble())) {
            // "-0" would be read as the integer 0 negated, which has no sign.
            out += "-0.0";
          } else {
            out += f.AsString();
          }
        }
        out += std::string(");") + kCRLF;
      }
      out += kCRLF;
    }
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return out;
}

void TNRDTable::ExportToSQL(TNRDStream& stream) {
  const std::string text = ExportToSQL();
  std::size_t done = 0;
  while (done < text.size()) {
    const auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - done, 1u << 20));
    const std::int32_t n = stream.Write(text.data() + done, chunk);
    if (n <= 0) throw ENRDException(10104, "Cannot write stream");
    done += static_cast<std::size_t>(n);
  }
}

namespace {

// The script is renamed over its target: a database file, this table's or one open anywhere, must
// not be that target. Told by the file itself (device and inode), whatever name, second link or
// symbolic link reaches it; every opener of a database holds a lock on its share marker.
bool IsOpenDatabaseFile(const std::string& fileName, const TNRDDatabase* ownDatabase) {
  if (ownDatabase != nullptr && !ownDatabase->DatabaseFileName().empty() &&
      SameDatabaseFile(fileName, ownDatabase->DatabaseFileName()))
    return true;
  if (EngineStarted()) {
    TNRDDatabaseDataList& list = DatabaseDataList();
    std::lock_guard<std::recursive_mutex> lock(list.Mutex());
    for (TNRDDatabaseData* d : list.Items())
      if (!IsMemoryDatabaseName(d->FDatabaseName) && !IsTemporaryDatabaseName(d->FDatabaseName) &&
          SameDatabaseFile(fileName, d->FDatabaseName))
        return true;
  }
  platform::FileSystem& fs = platform::FileSystem::Native();
  if (!fs.Exists(fileName)) return false;
  int error = 0;
  auto probe = fs.Open(fileName, platform::FileAccess::ReadOnly, platform::FileShare::DenyNone,
                       platform::FileDisposition::OpenExisting, error);
  if (!probe) return error == platform::ErrorSharingViolation;
  return probe->IsOtherOpenerPresent();
}

}  // namespace

void TNRDTable::ExportToSQL(const std::string& fileName) {
  const std::string text = ExportToSQL();
  if (IsOpenDatabaseFile(fileName, Database()))
    throw ENRDException(20331, "Cannot export to '%s': the file is an open database", {fileName});
  // Saved through the program's one door for whole files: written beside the target and renamed over the
  // file its links lead to when whole.
  platform::TSaveFile file(fileName);
  platform::TSaveResult saved = file.Open();
  if (saved.Ok()) saved = file.Write(text.data(), text.size());
  if (saved.Ok()) saved = file.Commit();
  if (!saved.Ok()) RaiseSaveFailed(saved, fileName);
}

}  // namespace nrd

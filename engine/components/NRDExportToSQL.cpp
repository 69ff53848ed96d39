// The SQL script export of a table.
#include "engine/components/NRDExportToSQL.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDDecUtil.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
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

bool IsTextColumn(TNRDAdvancedFieldType t) {
  return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid;
}

bool IsBlobColumn(TNRDAdvancedFieldType t) {
  return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}

// Default, minimum and maximum values: quoted for text columns (inner quotes doubled, so the
// script reads back as the same text), else their plain text.
std::string ConstraintValueText(const TNRDVariant& v, TNRDAdvancedFieldType t) {
  const std::string text = v.AsAnsiString();
  return IsTextColumn(t) ? SQLQuoted(text) : text;
}

// A string default is kept by the storage in its expression form, between double quotes with
// inner double quotes doubled, which is what CREATE TABLE makes of DEFAULT 'text'. Written as that
// literal it reads back as the same default; written with its double quotes inside single ones it
// would gain a pair of double quotes at every round trip.
std::string DefaultValueText(const TNRDVariant& v, TNRDAdvancedFieldType t) {
  const std::string text = v.AsAnsiString();
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string inner;
    bool paired = true;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      inner += text[i];
      if (text[i] != '"') continue;
      if (i + 2 < text.size() && text[i + 1] == '"') ++i;
      else paired = false;
    }
    if (paired) return SQLQuoted(inner);
  }
  return ConstraintValueText(v, t);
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

bool IsWideColumn(TNRDAdvancedFieldType t) { return t == aftWideChar || t == aftWideString; }

bool IsFloatColumn(TNRDAdvancedFieldType t) {
  return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency;
}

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
        if (o.BlobSettings && IsBlobColumn(d.FDataType)) {
          out += " BLOBBlockSize " + std::to_string(d.FBLOBBlockSize);
          out += " BLOBCompressionAlgorithm " + CompressionName(d.FBLOBCompressionAlgorithm);
          out += " BLOBCompressionMode " + std::to_string(d.FBLOBCompressionMode);
        }
        if (!d.FDefaultValue.IsNull()) out += " DEFAULT " + DefaultValueText(d.FDefaultValue, d.FDataType);
        if (d.FRequired) out += " NOT NULL";
        if (!d.FMinValue.IsNull()) out += " MINVALUE " + ConstraintValueText(d.FMinValue, d.FDataType);
        if (!d.FMaxValue.IsNull()) out += " MAXVALUE " + ConstraintValueText(d.FMaxValue, d.FDataType);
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
          } else if (IsWideColumn(t) && !IsAnsiRepresentable(f.AsWideString())) {
            // A wide text the script's code page cannot hold goes as its UTF-16 bytes (a '?' in the
            // place of each such character would be another value).
            out += MimeOf(Utf16Bytes(f.AsWideString()));
          } else if (IsTextColumn(t) || t == aftMemo) {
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
          } else if (IsBlobColumn(t) || IsBytesAdvancedFieldType(t)) {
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
  if (!saved.Ok()) {
    const std::string reason = saved.Errno != 0 ? std::strerror(saved.Errno) : "it is not a regular file";
    if (saved.Stage == platform::TSaveStage::Replace)
      throw ENRDException(20304, "Cannot replace database file '%s': %s", {fileName, reason});
    throw ENRDException(20308, "Cannot write '%s': %s", {fileName, reason});
  }
}

}  // namespace nrd

// Table metadata definitions, their lists and their stream form.
#include "engine/storage/records/NRDMetadata.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypesRoutines.h"
#include "engine/storage/NRDEngineLayers.h"

namespace nrd {

namespace {

// Set by SetExpressionFactory and read through GetExpressionFactory. While it is null,
// DefaultValueExpression stops at MissingEngineLayer and parses no text default.
TNRDExpressionFactory* gExpressionFactory = nullptr;

// BadRead fills the four values in this order: the stream's position, its size, the byte count
// wanted and the count actually got.
constexpr const char* kCannotRead =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";

// ----- checked little-endian items --------------------------------------------------------------
void WriteU8(TStream& s, std::uint8_t v, int code) { WriteDataToStream(&v, 1, s, code); }
// True is written as 0xFF and false as 0. ReadBool takes any non-zero byte as true, so a load
// accepts more forms than a save produces.
void WriteBool(TStream& s, bool v, int code) { WriteU8(s, v ? 0xFF : 0x00, code); }
// Written little-endian through PutLE32 whatever the host order. The unsigned cast keeps the bit
// pattern, so a negative value reads back unchanged through ReadI32.
void WriteI32(TStream& s, std::int32_t v, int code) {
  std::uint8_t b[4];
  PutLE32(b, static_cast<std::uint32_t>(v));
  WriteDataToStream(b, 4, s, code);
}
void WriteI64(TStream& s, std::int64_t v, int code) {
  std::uint8_t b[8];
  PutLE64(b, static_cast<std::uint64_t>(v));
  WriteDataToStream(b, 8, s, code);
}
// Every item is read with its own error code, which ReadDataFromStream receives. A failure can
// then be traced to the exact item of the stream form.
std::uint8_t ReadU8(TStream& s, int code) {
  std::uint8_t v = 0;
  ReadDataFromStream(&v, 1, s, code);
  return v;
}
bool ReadBool(TStream& s, int code) { return ReadU8(s, code) != 0; }
// Casting the unsigned word back gives a negative value when the high bit is set. The loaders that
// read counts or sizes therefore check the sign themselves.
std::int32_t ReadI32(TStream& s, int code) {
  std::uint8_t b[4];
  ReadDataFromStream(b, 4, s, code);
  return static_cast<std::int32_t>(GetLE32(b));
}
std::int64_t ReadI64(TStream& s, int code) {
  std::uint8_t b[8];
  ReadDataFromStream(b, 8, s, code);
  return static_cast<std::int64_t>(GetLE64(b));
}

// Raises `code` as a read that could not deliver `wanted` bytes.
[[noreturn]] void BadRead(TStream& s, int code, std::int64_t wanted, std::int64_t got) {
  // Example: ReadI32CountedShortString reading a count of 300 calls this with its count code,
  // wanted 300 and got 4.
  throw ENRDException(code, kCannotRead, {s.Position(), s.Size(), wanted, got});
}

// A name as a length byte L and L bytes.
void WriteShortName(TStream& s, const std::string& name, int lengthCode, int bytesCode) {
  // The cut name is written, not the given one, so the length byte and the bytes after it always
  // come from the same string. A name longer than the cut loads back in its cut form.
  const std::string cut = CutShortName(name);
  WriteU8(s, static_cast<std::uint8_t>(cut.size()), lengthCode);
  WriteDataToStream(cut.data(), static_cast<std::int32_t>(cut.size()), s, bytesCode);
}
// A length byte of 0 gives an empty name with a read of zero bytes.
std::string ReadShortName(TStream& s, int lengthCode, int bytesCode) {
  const std::uint8_t n = ReadU8(s, lengthCode);
  std::string name(n, '\0');
  ReadDataFromStream(name.data(), n, s, bytesCode);
  return name;
}

// A name as its whole short string (length byte included), preceded by n = L + 1 as a byte. For a
// 255-byte name n is 256, which a byte holds as 0: a 0 is read back as 256, since n is never 0.
void WriteByteCountedShortString(TStream& s, const std::string& name, int countCode, int bytesCode) {
  // Example: "ID" becomes the three bytes 2, 'I', 'D'. The count byte 3 is written first, then
  // those three bytes.
  const std::string cut = CutShortName(name);
  std::string whole(1, static_cast<char>(cut.size()));
  whole += cut;
  // The mask keeps only the low byte, so a whole string of 256 bytes writes a count of 0. The
  // reader turns that 0 back into 256.
  WriteU8(s, static_cast<std::uint8_t>(whole.size() & 0xFF), countCode);
  WriteDataToStream(whole.data(), static_cast<std::int32_t>(whole.size()), s, bytesCode);
}
// The count byte and the short string's own length byte must agree, or the read fails.
std::string ReadByteCountedShortString(TStream& s, int countCode, int bytesCode) {
  const std::uint8_t b = ReadU8(s, countCode);
  const std::int32_t n = b == 0 ? 256 : b;
  std::string whole(static_cast<std::size_t>(n), '\0');
  ReadDataFromStream(whole.data(), n, s, bytesCode);
  // Example: count 3 with an inner length of 2 passes and returns the two bytes after the length
  // byte. Count 3 with an inner length of 5 raises bytesCode with wanted 3 and got 6.
  if (static_cast<std::uint8_t>(whole[0]) != n - 1) BadRead(s, bytesCode, n, static_cast<std::uint8_t>(whole[0]) + 1);
  return whole.substr(1);
}

// The same with n as an i32.
void WriteI32CountedShortString(TStream& s, const std::string& name, int countCode, int bytesCode) {
  const std::string cut = CutShortName(name);
  std::string whole(1, static_cast<char>(cut.size()));
  whole += cut;
  WriteI32(s, static_cast<std::int32_t>(whole.size()), countCode);
  WriteDataToStream(whole.data(), static_cast<std::int32_t>(whole.size()), s, bytesCode);
}
// Unlike the byte-counted form, the count is a full i32 and is range-checked before anything is
// allocated.
std::string ReadI32CountedShortString(TStream& s, int countCode, int bytesCode) {
  const std::int32_t n = ReadI32(s, countCode);
  // Only 1 to 256 is a possible whole short string: a length byte plus 0 to 255 bytes. Anything
  // else raises countCode before a buffer of that size is allocated.
  if (n < 1 || n > 256) BadRead(s, countCode, n, 4);
  std::string whole(static_cast<std::size_t>(n), '\0');
  ReadDataFromStream(whole.data(), n, s, bytesCode);
  if (static_cast<std::uint8_t>(whole[0]) != n - 1) BadRead(s, bytesCode, n, static_cast<std::uint8_t>(whole[0]) + 1);
  return whole.substr(1);
}

// The four fixed and variable text types, narrow and wide; CLOB types are not included. FindIndex
// uses this so that a case-sensitive request rules out a case-insensitive index only for these
// types.
bool IsTextType(TNRDBaseFieldType t) {
  return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar;
}

}  // namespace

void SetExpressionFactory(TNRDExpressionFactory* factory) { gExpressionFactory = factory; }
TNRDExpressionFactory* GetExpressionFactory() { return gExpressionFactory; }

// The cut counts bytes and keeps the first kMaxShortNameLength of them. A shorter name is returned
// whole.
std::string CutShortName(std::string_view name) {
  return std::string(name.substr(0, std::min(name.size(), kMaxShortNameLength)));
}

// The byte lengths are compared first as a cheap reject. Only names of equal length are
// upper-cased and compared.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AnsiUpperCase(a) == AnsiUpperCase(b);
}

// ----- TNRDMetaObjectDef ---------------------------------------------------------------------------
void TNRDMetaObjectDef::Assign(const TNRDMetaObjectDef& source) {
  // Only the four common members are copied. Derived Assign methods call this first, then copy
  // their own members when the source has the same type.
  FName = source.FName;
  FObjectID = source.FObjectID;
  FSchemaName = source.FSchemaName;
  FSchemaID = source.FSchemaID;
}

// The stream form holds only the name and object ID. The schema name and ID are not written, so
// LoadFromStream leaves them as they were.
void TNRDMetaObjectDef::SaveToStream(TStream& stream) const {
  WriteShortName(stream, FName, 10164, 10165);
  WriteI32(stream, FObjectID, 10168);
}

void TNRDMetaObjectDef::LoadFromStream(TStream& stream) {
  FName = ReadShortName(stream, 10166, 10167);
  FObjectID = ReadI32(stream, 10169);
}

// ----- TNRDFieldDef ------------------------------------------------------------------------------
bool TNRDFieldDef::IsAutoinc() const { return IsAutoIncAdvancedFieldType(FAdvancedFieldType); }

// Must run after any change of type or size. The sizes feed RecalcFieldOffsets and the record
// buffer sizes. A BLOB keeps a 6-byte reference on disk, while its memory size comes from
// GetDataTypeSize like any other type.
void TNRDFieldDef::RecalcDataSizes() {
  FMemoryDataSize = GetDataTypeSize(FBaseFieldType, FFieldSize);
  FDiskDataSize = IsBlob() ? 6 : FMemoryDataSize;
}

// The mapping is checked before any member changes, so a rejected type leaves the definition as it
// was.
void TNRDFieldDef::SetFieldDefDataType(TNRDAdvancedFieldType advancedFieldType, std::int32_t fieldSize) {
  const TNRDBaseFieldType base = AdvancedToBaseFieldType(advancedFieldType);
  if (base == bftUnknown)
    throw ENRDException(30007, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(advancedFieldType)});
  FAdvancedFieldType = advancedFieldType;
  FBaseFieldType = base;
  FFieldSize = fieldSize;
  RecalcDataSizes();
}

// The same check runs the other way, from base to advanced type, raising 30008. Both overloads end
// by recomputing the data sizes.
void TNRDFieldDef::SetFieldDefDataType(TNRDBaseFieldType baseFieldType, std::int32_t fieldSize) {
  const TNRDAdvancedFieldType advanced = BaseToAdvancedFieldType(baseFieldType);
  if (advanced == aftUnknown)
    throw ENRDException(30008, "Unsupported data type '%s'", {BaseFieldTypeToSQLName(baseFieldType)});
  FBaseFieldType = baseFieldType;
  FAdvancedFieldType = advanced;
  FFieldSize = fieldSize;
  RecalcDataSizes();
}

// Returns an expression only for a non-empty string default that parses and evaluates, with no
// session, to a value other than its own text. A default whose text evaluates to itself is a plain
// literal and needs no evaluation at each insert. A null, non-string or empty default, a failed
// parse or a failed evaluation all give null.
std::unique_ptr<TNRDExpression> DefaultValueExpression(const TNRDVariant& defaultValue) {
  if (defaultValue.IsNull() || !defaultValue.IsStringDataType() || defaultValue.StrLen() <= 0) return nullptr;
  // Without the expression layer a default such as CURRENT_DATE would be taken as its own text.
  TNRDExpressionFactory* factory = GetExpressionFactory();
  if (factory == nullptr) MissingEngineLayer();
  std::unique_ptr<TNRDExpression> expr = factory->ParseForDefaultValueExpression(defaultValue);
  if (!expr) return nullptr;
  try {
    TNRDVariant value;
    // Evaluated once here without a session, only to compare the result with the default's text.
    expr->GetValue(nullptr, value);
    if (!value.IsNull() && value.AsWideString() == defaultValue.AsWideString()) return nullptr;
  } catch (const ENRDException&) {
    return nullptr;
  }
  return expr;
}

// Called whenever FDefaultValue changes, in Assign and LoadFromStream, so the cached expression
// always follows the current default.
void TNRDFieldDef::RebuildDefaultValueExpr() { FDefaultValueExpr = DefaultValueExpression(FDefaultValue); }

// The offsets are copied too, so a copy keeps the source's layout until its list runs
// RecalcFieldOffsets. For a source that is not a field definition, only the common part is taken.
void TNRDFieldDef::Assign(const TNRDMetaObjectDef& source) {
  TNRDMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TNRDFieldDef*>(&source);
  if (s == nullptr) return;
  FBaseFieldType = s->FBaseFieldType;
  FAdvancedFieldType = s->FAdvancedFieldType;
  FFieldSize = s->FFieldSize;
  FDiskDataSize = s->FDiskDataSize;
  FMemoryDataSize = s->FMemoryDataSize;
  FDiskOffset = s->FDiskOffset;
  FMemoryOffset = s->FMemoryOffset;
  FDefaultValue.Assign(s->FDefaultValue, true);
  // The expression is rebuilt from the copied default rather than taken from the source, since it
  // is held through a unique_ptr.
  RebuildDefaultValueExpr();
  FBLOBCompressionAlgorithm = s->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = s->FBLOBCompressionMode;
  FBLOBBlockSize = s->FBLOBBlockSize;
  FAutoincIncrement = s->FAutoincIncrement;
  FAutoincInitialValue = s->FAutoincInitialValue;
  FAutoincMinValue = s->FAutoincMinValue;
  FAutoincMaxValue = s->FAutoincMaxValue;
  FAutoincCycled = s->FAutoincCycled;
}

// The order is: common part, both type bytes, size, the BLOB block only for BLOB fields, the five
// autoincrement values always, then the default. LoadFromStream must read exactly this order.
void TNRDFieldDef::SaveToStream(TStream& stream) const {
  TNRDMetaObjectDef::SaveToStream(stream);
  WriteU8(stream, FBaseFieldType, 10170);
  WriteU8(stream, FAdvancedFieldType, 10171);
  WriteI32(stream, FFieldSize, 10172);
  if (IsBlob()) {
    WriteU8(stream, FBLOBCompressionAlgorithm, 10175);
    WriteU8(stream, FBLOBCompressionMode, 10176);
    WriteI32(stream, FBLOBBlockSize, 10177);
  }
  WriteI64(stream, FAutoincIncrement, 30412);
  WriteI64(stream, FAutoincInitialValue, 30413);
  WriteI64(stream, FAutoincMinValue, 30414);
  WriteI64(stream, FAutoincMaxValue, 30415);
  WriteBool(stream, FAutoincCycled, 30416);
  FDefaultValue.SaveToStream(stream);
}

// The BLOB block is read or skipped according to IsBlob on the type bytes just read, mirroring
// SaveToStream.
void TNRDFieldDef::LoadFromStream(TStream& stream) {
  TNRDMetaObjectDef::LoadFromStream(stream);
  const std::uint8_t base = ReadU8(stream, 10187);
  const std::uint8_t advanced = ReadU8(stream, 10188);
  // A type the engine does not know, or a size no record can hold, is a damaged stream.
  if (base >= kBaseFieldTypeCount) throw ENRDException(30050, "Unknown DataType: '%s'", {std::string("Unknown")});
  if (advanced >= kAdvancedFieldTypeCount)
    throw ENRDException(30050, "Unknown DataType: '%s'", {std::string("Unknown")});
  FBaseFieldType = static_cast<TNRDBaseFieldType>(base);
  FAdvancedFieldType = static_cast<TNRDAdvancedFieldType>(advanced);
  FFieldSize = ReadI32(stream, 10189);
  // Keeping the size within a quarter of the int32 range leaves room for the wide text form, (size
  // + 1) x 2, to fit 32 bits.
  if (FFieldSize < 0 || FFieldSize > std::numeric_limits<std::int32_t>::max() / 4)
    BadRead(stream, 10189, 4, FFieldSize);
  if (IsBlob()) {
    const std::uint8_t alg = ReadU8(stream, 10192);
    // Only algorithms up to acaPPM are accepted; any larger byte raises 10192.
    if (alg > acaPPM) BadRead(stream, 10192, 1, alg);
    FBLOBCompressionAlgorithm = static_cast<TNRDCompressionAlgorithm>(alg);
    FBLOBCompressionMode = ReadU8(stream, 10193);
    FBLOBBlockSize = ReadI32(stream, 10194);
  }
  FAutoincIncrement = ReadI64(stream, 30407);
  FAutoincInitialValue = ReadI64(stream, 30408);
  FAutoincMinValue = ReadI64(stream, 30409);
  FAutoincMaxValue = ReadI64(stream, 30410);
  FAutoincCycled = ReadBool(stream, 30411);
  // The default is cleared to the field's base type before its stream form is read into it.
  FDefaultValue.Clear(FBaseFieldType);
  FDefaultValue.LoadFromStream(stream);
  RebuildDefaultValueExpr();
  // The data sizes are not part of the stream form and are recomputed from the type and size.
  // Offsets still need the list's RecalcFieldOffsets.
  RecalcDataSizes();
}

// ----- TNRDIndexDef -------------------------------------------------------------------------------
void TNRDIndexDef::SetColumnCount(std::int32_t count) {
  if (count < 0) count = 0;
  while (ColumnCount() < count) FIndexColumns.push_back(std::make_unique<TNRDIndexColumn>());
  // After the loop this only shrinks, or does nothing when the count is already right.
  FIndexColumns.resize(static_cast<std::size_t>(count));
}

// The common part is copied even on self-assignment. The early return only skips copying the
// columns over themselves.
void TNRDIndexDef::Assign(const TNRDMetaObjectDef& source) {
  TNRDMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TNRDIndexDef*>(&source);
  if (s == nullptr || s == this) return;
  FIndexType = s->FIndexType;
  FUnique = s->FUnique;
  FPrimary = s->FPrimary;
  FRootPageNo = s->FRootPageNo;
  SetColumnCount(s->ColumnCount());
  FTemporary = s->FTemporary;
  FSessionID = s->FSessionID;
  FTableState = s->FTableState;
  FNeedRebuild = s->FNeedRebuild;
  // The column count was set just above, so each column is copied by value at the same position.
  for (std::int32_t i = 0; i < ColumnCount(); ++i) GetIndexColumn(i) = s->GetIndexColumn(i);
}

// All three lists must have the same length, else 10278 or 10279 is raised.
void TNRDIndexDef::AssignByNames(const std::vector<std::string>& fieldNames, const std::vector<std::string>& ascDescList,
                                 const std::vector<std::string>& caseSensitivityList) {
  const char* kDifferent = "Error - different list lengths. L1 = %d, L2 = %d";
  if (fieldNames.size() != ascDescList.size())
    throw ENRDException(10278, kDifferent, {fieldNames.size(), ascDescList.size()});
  if (fieldNames.size() != caseSensitivityList.size())
    throw ENRDException(10279, kDifferent, {fieldNames.size(), caseSensitivityList.size()});
  SetColumnCount(static_cast<std::int32_t>(fieldNames.size()));
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    TNRDIndexColumn& c = *FIndexColumns[i];
    c.FFieldName = fieldNames[i];
    // Only the exact text "DESC" marks a column descending; any other entry means ascending.
    // Likewise only "NO_CASE" marks it case-insensitive.
    c.FDescending = ascDescList[i] == "DESC";
    c.FCaseInsensitive = caseSensitivityList[i] == "NO_CASE";
    // Each column's indexed size is set to 20, whatever the field.
    c.FMaxIndexedSize = 20;
  }
}

// The column count comes before the root page number, and LoadFromStream reads them in the same
// order.
void TNRDIndexDef::SaveToStream(TStream& stream) const {
  TNRDMetaObjectDef::SaveToStream(stream);
  WriteU8(stream, FIndexType, 10344);
  WriteBool(stream, FUnique, 10345);
  WriteBool(stream, FPrimary, 10346);
  WriteI32(stream, ColumnCount(), 10347);
  WriteI32(stream, FRootPageNo, 10348);
  for (const auto& c : FIndexColumns) {
    WriteShortName(stream, c->FFieldName, 10354, 10355);
    WriteBool(stream, c->FDescending, 10356);
    WriteBool(stream, c->FCaseInsensitive, 10357);
    WriteI32(stream, c->FMaxIndexedSize, 20169);
  }
}

// The temporary flag, session ID and rebuild flag are not in the stream. A loaded index is
// therefore permanent, matching TNRDIndexDefs::SaveToStream, which writes only permanent ones.
void TNRDIndexDef::LoadFromStream(TStream& stream) {
  TNRDMetaObjectDef::LoadFromStream(stream);
  FIndexType = static_cast<TNRDIndexType>(ReadU8(stream, 10349));
  FUnique = ReadBool(stream, 10350);
  FPrimary = ReadBool(stream, 10351);
  const std::int32_t count = ReadI32(stream, 10352);
  // A negative count is rejected before any column is created.
  if (count < 0) BadRead(stream, 10352, 4, count);
  FRootPageNo = ReadI32(stream, 10353);
  FIndexColumns.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    auto c = std::make_unique<TNRDIndexColumn>();
    c->FFieldName = ReadShortName(stream, 10358, 10359);
    c->FDescending = ReadBool(stream, 10360);
    c->FCaseInsensitive = ReadBool(stream, 10361);
    c->FMaxIndexedSize = ReadI32(stream, 20168);
    FIndexColumns.push_back(std::move(c));
  }
  FTemporary = false;
  FSessionID = -1;
  FNeedRebuild = false;
}

// ----- constraints ---------------------------------------------------------------------------------
void TNRDConstraintDef::Assign(const TNRDMetaObjectDef& source) {
  TNRDMetaObjectDef::Assign(source);
  // The type is copied only when the source is also a constraint.
  if (const auto* s = dynamic_cast<const TNRDConstraintDef*>(&source)) FConstraintType = s->FConstraintType;
}

void TNRDConstraintDefColumn::Assign(const TNRDMetaObjectDef& source) {
  TNRDConstraintDef::Assign(source);
  const auto* s = dynamic_cast<const TNRDConstraintDefColumn*>(&source);
  if (s == nullptr) return;
  FTableSchemaName = s->FTableSchemaName;
  FTableSchemaObjectID = s->FTableSchemaObjectID;
  FTableName = s->FTableName;
  FTableObjectID = s->FTableObjectID;
  FColumnName = s->FColumnName;
  FColumnObjectID = s->FColumnObjectID;
}

// The column and table names are cut to short-name length. The schema name is stored whole in the
// common part's schema name, which the stream form does not carry.
void TNRDConstraintDefColumn::SetNames(std::string_view columnName, std::string_view tableName,
                                       std::string_view schemaName) {
  FColumnName = CutShortName(columnName);
  FTableName = CutShortName(tableName);
  FSchemaName = std::string(schemaName);
}

// The caller supplies the error codes, so each constraint kind raises its own codes. ids holds one
// code per object ID; names holds a count code and a bytes code per name.
void TNRDConstraintDefColumn::SaveColumnPart(TStream& stream, const Codes& write) const {
  TNRDMetaObjectDef::SaveToStream(stream);
  WriteI32(stream, FTableSchemaObjectID, write.ids[0]);
  WriteI32(stream, FTableObjectID, write.ids[1]);
  WriteI32(stream, FColumnObjectID, write.ids[2]);
  WriteByteCountedShortString(stream, FTableSchemaName, write.names[0][0], write.names[0][1]);
  WriteByteCountedShortString(stream, FTableName, write.names[1][0], write.names[1][1]);
  WriteByteCountedShortString(stream, FColumnName, write.names[2][0], write.names[2][1]);
}

// Reads the same order as SaveColumnPart: common part, three object IDs, then three byte-counted
// names.
void TNRDConstraintDefColumn::LoadColumnPart(TStream& stream, const Codes& read) {
  TNRDMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = ReadI32(stream, read.ids[0]);
  FTableObjectID = ReadI32(stream, read.ids[1]);
  FColumnObjectID = ReadI32(stream, read.ids[2]);
  FTableSchemaName = ReadByteCountedShortString(stream, read.names[0][0], read.names[0][1]);
  FTableName = ReadByteCountedShortString(stream, read.names[1][0], read.names[1][1]);
  FColumnName = ReadByteCountedShortString(stream, read.names[2][0], read.names[2][1]);
}

void TNRDConstraintDefNotNull::SaveToStream(TStream& stream) const {
  SaveColumnPart(stream, {{10240, 10241, 10242}, {{10243, 10244}, {10245, 10246}, {10247, 10248}}});
}
void TNRDConstraintDefNotNull::LoadFromStream(TStream& stream) {
  LoadColumnPart(stream, {{10249, 10250, 10251}, {{10252, 10253}, {10254, 10255}, {10256, 10257}}});
}

void TNRDConstraintDefCheck::Assign(const TNRDMetaObjectDef& source) {
  TNRDConstraintDefColumn::Assign(source);
  if (const auto* s = dynamic_cast<const TNRDConstraintDefCheck*>(&source)) {
    FMinValue.Assign(s->FMinValue, true);
    FMaxValue.Assign(s->FMaxValue, true);
  }
}
// The minimum and maximum values follow the column part, and LoadFromStream reads them in the same
// order.
void TNRDConstraintDefCheck::SaveToStream(TStream& stream) const {
  SaveColumnPart(stream, {{10227, 10228, 10229}, {{10221, 10222}, {10223, 10224}, {10225, 10226}}});
  FMinValue.SaveToStream(stream);
  FMaxValue.SaveToStream(stream);
}
void TNRDConstraintDefCheck::LoadFromStream(TStream& stream) {
  LoadColumnPart(stream, {{10230, 10231, 10232}, {{10233, 10234}, {10235, 10236}, {10237, 10238}}});
  FMinValue.LoadFromStream(stream);
  FMaxValue.LoadFromStream(stream);
}

// The column list is copied whole, replacing this definition's columns.
void TNRDConstraintDefUnique::Assign(const TNRDMetaObjectDef& source) {
  TNRDConstraintDef::Assign(source);
  const auto* s = dynamic_cast<const TNRDConstraintDefUnique*>(&source);
  if (s == nullptr) return;
  FTableSchemaName = s->FTableSchemaName;
  FTableSchemaObjectID = s->FTableSchemaObjectID;
  FTableName = s->FTableName;
  FTableObjectID = s->FTableObjectID;
  FIndexName = s->FIndexName;
  FIndexObjectID = s->FIndexObjectID;
  Columns = s->Columns;
}

// This form uses i32-counted names, unlike the byte-counted names of the column constraints. The
// three object IDs come first, then three names, then the column count and each column's ID and
// name.
void TNRDConstraintDefUnique::SaveToStream(TStream& stream) const {
  TNRDMetaObjectDef::SaveToStream(stream);
  WriteI32(stream, FTableSchemaObjectID, 30313);
  WriteI32(stream, FTableObjectID, 30314);
  WriteI32(stream, FIndexObjectID, 30318);
  WriteI32CountedShortString(stream, FTableSchemaName, 30315, 30316);
  WriteI32CountedShortString(stream, FTableName, 30317, 30318);
  WriteI32CountedShortString(stream, FIndexName, 30323, 30324);
  WriteI32(stream, static_cast<std::int32_t>(Columns.size()), 30319);
  for (const TNRDConstraintColumn& c : Columns) {
    WriteI32(stream, c.ColumnObjectID, 30320);
    WriteI32CountedShortString(stream, c.ColumnName, 30321, 30322);
  }
}

// A negative column count is rejected, and the old columns are dropped only after the header has
// been read.
void TNRDConstraintDefUnique::LoadFromStream(TStream& stream) {
  TNRDMetaObjectDef::LoadFromStream(stream);
  FTableSchemaObjectID = ReadI32(stream, 30303);
  FTableObjectID = ReadI32(stream, 30304);
  FIndexObjectID = ReadI32(stream, 30317);
  FTableSchemaName = ReadI32CountedShortString(stream, 30305, 30306);
  FTableName = ReadI32CountedShortString(stream, 30307, 30308);
  FIndexName = ReadI32CountedShortString(stream, 30321, 30322);
  const std::int32_t count = ReadI32(stream, 30309);
  if (count < 0) BadRead(stream, 30309, 4, count);
  Columns.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    TNRDConstraintColumn c;
    c.ColumnObjectID = ReadI32(stream, 30310);
    c.ColumnName = ReadI32CountedShortString(stream, 30311, 30312);
    Columns.push_back(std::move(c));
  }
}

// ----- lists ----------------------------------------------------------------------------------------
std::int32_t TNRDMetaObjectDefs::InternalAdd(std::unique_ptr<TNRDMetaObjectDef> def) {
  // The list takes ownership; the returned value is the new item's index.
  FDefsList.push_back(std::move(def));
  return GetCount() - 1;
}

// Any list that loads items must override this to create its own definition type.
TNRDMetaObjectDef* TNRDMetaObjectDefs::InternalAddCreated() {
  throw ENRDException(30339, "The method '%s' not overrided in class '%s'",
                      {std::string("InternalAddCreated"), std::string(ClassName())});
}

// A count followed by each item in list order.
void TNRDMetaObjectDefs::SaveToStream(TStream& stream) const {
  WriteI32(stream, GetCount(), 10158);
  for (const auto& d : FDefsList) d->SaveToStream(stream);
}

// Every item is created and added before it is loaded. If loading stops partway, the items already
// read remain in the list.
void TNRDMetaObjectDefs::LoadFromStream(TStream& stream) {
  Clear();
  // The count from the stream is kept in FLoadedItemCount after the load.
  FLoadedItemCount = ReadI32(stream, 10159);
  if (FLoadedItemCount < 0) BadRead(stream, 10159, 4, FLoadedItemCount);
  for (std::int32_t i = 0; i < FLoadedItemCount; ++i) InternalAddCreated()->LoadFromStream(stream);
}

void TNRDMetaObjectDefs::ThrowIndexOutOfBounds(std::int32_t i) {
  throw ERangeError("List index out of bounds (" + std::to_string(i) + ")");
}

// GetDef's result is discarded; only the call matters, and it is made before the list changes.
void TNRDMetaObjectDefs::SetDef(std::int32_t i, std::unique_ptr<TNRDMetaObjectDef> def) {
  GetDef(i);
  FDefsList[static_cast<std::size_t>(i)] = std::move(def);
}

void TNRDMetaObjectDefs::Delete(std::int32_t i) {
  GetDef(i);
  FDefsList.erase(FDefsList.begin() + i);
}

void TNRDMetaObjectDefs::Insert(std::int32_t i, std::unique_ptr<TNRDMetaObjectDef> def) {
  // An index equal to the count is allowed and appends to the end.
  if (i < 0 || i > GetCount()) throw ERangeError("List index out of bounds (" + std::to_string(i) + ")");
  FDefsList.insert(FDefsList.begin() + i, std::move(def));
}

// Both indexes must name existing items. Example: for A, B, C, Move(0, 2) erases A, giving B, C,
// then inserts it at 2, giving B, C, A.
void TNRDMetaObjectDefs::Move(std::int32_t curIndex, std::int32_t newIndex) {
  GetDef(curIndex);
  GetDef(newIndex);
  if (curIndex == newIndex) return;
  auto item = std::move(FDefsList[static_cast<std::size_t>(curIndex)]);
  FDefsList.erase(FDefsList.begin() + curIndex);
  FDefsList.insert(FDefsList.begin() + newIndex, std::move(item));
}

void TNRDMetaObjectDefs::Clear() {
  // From the last: each removal from the front moved every definition after it (a result of
  // 100,000 columns took seconds to close).
  while (GetCount() > 0) Delete(GetCount() - 1);
}

// The sought name is upper-cased once, each item's name on each comparison. The first match's
// index is returned, or -1 when there is none.
std::int32_t TNRDMetaObjectDefs::GetDefNumberByName(std::string_view name) const {
  const std::string upper = AnsiUpperCase(name);
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (AnsiUpperCase(FDefsList[static_cast<std::size_t>(i)]->FName) == upper) return i;
  return -1;
}

TNRDMetaObjectDef* TNRDMetaObjectDefs::GetDefByName(std::string_view name) const {
  const std::int32_t i = GetDefNumberByName(name);
  return i < 0 ? nullptr : FDefsList[static_cast<std::size_t>(i)].get();
}

// A linear scan returning the first item with that ID, or -1.
std::int32_t TNRDMetaObjectDefs::GetDefNumberByObjectId(std::int32_t id) const {
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (FDefsList[static_cast<std::size_t>(i)]->FObjectID == id) return i;
  return -1;
}

TNRDMetaObjectDef* TNRDMetaObjectDefs::GetDefByObjectId(std::int32_t id) const {
  const std::int32_t i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : FDefsList[static_cast<std::size_t>(i)].get();
}

// Assigning a list to itself does nothing.
void TNRDMetaObjectDefs::AssignByCreation(const TNRDMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  // The names so far are looked up in a set: a search of the list for every definition made a
  // table of 10,000 columns (a long select list's result) cost seconds.
  std::unordered_set<std::string> names;
  names.reserve(source.FDefsList.size());
  for (const auto& d : source.FDefsList) {
    // A repeated name, compared upper-cased, raises 10424. The definitions before it have already
    // been added by then.
    if (!names.insert(AnsiUpperCase(d->FName)).second) throw ENRDException(10424, "Duplicate field name %s", {d->FName});
    InternalAddCreated()->Assign(*d);
  }
}

// Fields.
TNRDMetaObjectDef* TNRDFieldDefs::InternalAddCreated() {
  FDefsList.push_back(std::make_unique<TNRDFieldDef>());
  return FDefsList.back().get();
}

// Both counters start after the null bitmap, and each field follows the previous one with no gap.
// Example, with the sizes in the record layout above: int32, BLOB, int16 and a 1-byte bitmap give
// memory offsets 1, 5, 15 and disk offsets 1, 5, 11.
void TNRDFieldDefs::RecalcFieldOffsets() {
  // The counters are 64-bit so a sum past the int32 range is caught before the cast.
  std::int64_t memory = NullBitmapSize();
  std::int64_t disk = memory;
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    TNRDFieldDef* f = GetFieldDef(i);
    f->FMemoryOffset = static_cast<std::int32_t>(memory);
    f->FDiskOffset = static_cast<std::int32_t>(disk);
    memory += f->FMemoryDataSize;
    disk += f->FDiskDataSize;
    // A record must stay addressable with 32-bit offsets.
    if (memory > std::numeric_limits<std::int32_t>::max())
      throw ENRDException(20056, "Buffer size exceeded");
  }
}

// The null bitmap plus every field's memory size; the sum is 64-bit, and 20056 is raised past the
// int32 range.
std::int32_t TNRDFieldDefs::GetMemoryRecordBufferSize() const {
  std::int64_t size = NullBitmapSize();
  for (std::int32_t i = 0; i < GetCount(); ++i) size += GetFieldDef(i)->FMemoryDataSize;
  if (size > std::numeric_limits<std::int32_t>::max()) throw ENRDException(20056, "Buffer size exceeded");
  return static_cast<std::int32_t>(size);
}

// The same sum with disk sizes, where each BLOB counts as 6.
std::int32_t TNRDFieldDefs::GetDiskRecordBufferSize() const {
  std::int64_t size = NullBitmapSize();
  for (std::int32_t i = 0; i < GetCount(); ++i) size += GetFieldDef(i)->FDiskDataSize;
  if (size > std::numeric_limits<std::int32_t>::max()) throw ENRDException(20056, "Buffer size exceeded");
  return static_cast<std::int32_t>(size);
}

// Indexes.
TNRDMetaObjectDef* TNRDIndexDefs::InternalAddCreated() {
  FDefsList.push_back(std::make_unique<TNRDIndexDef>());
  return FDefsList.back().get();
}

// Two passes, so the count of permanent indexes is written before them. Temporary indexes never
// reach the stream.
void TNRDIndexDefs::SaveToStream(TStream& stream) const {
  std::int32_t permanent = 0;
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->FTemporary) ++permanent;
  WriteI32(stream, permanent, 10343);
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->FTemporary) GetIndexDef(i)->SaveToStream(stream);
}

// Indexes carry no per-item tag, so the common list load and InternalAddCreated are enough.
void TNRDIndexDefs::LoadFromStream(TStream& stream) { TNRDMetaObjectDefs::LoadFromStream(stream); }

// Returns the object ID of the first index that serves the request, or -1. Temporary indexes of
// other sessions are skipped. An index serves when its leading columns match the requested ones,
// so a longer index can serve a shorter request. A direction other than "ASC" or "DESC", or a case
// entry other than "CASE" or "NO_CASE", accepts either kind of column.
std::int32_t TNRDIndexDefs::FindIndex(const std::vector<std::string>* fieldNames,
                                      const std::vector<std::string>* ascDescList,
                                      const std::vector<std::string>* caseSensitivityList, std::int32_t sessionID,
                                      const TNRDFieldDefs& fieldDefs) const {
  if (fieldNames == nullptr) throw ENRDException(10389, "Nil pointer occured");
  if (ascDescList == nullptr) throw ENRDException(10390, "Nil pointer occured");
  if (caseSensitivityList == nullptr) throw ENRDException(10391, "Nil pointer occured");
  const char* kDifferent = "Error - different list lengths. L1 = %d, L2 = %d";
  if (fieldNames->size() != ascDescList->size())
    throw ENRDException(10276, kDifferent, {fieldNames->size(), ascDescList->size()});
  if (fieldNames->size() != caseSensitivityList->size())
    throw ENRDException(10277, kDifferent, {fieldNames->size(), caseSensitivityList->size()});
  const std::int32_t wanted = static_cast<std::int32_t>(fieldNames->size());
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    const TNRDIndexDef* def = GetIndexDef(i);
    // An index with fewer columns than requested cannot serve.
    if (def->ColumnCount() < wanted) continue;
    if (def->FTemporary && def->FSessionID != sessionID) continue;
    bool serves = true;
    for (std::int32_t j = 0; j < wanted && serves; ++j) {
      const TNRDIndexColumn& col = def->GetIndexColumn(j);
      const std::string& name = (*fieldNames)[static_cast<std::size_t>(j)];
      if (!SameName(col.FFieldName, name)) {
        serves = false;
        break;
      }
      const std::string& dir = (*ascDescList)[static_cast<std::size_t>(j)];
      // No break is needed here: the loop condition tests serves and ends the column walk.
      if ((dir == "ASC" && col.FDescending) || (dir == "DESC" && !col.FDescending)) serves = false;
      const std::string& cs = (*caseSensitivityList)[static_cast<std::size_t>(j)];
      // A case-sensitive request looks the field up, and raises 30027 if there is none. It rules
      // out a case-insensitive index only for text fields; for other types case does not matter.
      if (cs == "CASE") {
        const TNRDFieldDef* field = fieldDefs.GetFieldDefByName(name);
        if (field == nullptr) throw ENRDException(30027, "Field '%s' not found", {name});
        if (IsTextType(field->FBaseFieldType) && col.FCaseInsensitive) serves = false;
      } else if (cs == "NO_CASE" && !col.FCaseInsensitive) {
        serves = false;
      }
    }
    // Example: NAME ascending, NO_CASE is served by an index (NAME asc, case-insensitive; ID)
    // through its first column.
    if (serves) return def->FObjectID;
  }
  return -1;
}

// Constraints.
std::unique_ptr<TNRDConstraintDef> TNRDConstraintDefs::CreateByType(std::uint8_t type) {
  switch (type) {
    case ctPK: return std::make_unique<TNRDConstraintDefPrimary>();
    case ctUnique: return std::make_unique<TNRDConstraintDefUnique>();
    case ctNotNull: return std::make_unique<TNRDConstraintDefNotNull>();
    case ctCheck: return std::make_unique<TNRDConstraintDefCheck>();
    default: throw ENRDException(30316, "Unknown Constraint Type: '%d'", {static_cast<int>(type)});
  }
}

// Each item is preceded by its type byte, which LoadFromStream uses to create the right class.
void TNRDConstraintDefs::SaveToStream(TStream& stream) const {
  WriteI32(stream, GetCount(), 10158);
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    const TNRDConstraintDef* d = GetConstraintDef(i);
    WriteU8(stream, d->FConstraintType, 10219);
    d->SaveToStream(stream);
  }
}

void TNRDConstraintDefs::LoadFromStream(TStream& stream) {
  Clear();
  FLoadedItemCount = ReadI32(stream, 10159);
  if (FLoadedItemCount < 0) BadRead(stream, 10159, 4, FLoadedItemCount);
  for (std::int32_t i = 0; i < FLoadedItemCount; ++i) {
    const std::uint8_t type = ReadU8(stream, 10220);
    std::unique_ptr<TNRDConstraintDef> d = CreateByType(type);
    // The raw pointer is kept because ownership moves to the list before the item is loaded.
    TNRDConstraintDef* raw = d.get();
    InternalAdd(std::move(d));
    raw->LoadFromStream(stream);
  }
}

void TNRDConstraintDefs::Assign(const TNRDConstraintDefs& source) {
  if (&source == this) return;
  Clear();
  for (std::int32_t i = 0; i < source.GetCount(); ++i) {
    const TNRDConstraintDef* s = source.GetConstraintDef(i);
    // Foreign keys and types after ctCheck are rejected before CreateByType is reached.
    if (s->FConstraintType == ctFK || s->FConstraintType > ctCheck)
      throw ENRDException(30035, "Not implemented yet");
    std::unique_ptr<TNRDConstraintDef> d = CreateByType(s->FConstraintType);
    d->Assign(*s);
    InternalAdd(std::move(d));
  }
}

// The list owns the new item. The returned pointer is valid while the item stays in the list.
TNRDConstraintDefNotNull* TNRDConstraintDefs::AddNotNull() {
  auto* d = new TNRDConstraintDefNotNull();
  InternalAdd(std::unique_ptr<TNRDMetaObjectDef>(d));
  return d;
}
TNRDConstraintDefCheck* TNRDConstraintDefs::AddCheck() {
  auto* d = new TNRDConstraintDefCheck();
  InternalAdd(std::unique_ptr<TNRDMetaObjectDef>(d));
  return d;
}
TNRDConstraintDefPrimary* TNRDConstraintDefs::AddPK() {
  auto* d = new TNRDConstraintDefPrimary();
  InternalAdd(std::unique_ptr<TNRDMetaObjectDef>(d));
  return d;
}
TNRDConstraintDefUnique* TNRDConstraintDefs::AddUnique() {
  auto* d = new TNRDConstraintDefUnique();
  InternalAdd(std::unique_ptr<TNRDMetaObjectDef>(d));
  return d;
}

// A definition's text with a character the code page lacks would reach an 8-bit column as '?'
// (the default at every insert that leaves the column out, the bound in every comparison).
void CheckDefinitionTextsFitCodePage(const TNRDFieldDefs& fieldDefs, const TNRDConstraintDefs& constraintDefs) {
  // Only the 8-bit text types count here; a missing field counts as not 8-bit.
  const auto eightBit = [](const TNRDFieldDef* f) {
    return f != nullptr && (f->FBaseFieldType == bftChar || f->FBaseFieldType == bftVarchar || f->FBaseFieldType == bftClob);
  };
  // Only non-null wide-string values are checked against the code page.
  const auto check = [](const TNRDVariant& v, const std::string& field) {
    if (!v.IsNull() && v.IsWideStringDataType()) CheckFitsCodePage(v.AsWideString(), field);
  };
  for (std::int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = fieldDefs.GetFieldDef(i);
    if (eightBit(f)) check(f->FDefaultValue, f->FName);
  }
  // Only check constraints are examined. Their column is found by name, and a column that is
  // missing or not 8-bit is skipped.
  for (std::int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TNRDConstraintDef* c = constraintDefs.GetConstraintDef(i);
    if (c->FConstraintType != ctCheck) continue;
    const auto* ck = static_cast<const TNRDConstraintDefCheck*>(c);
    const TNRDFieldDef* f = fieldDefs.GetFieldDefByName(ck->FColumnName);
    if (!eightBit(f)) continue;
    check(ck->FMinValue, f->FName);
    check(ck->FMaxValue, f->FName);
  }
}

}  // namespace nrd

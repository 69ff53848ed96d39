// A column read from the current record's buffer; see RecordColumn.h.
#include "sources/readers/RecordColumn.h"

#include "engine/components/NRDDB.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypesRoutines.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDTableCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>

TRecordColumn::TRecordColumn(nrd::TNRDDataSet& ds, nrd::TField& field) : ds_(ds), field_(field) {
  const nrd::TNRDCursor* c = ds.Cursor();
  if (c == nullptr || field.Calculated() || field.IsBlob() || field.FieldNo() < 1) return;
  // The field's place as the data set reads it: its visible column, then the table column behind it.
  const nrd::TNRDFieldDefs& visible = c->VisibleFieldDefs();
  const std::int32_t n = field.FieldNo() - 1;
  if (n >= visible.GetCount()) return;
  const std::int32_t t = visible.GetFieldDef(n)->FFieldNoReference;
  if (t < 0 || t >= c->FieldDefs().GetCount()) return;
  const nrd::TNRDFieldDef& d = *c->FieldDefs().GetFieldDef(t);
  switch (d.FBaseFieldType) {
    case nrd::bftChar: case nrd::bftVarchar: kind_ = Kind::Narrow; break;
    case nrd::bftWideChar: case nrd::bftWideVarchar: kind_ = Kind::Wide; break;
    case nrd::bftSignedInt8: case nrd::bftSignedInt16: case nrd::bftSignedInt32: case nrd::bftSignedInt64:
    case nrd::bftUnsignedInt8: case nrd::bftUnsignedInt16: case nrd::bftUnsignedInt32:
      kind_ = Kind::Integer;
      break;
    case nrd::bftLogical: kind_ = Kind::Logical; break;
    default: return;
  }
  type_ = d.FBaseFieldType;
  tableFieldNo_ = t;
  offset_ = d.FMemoryOffset;
  size_ = d.FMemoryDataSize;
  declared_ = d.FFieldSize;
}

namespace {

// A text that no zero ends within its column's characters: a changed byte where it ended, read as it
// lies it would be a longer text than the column holds (an id with one more character, which points
// nowhere). Damage.
[[noreturn]] void TextOverrun(const std::string& column, std::int32_t declared) {
  throw nrd::ENRDException(20296, "the value of column %s is longer than its %d characters (a damaged record)",
                           {column, declared});
}

// Whether a text's bytes (`size` of them) hold more characters than the column declares.
bool Overruns(const std::uint8_t* at, std::int32_t size, std::int32_t declared, bool wide) {
  const std::int32_t unit = wide ? 2 : 1;
  const std::int32_t chars = declared + 1;
  if (chars * unit > size) return false;  // a layout of another size: the field's own reading holds
  return nrd::TextOverrunsColumn(wide ? nrd::bftWideVarchar : nrd::bftVarchar, declared, at);
}

}  // namespace

bool TRecordColumn::Look(const std::uint8_t*& at) const {
  if (kind_ == Kind::Field || ds_.State() != nrd::dsBrowse) return false;
  const void* record = ds_.ActiveRecordBuffer();
  if (record == nullptr) return false;
  at = nrd::IsFieldNull(record, tableFieldNo_) ? nullptr : static_cast<const std::uint8_t*>(record) + offset_;
  if (at != nullptr && (kind_ == Kind::Narrow || kind_ == Kind::Wide) && Overruns(at, size_, declared_, kind_ == Kind::Wide))
    TextOverrun(field_.FieldName(), declared_);
  return true;
}

QString WideFromAnsi(std::string_view bytes) {
  if (bytes.empty()) return QString();
  QString r(qsizetype(bytes.size()), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(r.data());
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = nrd::AnsiCharToWide(static_cast<std::uint8_t>(bytes[i]));
  return r;
}

namespace {
// An engine value over bytes it does not own: the engine's own conversions, with no copy.
struct Viewed {
  nrd::TNRDVariant v;
  Viewed(const std::uint8_t* at, std::int32_t size, nrd::TNRDBaseFieldType type) { v.SetData(at, size, type, false); }
};
}  // namespace

bool TRecordColumn::IsNull() const {
  const std::uint8_t* at = nullptr;
  if (!Look(at)) return field_.IsNull();
  return at == nullptr;
}

std::string TRecordColumn::AsString() const {
  const std::uint8_t* at = nullptr;
  if (kind_ != Kind::Narrow && kind_ != Kind::Wide) return field_.AsString();
  if (!Look(at)) return field_.AsString();
  if (at == nullptr) return std::string();
  if (type_ == nrd::bftVarchar) {
    // As the engine reads a variable text of its own type: up to the first NUL byte or the column's end.
    const void* end = std::memchr(at, 0, std::size_t(size_));
    return std::string(reinterpret_cast<const char*>(at),
                       end == nullptr ? std::size_t(size_) : std::size_t(static_cast<const std::uint8_t*>(end) - at));
  }
  return Viewed(at, size_, type_).v.AsAnsiString();
}

std::u16string TRecordColumn::AsWideString() const {
  const std::uint8_t* at = nullptr;
  if (kind_ != Kind::Narrow && kind_ != Kind::Wide) return field_.AsWideString();
  if (!Look(at)) return field_.AsWideString();
  if (at == nullptr) return std::u16string();
  return Viewed(at, size_, type_).v.AsWideString();
}

QString TRecordColumn::AsQString() const {
  // A wide column's characters go straight into the text: no engine value, no second copy.
  const std::uint8_t* at = nullptr;
  if (kind_ != Kind::Wide || !Look(at)) return QString::fromStdU16String(AsWideString());
  if (at == nullptr) return QString();
  // As the engine reads a wide text: up to the first NUL character or the end of the column.
  qsizetype n = 0;
  while (2 * n + 1 < size_ && (at[2 * n] | at[2 * n + 1]) != 0) ++n;
  QString r(n, Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(r.data());
  for (qsizetype i = 0; i < n; ++i) out[i] = char16_t(at[2 * i] | at[2 * i + 1] << 8);
  return r;
}

std::int32_t TRecordColumn::AsInteger() const {
  const std::uint8_t* at = nullptr;
  if (kind_ != Kind::Integer || !Look(at)) return field_.AsInteger();
  if (at == nullptr) return 0;
  // The stored integer as it is: widening it through an engine value would allocate a converted copy.
  const std::int64_t v = nrd::GetStoredInt(at, type_);
  // Out of range: the field raises its own error.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return field_.AsInteger();
  return static_cast<std::int32_t>(v);
}

bool TRecordColumn::AsBoolean() const {
  const std::uint8_t* at = nullptr;
  if (kind_ != Kind::Logical || !Look(at)) return field_.AsBoolean();
  if (at == nullptr) return false;
  return Viewed(at, size_, type_).v.AsBoolean();
}

TStoredColumn::TStoredColumn(const nrd::TNRDFieldDefs& defs, std::int32_t field) {
  if (field < 0 || field >= defs.GetCount()) return;
  const nrd::TNRDFieldDef& d = *defs.GetFieldDef(field);
  switch (d.FBaseFieldType) {
    case nrd::bftChar: case nrd::bftVarchar: kind_ = Kind::Narrow; break;
    case nrd::bftWideChar: case nrd::bftWideVarchar: kind_ = Kind::Wide; break;
    // Integers that always fit the 32-bit result: no range error to give.
    case nrd::bftSignedInt8: case nrd::bftSignedInt16: case nrd::bftSignedInt32:
    case nrd::bftUnsignedInt8: case nrd::bftUnsignedInt16:
      kind_ = Kind::Integer;
      break;
    case nrd::bftLogical: kind_ = Kind::Logical; break;
    default: return;
  }
  if (d.FDiskDataSize < 0 || d.FMemoryDataSize < 0) {
    kind_ = Kind::None;
    return;
  }
  type_ = d.FBaseFieldType;
  field_ = field;
  offset_ = d.FDiskOffset;
  diskSize_ = d.FDiskDataSize;
  memorySize_ = d.FMemoryDataSize;
  declared_ = d.FFieldSize;
  name_ = d.FName;
  // An integer narrower on disk than its type would be read past its bytes.
  if (kind_ == Kind::Integer && diskSize_ < memorySize_) kind_ = Kind::None;
}

const std::uint8_t* TStoredColumn::Memory(const std::uint8_t* record) const {
  const std::uint8_t* at = record + offset_;
  if (Text() && Overruns(at, std::min(diskSize_, memorySize_), declared_, Wide())) TextOverrun(name_, declared_);
  if (memorySize_ <= diskSize_) return at;
  scratch_.assign(at, at + diskSize_);
  scratch_.resize(std::size_t(memorySize_), 0);
  return scratch_.data();
}

bool TStoredColumn::IsNull(const std::uint8_t* record) const { return nrd::IsFieldNull(record, field_); }

std::string_view TStoredColumn::View(const std::uint8_t* record) const {
  if (IsNull(record)) return {};
  const auto* at = reinterpret_cast<const char*>(record + offset_);
  // Up to the first NUL byte or the value's end (the memory form's zeros end it there too).
  const std::size_t size = std::size_t(std::min(diskSize_, memorySize_));
  const void* end = std::memchr(at, 0, size);
  if (end == nullptr && Overruns(record + offset_, std::int32_t(size), declared_, false)) TextOverrun(name_, declared_);
  return std::string_view(at, end == nullptr ? size : std::size_t(static_cast<const char*>(end) - at));
}

std::string TStoredColumn::AsString(const std::uint8_t* record) const {
  if (IsNull(record)) return std::string();
  if (type_ == nrd::bftVarchar) return std::string(View(record));
  return Viewed(Memory(record), memorySize_, type_).v.AsAnsiString();
}

std::string_view TStoredColumn::WideBytes(const std::uint8_t* record) const {
  if (IsNull(record)) return {};
  const std::uint8_t* at = record + offset_;
  const std::int32_t size = std::min(diskSize_, memorySize_);
  std::int32_t n = 0;
  while (2 * n + 1 < size && (at[2 * n] | at[2 * n + 1]) != 0) ++n;
  if (n > declared_ && Overruns(at, size, declared_, true)) TextOverrun(name_, declared_);
  return std::string_view(reinterpret_cast<const char*>(at), std::size_t(2 * n));
}

QString TStoredColumn::AsQString(const std::uint8_t* record) const {
  if (IsNull(record)) return QString();
  if (kind_ != Kind::Wide) return QString::fromStdU16String(Viewed(Memory(record), memorySize_, type_).v.AsWideString());
  // Up to the first NUL character or the value's end, as TRecordColumn reads the memory form.
  const std::uint8_t* at = record + offset_;
  const std::int32_t size = std::min(diskSize_, memorySize_);
  qsizetype n = 0;
  while (2 * n + 1 < size && (at[2 * n] | at[2 * n + 1]) != 0) ++n;
  if (n > declared_ && Overruns(at, size, declared_, true)) TextOverrun(name_, declared_);
  QString r(n, Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(r.data());
  for (qsizetype i = 0; i < n; ++i) out[i] = char16_t(at[2 * i] | at[2 * i + 1] << 8);
  return r;
}

std::int32_t TStoredColumn::AsInteger(const std::uint8_t* record) const {
  if (IsNull(record)) return 0;
  return static_cast<std::int32_t>(nrd::GetStoredInt(record + offset_, type_));
}

bool TStoredColumn::AsBoolean(const std::uint8_t* record) const {
  if (IsNull(record)) return false;
  return Viewed(Memory(record), memorySize_, type_).v.AsBoolean();
}

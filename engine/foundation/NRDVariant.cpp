// The engine's typed value, its arithmetic and the raw-value comparison.
#include "engine/foundation/NRDVariant.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypesRoutines.h"

namespace nrd {

namespace {

// Every buffer this file takes or gives back goes through the global memory manager, so a block
// from GetMem here is returned with FreeMem here, and a buffer handed over by ConvertValue is
// freed the same way.
TNRDMemoryManager& MM() { return GlobalMemoryManager(); }

// Raised by the numeric, date and logical getters on a null value; the text getters return an
// empty string instead.
[[noreturn]] void ValueIsNull() { throw ENRDException(30016, "Value is Null"); }

// Reads the float of type t from raw bytes into a long double: 4 bytes for single, 10 through
// GetExtended for extended, and 8 bytes as a double for every other type, currency included.
// memcpy lets p be unaligned.
long double DecodeFloat(const std::uint8_t* p, TNRDBaseFieldType t) {
  if (t == bftSingle) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  if (t == bftExtended) return GetExtended(p);
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

// Encodes an integer or a float into the fixed-size bytes of `t` (wrapping integers).
std::int32_t EncodeFixed(std::uint8_t* out, TNRDBaseFieldType t, std::int64_t i, long double f) {
  // Through an unsigned value, so that the narrowing casts below keep the low bits. For example, i
  // = 300 into bftUnsignedInt8 stores 44 (300 - 256). The return value is the byte count written;
  // types without a fixed encoding here return 0.
  const auto u = static_cast<std::uint64_t>(i);
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8: out[0] = static_cast<std::uint8_t>(u); return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical: PutLE16(out, static_cast<std::uint16_t>(u)); return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime: PutLE32(out, static_cast<std::uint32_t>(u)); return 4;
    case bftSignedInt64: PutLE64(out, u); return 8;
    case bftSingle: {
      float v = static_cast<float>(f);
      // Raised only when a finite input turns infinite by narrowing, e.g. 1e39 into a single. An
      // input that is already infinite or NaN passes through as it is.
      if (std::isinf(v) && std::isfinite(f)) throw EOverflow(kOverflowText);
      std::memcpy(out, &v, 4);
      return 4;
    }
    case bftDouble:
    case bftCurrency: {
      double v = static_cast<double>(f);
      if (std::isinf(v) && std::isfinite(f)) throw EOverflow(kOverflowText);
      std::memcpy(out, &v, 8);
      return 8;
    }
    // Extended takes 10 bytes, which is why the callers' buffers are 16 bytes long.
    case bftExtended: PutExtended(out, f); return 10;
    default: return 0;
  }
}

// Relies on the enum order: the three unsigned types are consecutive ordinals.
bool IsUnsignedIntType(TNRDBaseFieldType t) { return t >= bftUnsignedInt8 && t <= bftUnsignedInt32; }

// Length of a narrow text inside `size` bytes (size -1: up to the zero).
std::int32_t AnsiLength(const std::uint8_t* p, std::int32_t size) {
  // Counts the bytes before the first zero, stopping at size when size >= 0. For example, "ab\0"
  // with size 3 gives 2, and "abc" with size 3 gives 3, with no zero read past the data.
  std::int32_t n = 0;
  while ((size < 0 || n < size) && p[n] != 0) ++n;
  return n;
}
std::int32_t WideLength(const std::uint8_t* p, std::int32_t size) {
  // Counts 16-bit units before a zero unit. With a size, unit n counts only when both of its bytes
  // lie inside it (2n+1 < size), so a trailing odd byte is ignored: size 5 admits units 0 and 1 at
  // most.
  std::int32_t n = 0;
  while ((size < 0 || 2 * n + 1 < size) && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

}  // namespace

// A read-only window onto the bytes of a value in a requested type. When a conversion was needed,
// owned holds the converted buffer and frees it with the View, so p must not be used once the View
// is gone.
struct TNRDVariant::View {
  const std::uint8_t* p = nullptr;
  std::int32_t size = 0;
  TNRDMemoryPtr owned;
};

// Clear frees the buffer only when this value owns it on the heap; linked and inline data are left
// alone.
TNRDVariant::~TNRDVariant() { Clear(bftUnknown); }

TNRDVariant::TNRDVariant(TNRDVariant&& other) noexcept
    : FDataType(other.FDataType),
      FDataSize(other.FDataSize),
      FPData(other.FPData),
      FIsDataLinked(other.FIsDataLinked),
      FIsNull(other.FIsNull) {
  // Inline bytes live inside the source object, so they are copied into this object's own inline
  // storage and the pointer is redirected there; a heap or linked pointer is simply taken over.
  if (other.FPData == other.FInline) {
    std::memcpy(FInline, other.FInline, sizeof FInline);
    FPData = FInline;
  }
  // Nulled before Clear so that the source does not free the buffer this value now holds; the
  // source is left as a null of unknown type.
  other.FPData = nullptr;
  other.Clear(bftUnknown);
}

TNRDVariant& TNRDVariant::operator=(TNRDVariant&& other) noexcept {
  if (this != &other) {
    // Frees this value's own buffer first; the rest mirrors the move constructor.
    Clear(bftUnknown);
    FDataType = other.FDataType;
    FDataSize = other.FDataSize;
    FPData = other.FPData;
    FIsDataLinked = other.FIsDataLinked;
    FIsNull = other.FIsNull;
    if (other.FPData == other.FInline) {
      std::memcpy(FInline, other.FInline, sizeof FInline);
      FPData = FInline;
    }
    other.FPData = nullptr;
    other.Clear(bftUnknown);
  }
  return *this;
}

void* TNRDVariant::NewBuffer(std::int32_t size) {
  // The inline storage is used only when it is not the current data, because callers such as
  // SetData and Assign still read the old bytes while filling the new buffer. The caller stores
  // the result in FPData and sets the size.
  if (size <= kInlineSize && FPData != FInline) return FInline;
  return MM().GetMem(size);
}

void TNRDVariant::Clear(TNRDBaseFieldType dataType) {
  // Only an owned heap block is freed: linked data belongs to someone else, and inline data lives
  // in the object. Exceptions from FreeMem are swallowed so that the destructor and the moves stay
  // noexcept.
  if (FPData != nullptr && !FIsDataLinked && FPData != FInline) {
    try {
      MM().FreeMem(FPData);
    } catch (...) {
      // A damaged block is already released by the manager; nothing else to do here.
    }
  }
  FPData = nullptr;
  FDataType = dataType;
  FDataSize = 0;
  FIsDataLinked = false;
  FIsNull = true;
}

// Only the flag changes: the type, the buffer and its ownership stay, so a later same-size
// SetTyped or SetData can reuse the buffer. The parameter is not used.
void TNRDVariant::SetNull(TNRDBaseFieldType) { FIsNull = true; }

void TNRDVariant::SetDataType(TNRDBaseFieldType dataType) {
  // A null value just takes the new type, with any kept buffer freed. A non-null value is
  // converted, and a value that cannot be converted becomes a null of the new type instead of
  // raising.
  if (IsNull()) {
    if (FPData != nullptr) Clear(dataType);
    else FDataType = dataType;
    return;
  }
  try {
    Cast(dataType);
  } catch (...) {
    Clear(dataType);
  }
}

void TNRDVariant::ReplaceBuffer(void* buffer, std::int32_t size, TNRDBaseFieldType t) {
  // Takes ownership of buffer, which must come from the memory manager, as ConvertValue's results
  // do. Clear leaves FIsDataLinked false, so the buffer is freed later.
  Clear(t);
  FPData = buffer;
  FDataSize = size;
  FIsNull = false;
}

void TNRDVariant::Assign(const TNRDVariant& source, bool copyData) {
  // With copyData false, this value links to the source's bytes without owning them, so the source
  // must keep them while this value is used.
  if (&source == this) return;
  // A copy of the same size goes into the buffer this value already owns.
  if (copyData && !source.IsNull() && FPData != nullptr && !FIsDataLinked && source.FDataSize == FDataSize &&
      FDataSize > 0 && source.FPData != FPData) {
    // No reallocation takes place; the pointer test keeps a value linked to its own buffer from
    // copying onto itself.
    std::memcpy(FPData, source.FPData, static_cast<std::size_t>(FDataSize));
    FDataType = source.FDataType;
    FIsNull = false;
    return;
  }
  // Any other case starts over from a null of the source's type.
  Clear(source.FDataType);
  if (source.IsNull()) return;
  if (copyData) {
    if (source.FDataSize > 0) {
      // May land in inline storage, since Clear has just set FPData to null.
      FPData = NewBuffer(source.FDataSize);
      std::memmove(FPData, source.FPData, static_cast<std::size_t>(source.FDataSize));
    }
  } else {
    FPData = source.FPData;
    FIsDataLinked = true;
  }
  FDataSize = source.FDataSize;
  // A copied source of size 0 has no buffer and so ends as null here.
  FIsNull = FPData == nullptr;
}

void TNRDVariant::SetData(const void* buffer, std::int32_t size, TNRDBaseFieldType dataType, bool copyData) {
  // When copying, an owned buffer of the same size is reused. Otherwise the fresh buffer is filled
  // before Clear, because buffer may point into this value's own data; NewBuffer never hands back
  // inline storage that is still in use. A size of 0 gives a non-null value with no buffer.
  if (copyData) {
    if (FPData != nullptr && !FIsDataLinked && FDataSize == size) {
      if (size > 0) std::memmove(FPData, buffer, static_cast<std::size_t>(size));
    } else {
      void* fresh = size > 0 ? NewBuffer(size) : nullptr;
      if (size > 0) std::memmove(fresh, buffer, static_cast<std::size_t>(size));
      Clear(dataType);
      FPData = fresh;
    }
    FIsDataLinked = false;
  } else if (buffer == FPData && !FIsDataLinked) {
    // Linking to the value's own buffer keeps it owned (and freed once).
  } else {
    // A link to a different buffer frees the owned one first. A null buffer leaves FIsDataLinked
    // false, so nothing is freed later.
    if (buffer != FPData) Clear(dataType);
    FPData = const_cast<void*>(buffer);
    FIsDataLinked = FPData != nullptr;
  }
  FDataType = dataType;
  FDataSize = size;
  FIsNull = false;
}

bool TNRDVariant::CopyDataToAddress(void* buffer, std::int32_t maxSize) const {
  // A maxSize of -1 means no limit. A text whose data is at most its terminator reports false,
  // like a null value, and nothing is copied.
  if (IsNull()) return false;
  if (maxSize != -1 && FDataSize > maxSize) throw ENRDException(20056, "Buffer size exceeded");
  if (IsStringDataType() && FDataSize <= 1) return false;
  std::memcpy(buffer, FPData, static_cast<std::size_t>(FDataSize));
  return true;
}

void TNRDVariant::Cast(TNRDBaseFieldType newDataType) {
  // Converts in place; a null value only changes type.
  if (newDataType == FDataType) return;
  if (IsNull()) {
    Clear(newDataType);
    return;
  }
  // BLOB, BYTES and VARBYTES hold bytes as they are: the same bytes under the other type.
  if (IsBinaryBaseFieldType(FDataType) && IsBinaryBaseFieldType(newDataType)) {
    FDataType = newDataType;
    return;
  }
  // CLOB bytes have no terminator: a 3-byte "abc" becomes the 4-byte varchar "abc\0".
  if (FDataType == bftClob && newDataType == bftVarchar) {
    // Always into an own buffer, so that a linked owner's bytes stay as they are.
    auto* fresh = static_cast<std::uint8_t*>(MM().GetMem(static_cast<std::int64_t>(FDataSize) + 1));
    std::memcpy(fresh, FPData, static_cast<std::size_t>(FDataSize));
    fresh[FDataSize] = 0;
    std::int32_t size = FDataSize + 1;
    ReplaceBuffer(fresh, size, bftVarchar);
    return;
  }
  std::int32_t size = 0;
  // ConvertValue returns a new buffer and its size; ReplaceBuffer frees the old data and takes the
  // new buffer.
  void* fresh = ConvertValue(FPData, FDataSize, FDataType, size, newDataType);
  ReplaceBuffer(fresh, size, newDataType);
}

void TNRDVariant::CastForStore(TNRDBaseFieldType t) {
  std::int64_t lo = 0, hi = 0;
  // Integer columns get a range check before conversion. A value outside the range
  // IntegerTypeRange gives for t raises 30051 instead of reaching Cast.
  if (!IsNull() && t != FDataType && IntegerTypeRange(t, lo, hi)) {
    std::int64_t x = 0;
    bool known = false;
    // The size test keeps a short buffer from being read as a full integer.
    if (IsIntegerBaseFieldType(FDataType) && FDataSize >= GetDataTypeSize(FDataType, 0)) {
      x = GetStoredInt(static_cast<const std::uint8_t*>(FPData), FDataType);
      known = true;
    } else if (t != bftSignedInt64) {
      // Floats, texts, dates: their value as a 64-bit integer (one that has none fails the Cast
      // below with that conversion's own error).
      TNRDVariant wide;
      wide.Assign(*this, true);
      try {
        wide.Cast(bftSignedInt64);
        x = wide.AsInt64();
        known = true;
      } catch (const std::exception&) {
      }
    }
    if (known && (x < lo || x > hi)) {
      throw ENRDException(30051, "Cannot cast from '%s' to '%s'", {BaseFieldTypeToSQLName(FDataType), BaseFieldTypeToSQLName(t)});
    }
  }
  // Float and date/time targets are checked by CheckStorable after conversion.
  const bool checked = t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency || t == bftDate ||
                       t == bftTime || t == bftDateTime;
  if (IsNull() || !checked) {
    Cast(t);
  } else if (t == FDataType) {
    CheckStorable(*this, t);
  } else {
    // Checked on a copy, so that a refused value is left as it was.
    TNRDVariant stored;
    stored.Assign(*this, true);
    stored.Cast(t);
    // The value's current type is passed as the source type for CheckStorable's error text.
    CheckStorable(stored, FDataType);
    Assign(stored, true);
  }
}

// Float values must be finite. Date, time and date-time values must lie in the ranges below. Other
// types pass unchecked, and so does null.
void TNRDVariant::CheckStorable(const TNRDVariant& value, TNRDBaseFieldType sourceType) {
  if (value.IsNull()) return;
  // NaN and the infinities: no SQL literal gives them back, and arithmetic that would make one
  // already stops with this error.
  long double f = 0;
  bool isFloat = true;
  switch (value.FDataType) {
    case bftSingle: f = value.AsSingle(); break;
    case bftDouble: f = value.AsDouble(); break;
    case bftExtended: f = value.AsExtended(); break;
    case bftCurrency: f = value.AsCurrency(); break;
    default: isFloat = false; break;
  }
  if (isFloat) {
    if (!std::isfinite(f))
      throw ENRDException(30508, "Numeric overflow in operator '%s'",
                          {std::string(std::isnan(f) ? "NAN" : f < 0 ? "-INF" : "INF")});
    return;
  }
  // Dates of years 1 to 9999 and times of day up to 23:59:59.999: what the date and time
  // literals read, so that every stored value can be written as one.
  constexpr std::int32_t kLastDay = 3652059;  // 9999-12-31
  // One millisecond before 24 * 3600 * 1000.
  constexpr std::int32_t kLastMillisecond = 86399999;
  bool ok = true;
  switch (value.FDataType) {
    case bftDate: {
      const std::int32_t d = value.AsNRDDate();
      ok = d >= 1 && d <= kLastDay;
      break;
    }
    case bftTime: {
      const std::int32_t ms = value.AsNRDTime();
      ok = ms >= 0 && ms <= kLastMillisecond;
      break;
    }
    case bftDateTime: {
      // A time without a date (a TIME stored into a date-time) keeps its "no date" mark.
      const TNRDDateTime dt = value.AsNRDDateTime();
      // The date part must be the no-date mark or a day in range; in both cases the time part must
      // be in range.
      ok = (dt.Date == kNRDNoDate || (dt.Date >= 1 && dt.Date <= kLastDay)) && dt.Time >= 0 &&
           dt.Time <= kLastMillisecond;
      break;
    }
    default: break;
  }
  if (!ok)
    throw ENRDException(30051, "Cannot cast from '%s' to '%s'",
                        {BaseFieldTypeToSQLName(sourceType), BaseFieldTypeToSQLName(value.FDataType)});
}

std::int32_t TNRDVariant::StrLen() const {
  // The length is derived from the data size, which includes the terminator: wide data of 8 bytes
  // gives 3 units, and narrow data of 4 bytes gives 3. Non-text and null values give -1.
  if (!IsStringDataType() || IsNull()) return -1;
  return IsWideStringDataType() ? FDataSize / 2 - 1 : FDataSize - 1;
}

void TNRDVariant::TryToReduceWideStringToAnsiString() {
  // A wide text whose units are not all representable, as IsAnsiRepresentable judges them, is left
  // as it is.
  if (!IsWideStringDataType() || IsNull()) return;
  std::u16string w = AsWideString();
  if (!IsAnsiRepresentable(w)) return;
  // The type must be varchar before the store: SetTyped keeps a value's own type, so the store
  // would otherwise convert back to wide.
  Clear(bftVarchar);
  SetAsAnsiString(WideToAnsi(w));
}

void CheckFitsCodePage(std::u16string_view text, std::string_view fieldName) {
  // An empty result means every unit fits; otherwise the error names the first unit that does not.
  const std::string code = FirstUnitOutsideAnsi(text);
  if (!code.empty())
    throw ENRDException(20343, "Character %s of field '%s' has no place in the database's code page",
                        {code, std::string(fieldName)});
}

// ----- Stream form ------------------------------------------------------------------------------
void TNRDVariant::SaveToStream(TStream& stream) const {
  // The stored form is a type byte, then a null flag (0xFF null, 0 not null), then, only for
  // non-null values, a 4-byte little-endian size and the data bytes. Each write carries its own
  // error code.
  std::uint8_t b = FDataType;
  WriteDataToStream(&b, 1, stream, 10179);
  const bool isNull = IsNull();
  b = isNull ? 0xFF : 0;
  WriteDataToStream(&b, 1, stream, 10180);
  if (isNull) return;
  std::uint8_t size[4];
  PutLE32(size, static_cast<std::uint32_t>(FDataSize));
  WriteDataToStream(size, 4, stream, 10181);
  WriteDataToStream(FPData, FDataSize, stream, 10182);
}

void TNRDVariant::LoadFromStream(TStream& stream) {
  // Starting from a null of unknown type means that a load that fails partway leaves that state,
  // because the type is set only after validation.
  Clear(bftUnknown);
  std::uint8_t type, flag, sizeBytes[4];
  ReadDataFromStream(&type, 1, stream, 10183);
  if (type >= kBaseFieldTypeCount) throw ENRDException(10183, "Invalid data type = %d", {static_cast<int>(type)});
  ReadDataFromStream(&flag, 1, stream, 10184);
  const auto t = static_cast<TNRDBaseFieldType>(type);
  // Any non-zero flag reads as null; only the type is kept.
  if (flag != 0) {
    FDataType = t;
    return;
  }
  ReadDataFromStream(sizeBytes, 4, stream, 10185);
  const auto size = static_cast<std::int32_t>(GetLE32(sizeBytes));
  // The size is checked against the bytes left, so a damaged size cannot request more memory than
  // the stream can fill.
  const std::int64_t left = stream.Size() - stream.Position();
  bool valid = size >= 0 && size <= left;
  if (valid) {
    switch (t) {
      case bftUnknown:
      case bftBFile: valid = size == 0; break;
      case bftChar:
      case bftVarchar: valid = size >= 1; break;
      case bftWideChar:
      // Wide text needs at least its 2-byte terminator and a whole number of units.
      case bftWideVarchar: valid = size >= 2 && size % 2 == 0; break;
      case bftBlob:
      case bftClob:
      case bftWideClob:
      case bftBytes:
      case bftVarBytes: break;
      // Fixed-size types must have exactly their width.
      default: valid = size == GetDataTypeSize(t, 0); break;
    }
  }
  if (!valid) throw ENRDException(10185, "Invalid data size = %d for data type '%s'", {size, BaseFieldTypeToSQLName(t)});
  FDataType = t;
  if (size == 0) return;
  auto* data = static_cast<std::uint8_t*>(MM().GetMem(size));
  // If the read fails, the buffer is freed and the value stays a null of unknown type.
  try {
    ReadDataFromStream(data, size, stream, 10186);
  } catch (...) {
    MM().FreeMem(data);
    throw;
  }
  // Texts always end inside their data.
  if (t == bftChar || t == bftVarchar) data[size - 1] = 0;
  if (t == bftWideChar || t == bftWideVarchar) data[size - 1] = data[size - 2] = 0;
  FPData = data;
  FDataSize = size;
  FIsNull = false;
}

// ----- Typed access --------------------------------------------------------------------------------
TNRDVariant::View TNRDVariant::ViewAs(TNRDBaseFieldType t) const {
  // When the types match, the value's own bytes are used without a copy; otherwise a converted
  // copy is held in owned.
  View v;
  if (FDataType == t) {
    v.p = static_cast<const std::uint8_t*>(FPData);
    v.size = FDataSize;
    return v;
  }
  std::int32_t size = 0;
  void* buf = ConvertValue(FPData, FDataSize, FDataType, size, t);
  v.owned.reset(static_cast<std::uint8_t*>(buf));
  v.p = v.owned.get();
  v.size = size;
  return v;
}

namespace {
// An integer of any width stored into the little-endian bytes of integer type `t`, cut to its width
// as the conversion does.
void PutStoredInt(std::uint8_t* p, TNRDBaseFieldType t, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  // Picks the store by width, and the 8-byte types take the default branch. For example, v = -1
  // into a 2-byte type writes FF FF.
  switch (GetDataTypeSize(t, 0)) {
    case 1: p[0] = static_cast<std::uint8_t>(u); break;
    case 2: PutLE16(p, static_cast<std::uint16_t>(u)); break;
    case 4: PutLE32(p, static_cast<std::uint32_t>(u)); break;
    default: PutLE64(p, u); break;
  }
}
}  // namespace

void TNRDVariant::SetTyped(TNRDBaseFieldType t, const void* v, std::int32_t size, bool isEmptyText) {
  // The fast path: same type, an owned buffer of the same size and not text, so the bytes are
  // overwritten without any allocation.
  if (FDataType == t && FPData != nullptr && !IsStringBaseFieldType(t) && !FIsDataLinked && FDataSize == size) {
    std::memcpy(FPData, v, static_cast<std::size_t>(size));
    FIsNull = false;
    return;
  }
  // An integer into a value of another integer type: converted in place (the conversion between
  // integer types only cuts or widens), without the conversion's own buffer.
  if (!FIsDataLinked && IsIntegerBaseFieldType(t) && IsIntegerBaseFieldType(FDataType) && size >= GetDataTypeSize(t, 0)) {
    const std::int32_t width = GetDataTypeSize(FDataType, 0);
    // Reallocates only when there is no buffer or its size is not this type's width.
    if (FPData == nullptr || FDataSize != width) {
      const TNRDBaseFieldType own = FDataType;
      Clear(own);
      FPData = NewBuffer(width);
      FDataSize = width;
    }
    PutStoredInt(static_cast<std::uint8_t*>(FPData), FDataType, GetStoredInt(static_cast<const std::uint8_t*>(v), t));
    FIsNull = false;
    return;
  }
  TNRDBaseFieldType own = FDataType;
  Clear(own);
  // A value of unknown type takes the incoming type; any other value keeps its own type and
  // converts what it is given.
  if (own == bftUnknown) own = t;
  FDataType = own;
  // Empty text leaves the value null, of its own type.
  if (isEmptyText) return;
  void* buffer;
  std::int32_t newSize = size;
  if (own == t) {
    buffer = NewBuffer(size);
    std::memmove(buffer, v, static_cast<std::size_t>(size));
  } else {
    buffer = ConvertValue(v, size, t, newSize, own);
  }
  FPData = buffer;
  FDataSize = newSize;
  FIsNull = false;
}

// Integer sources are read directly and narrowed by the cast; every other source is converted to
// Type through a View first.
#define NRD_INT_GETTER(Name, CType, Type)        \
  CType TNRDVariant::Name() const {              \
    if (IsNull()) ValueIsNull();                 \
    if (IsIntegerBaseFieldType(Type) && IsIntegerBaseFieldType(FDataType) && FPData != nullptr && \
        FDataSize >= GetDataTypeSize(FDataType, 0)) /* integer to integer: cut or widened, no copy */ \
      return static_cast<CType>(GetStoredInt(static_cast<const std::uint8_t*>(FPData), FDataType)); \
    View v = ViewAs(Type);                       \
    return static_cast<CType>(GetStoredInt(v.p, Type)); \
  }
NRD_INT_GETTER(AsShortint, std::int8_t, bftSignedInt8)
NRD_INT_GETTER(AsSmallint, std::int16_t, bftSignedInt16)
NRD_INT_GETTER(AsInteger, std::int32_t, bftSignedInt32)
NRD_INT_GETTER(AsInt64, std::int64_t, bftSignedInt64)
NRD_INT_GETTER(AsByte, std::uint8_t, bftUnsignedInt8)
NRD_INT_GETTER(AsWord, std::uint16_t, bftUnsignedInt16)
NRD_INT_GETTER(AsCardinal, std::uint32_t, bftUnsignedInt32)
NRD_INT_GETTER(AsNRDDate, std::int32_t, bftDate)
NRD_INT_GETTER(AsNRDTime, std::int32_t, bftTime)
#undef NRD_INT_GETTER

float TNRDVariant::AsSingle() const {
  if (IsNull()) ValueIsNull();
  View v = ViewAs(bftSingle);
  return static_cast<float>(DecodeFloat(v.p, bftSingle));
}
double TNRDVariant::AsDouble() const {
  if (IsNull()) ValueIsNull();
  View v = ViewAs(bftDouble);
  return static_cast<double>(DecodeFloat(v.p, bftDouble));
}
long double TNRDVariant::AsExtended() const {
  if (IsNull()) ValueIsNull();
  View v = ViewAs(bftExtended);
  return DecodeFloat(v.p, bftExtended);
}
// Currency bytes are read as a double, the same as in DecodeFloat.
double TNRDVariant::AsCurrency() const {
  if (IsNull()) ValueIsNull();
  View v = ViewAs(bftCurrency);
  return static_cast<double>(DecodeFloat(v.p, bftCurrency));
}
bool TNRDVariant::AsBoolean() const {
  if (IsNull()) ValueIsNull();
  View v = ViewAs(bftLogical);
  // Any non-zero 16-bit value reads as true.
  return GetLE16(v.p) != 0;
}
TNRDDateTime TNRDVariant::AsNRDDateTime() const {
  if (IsNull()) ValueIsNull();
  View v = ViewAs(bftDateTime);
  return TNRDDateTime::Decode(v.p);
}
// The engine's day and millisecond numbers are converted to TDateTime through the engine's own
// helpers.
TDateTime TNRDVariant::AsTDate() const { return NRDDateToDateTime(AsNRDDate()); }
TDateTime TNRDVariant::AsTTime() const { return NRDTimeToDateTime(AsNRDTime()); }
TDateTime TNRDVariant::AsTDateTime() const { return NRDDateTimeToDateTime(AsNRDDateTime()); }

std::string TNRDVariant::AsAnsiString() const {
  // Null gives an empty string, not an error. The text ends at the first zero inside the data.
  if (IsNull()) return std::string();
  View v = ViewAs(bftVarchar);
  return std::string(reinterpret_cast<const char*>(v.p), static_cast<std::size_t>(AnsiLength(v.p, v.size)));
}

std::u16string TNRDVariant::AsWideString() const {
  if (IsNull()) return std::u16string();
  View v = ViewAs(bftWideVarchar);
  std::int32_t n = WideLength(v.p, v.size);
  std::u16string r(static_cast<std::size_t>(n), u'\0');
  // Each unit is read as little-endian bytes, so the host's alignment and byte order do not
  // matter.
  for (std::int32_t i = 0; i < n; ++i) r[static_cast<std::size_t>(i)] = static_cast<char16_t>(GetLE16(v.p + 2 * i));
  return r;
}

// Encodes into a 16-byte buffer, enough for the 10-byte extended, and hands it to SetTyped, which
// converts it into this value's type when that type differs. SetAsCardinal widens to 64 bits
// first, so values of 2^31 or more stay positive. True is stored as 0xFFFF.
#define NRD_FIXED_SETTER(Name, CType, Type, IntExpr, FloatExpr) \
  void TNRDVariant::Name(CType v) {                              \
    std::uint8_t buf[16];                                        \
    std::int32_t n = EncodeFixed(buf, Type, IntExpr, FloatExpr); \
    SetTyped(Type, buf, n, false);                               \
  }
NRD_FIXED_SETTER(SetAsShortint, std::int8_t, bftSignedInt8, v, 0)
NRD_FIXED_SETTER(SetAsSmallint, std::int16_t, bftSignedInt16, v, 0)
NRD_FIXED_SETTER(SetAsInteger, std::int32_t, bftSignedInt32, v, 0)
NRD_FIXED_SETTER(SetAsInt64, std::int64_t, bftSignedInt64, v, 0)
NRD_FIXED_SETTER(SetAsByte, std::uint8_t, bftUnsignedInt8, v, 0)
NRD_FIXED_SETTER(SetAsWord, std::uint16_t, bftUnsignedInt16, v, 0)
NRD_FIXED_SETTER(SetAsCardinal, std::uint32_t, bftUnsignedInt32, static_cast<std::int64_t>(v), 0)
NRD_FIXED_SETTER(SetAsSingle, float, bftSingle, 0, v)
NRD_FIXED_SETTER(SetAsDouble, double, bftDouble, 0, v)
NRD_FIXED_SETTER(SetAsExtended, long double, bftExtended, 0, v)
NRD_FIXED_SETTER(SetAsCurrency, double, bftCurrency, 0, v)
NRD_FIXED_SETTER(SetAsNRDDate, std::int32_t, bftDate, v, 0)
NRD_FIXED_SETTER(SetAsNRDTime, std::int32_t, bftTime, v, 0)
NRD_FIXED_SETTER(SetAsBoolean, bool, bftLogical, v ? 0xFFFF : 0, 0)
#undef NRD_FIXED_SETTER

void TNRDVariant::SetAsNRDDateTime(const TNRDDateTime& v) {
  std::uint8_t buf[8];
  // The stored 8-byte form, date part first.
  v.Encode(buf);
  SetTyped(bftDateTime, buf, 8, false);
}
void TNRDVariant::SetAsTDate(TDateTime v) { SetAsNRDDate(DateTimeToNRDDate(v)); }
void TNRDVariant::SetAsTTime(TDateTime v) { SetAsNRDTime(DateTimeToNRDTime(v)); }
void TNRDVariant::SetAsTDateTime(TDateTime v) { SetAsNRDDateTime(DateTimeToNRDDateTime(v)); }

void TNRDVariant::SetAsAnsiString(std::string_view v) {
  // Stored text ends at its first zero, so anything after one is dropped first.
  std::size_t zero = v.find('\0');
  if (zero != std::string_view::npos) v = v.substr(0, zero);
  // The size plus the terminator must fit in an int32; an oversized text raises the same error as
  // a failed allocation.
  if (v.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw ENRDException(30015, "GetMem error: %s", {kOutOfMemoryText});
  std::string bytes(v);
  bytes.push_back('\0');
  // An empty text becomes null through isEmptyText.
  SetTyped(bftVarchar, bytes.data(), static_cast<std::int32_t>(bytes.size()), v.empty());
}

void TNRDVariant::SetAsWideString(std::u16string_view v) {
  std::size_t zero = v.find(u'\0');
  if (zero != std::u16string_view::npos) v = v.substr(0, zero);
  // Two bytes per unit plus a 2-byte terminator must fit in an int32.
  if (v.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
    throw ENRDException(30015, "GetMem error: %s", {kOutOfMemoryText});
  // Zero-filled, so the last two bytes are already the terminator.
  std::vector<std::uint8_t> bytes((v.size() + 1) * 2, 0);
  for (std::size_t i = 0; i < v.size(); ++i) PutLE16(&bytes[2 * i], v[i]);
  SetTyped(bftWideVarchar, bytes.data(), static_cast<std::int32_t>(bytes.size()), v.empty());
}

void TNRDVariant::SetAsBinary(std::string_view bytes) {
  // A text would end at the first zero byte: only a value that holds bytes as they are takes these.
  const TNRDBaseFieldType own = FDataType == bftUnknown ? bftBlob : FDataType;
  if (!IsBinaryBaseFieldType(own) && own != bftClob)
    throw ENRDException(30052, "Cannot cast from '%s' to '%s'", {BaseFieldTypeToSQLName(bftBlob), BaseFieldTypeToSQLName(own)});
  if (bytes.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw ENRDException(30015, "GetMem error: %s", {kOutOfMemoryText});
  Clear(own);
  // Copies the bytes. Empty input gives a non-null value with no buffer.
  SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), own, true);
}

// ----- Variants -----------------------------------------------------------------------------------
TVariantValue TNRDVariant::AsVariant() const {
  // All four float types come out as varDouble through AsDouble, and the three date/time types as
  // varDate. A BLOB's raw bytes become an Ansi string. Types without a case, such as the CLOBs,
  // bytes and BFile, raise 30114.
  if (IsNull()) return TVariantValue::Null();
  switch (FDataType) {
    case bftChar:
    case bftVarchar: {
      TVariantValue r{varString};
      r.Ansi = AsAnsiString();
      return r;
    }
    case bftWideChar:
    case bftWideVarchar: {
      TVariantValue r{varUString};
      r.Wide = AsWideString();
      return r;
    }
    case bftSignedInt8: return TVariantValue::Of(varShortInt, AsShortint());
    case bftSignedInt16: return TVariantValue::Of(varSmallint, AsSmallint());
    case bftSignedInt32: return TVariantValue::Of(varInteger, AsInteger());
    case bftSignedInt64: return TVariantValue::Of(varInt64, AsInt64());
    case bftUnsignedInt8: return TVariantValue::Of(varByte, AsByte());
    case bftUnsignedInt16: return TVariantValue::Of(varWord, AsWord());
    case bftUnsignedInt32: return TVariantValue::Of(varLongWord, AsCardinal());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: return TVariantValue::OfFloat(varDouble, AsDouble());
    case bftDate: return TVariantValue::OfFloat(varDate, AsTDate());
    case bftTime: return TVariantValue::OfFloat(varDate, AsTTime());
    case bftDateTime: return TVariantValue::OfFloat(varDate, AsTDateTime());
    case bftLogical: return TVariantValue::Of(varBoolean, AsBoolean() ? 1 : 0);
    case bftBlob: {
      TVariantValue r{varString};
      r.Ansi.assign(static_cast<const char*>(FPData), static_cast<std::size_t>(FDataSize));
      return r;
    }
    default:
      throw ENRDException(30114, "Unsupported Variant Type %s", {BaseFieldTypeToSQLName(FDataType)});
  }
}

void TNRDVariant::SetAsVariant(const TVariantValue& v) {
  // Every case goes through a typed setter, so a value that already has a type keeps it and
  // converts the incoming value. varEmpty and varNull give a null that keeps its type.
  switch (v.VType) {
    case varEmpty:
    case varNull: SetNull(FDataType); return;
    case varSmallint: SetAsSmallint(static_cast<std::int16_t>(v.Int)); return;
    case varInteger: SetAsInteger(static_cast<std::int32_t>(v.Int)); return;
    case varSingle: SetAsSingle(static_cast<float>(v.Float)); return;
    case varDouble: SetAsDouble(v.Float); return;
    case varCurrency: SetAsCurrency(v.Float); return;
    case varDate: SetAsTDateTime(v.Float); return;
    case varOleStr: SetAsWideString(v.Wide); return;
    case varBoolean: SetAsBoolean(v.Int != 0); return;
    case varShortInt: SetAsShortint(static_cast<std::int8_t>(v.Int)); return;
    case varByte: SetAsByte(static_cast<std::uint8_t>(v.Int)); return;
    case varWord: SetAsWord(static_cast<std::uint16_t>(v.Int)); return;
    case varLongWord: SetAsCardinal(static_cast<std::uint32_t>(v.Int)); return;
    case varInt64: SetAsInt64(v.Int); return;
    default:
      if (v.VType == varUString) {
        SetAsWideString(v.Wide);
        return;
      }
      // Variant types 256..287 carry their bytes in Ansi. Bytes with a zero among them go in as
      // binary, since text would end there.
      if (v.VType >= 256 && v.VType <= 287) {
        if (v.Ansi.find('\0') != std::string::npos) SetAsBinary(v.Ansi);
        else SetAsAnsiString(v.Ansi);
        return;
      }
      throw ENRDException(30113, "Unsupported Variant Type %s", {IntToStr(v.VType)});
  }
}

// ----- Arithmetic ----------------------------------------------------------------------------------
void TNRDVariant::InvertValue() {
  // Negation by type. The 8- and 16-bit and unsigned types use WrapNeg, the 32- and 64-bit signed
  // types use the Checked helpers, and logical values are inverted. Time and date-time are among
  // the types that raise 30123.
  if (IsNull()) return;
  switch (FDataType) {
    case bftSignedInt8: SetAsShortint(WrapNeg<std::int8_t>(AsShortint())); break;
    case bftSignedInt16: SetAsSmallint(WrapNeg<std::int16_t>(AsSmallint())); break;
    case bftSignedInt32: SetAsInteger(CheckedNeg32(AsInteger())); break;
    case bftSignedInt64: SetAsInt64(CheckedNeg64(AsInt64())); break;
    case bftUnsignedInt8: SetAsByte(WrapNeg<std::uint8_t>(AsByte())); break;
    case bftUnsignedInt16: SetAsWord(WrapNeg<std::uint16_t>(AsWord())); break;
    case bftUnsignedInt32: SetAsCardinal(WrapNeg<std::uint32_t>(AsCardinal())); break;
    case bftSingle: SetAsSingle(-AsSingle()); break;
    case bftDouble: SetAsDouble(-AsDouble()); break;
    case bftExtended: SetAsExtended(-AsExtended()); break;
    case bftCurrency: SetAsCurrency(-AsCurrency()); break;
    case bftDate: SetAsNRDDate(WrapNeg<std::int32_t>(AsNRDDate())); break;
    case bftLogical: SetAsBoolean(!AsBoolean()); break;
    default:
      throw ENRDException(30123, "Cannot invert value with not numeric type '%s'", {BaseFieldTypeToSQLName(FDataType)});
  }
}

void TNRDVariant::Add(const TNRDVariant& value) {
  // A null operand makes the result null, except for text, where null acts as empty: 'ab' + NULL
  // stays 'ab', and NULL + 'cd' becomes a copy of 'cd'. A null non-text value stays null.
  if (value.IsNull()) {
    if (!IsStringDataType()) SetNull(FDataType);
    return;
  }
  if (IsNull()) {
    if (IsStringDataType()) Assign(value, true);
    return;
  }
  Arithmetic(value, Op::Add);
}

void TNRDVariant::Sub(const TNRDVariant& value) {
  // Sub, Mul and Division give null when either side is null, keeping this value's type.
  if (value.IsNull()) {
    SetNull(FDataType);
    return;
  }
  if (IsNull()) return;
  Arithmetic(value, Op::Sub);
}

void TNRDVariant::Mul(const TNRDVariant& value) {
  if (value.IsNull()) {
    SetNull(FDataType);
    return;
  }
  if (IsNull()) return;
  Arithmetic(value, Op::Mul);
}

void TNRDVariant::Division(const TNRDVariant& value) {
  if (value.IsNull()) {
    SetNull(FDataType);
    return;
  }
  if (IsNull()) return;
  // Engine exceptions pass through as they are; any other standard exception becomes 30128 with
  // its message.
  try {
    Arithmetic(value, Op::Div);
  } catch (const ENRDException&) {
    throw;
  } catch (const std::exception& e) {
    throw ENRDException(30128, "Division error: %s", {e.what()});
  }
}

namespace {

// op follows the order of Op (add, sub, mul, div). The first three wrap in 64 bits, division is
// checked, and unsigned types divide as unsigned 64-bit numbers.
std::int64_t IntOp(std::int64_t a, std::int64_t b, int op, bool isUnsigned) {
  switch (op) {
    case 0: return WrapAdd(a, b);
    case 1: return WrapSub(a, b);
    case 2: return WrapMul(a, b);
    default:
      if (isUnsigned) return static_cast<std::int64_t>(CheckedDivU64(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)));
      return CheckedDiv64(a, b);
  }
}

// Keeps the low 32 bits as signed: 2^31 becomes -2^31.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }

}  // namespace

void TNRDVariant::Arithmetic(const TNRDVariant& value, Op op) {
  static const char* const kSymbols[] = {"+", "-", "*", "/"};
  static const int kCodes[] = {30124, 30125, 30126, 30127};
  const int o = static_cast<int>(op);
  // Both sides move to the common type: this value is cast to it in place, and the other side is
  // read through a View, so the operand itself is left unchanged. kSymbols and kCodes are indexed
  // by the op ordinal.
  const TNRDBaseFieldType t = GetResultDataType(FDataType, value.FDataType, false);
  Cast(t);
  auto notNumeric = [&]() {
    throw ENRDException(kCodes[o], "Not numeric argument in numeric operator '%s'", {kSymbols[o]});
  };
  switch (t) {
    case bftChar:
    case bftVarchar:
      if (op != Op::Add) notNumeric();
      // + joins texts; any other operator on text raises the operator's own code.
      SetAsAnsiString(AsAnsiString() + value.AsAnsiString());
      return;
    case bftWideChar:
    case bftWideVarchar:
      if (op != Op::Add) notNumeric();
      SetAsWideString(AsWideString() + value.AsWideString());
      return;
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime: {
      // FPData is read as t directly, because the Cast above made it t.
      const std::int64_t a = GetStoredInt(static_cast<const std::uint8_t*>(FPData), t);
      View v = value.ViewAs(t);
      const std::int64_t b = GetStoredInt(v.p, t);
      std::int64_t r;
      // For example, -2147483648 / -1 gives 2147483648 in 64 bits, and Wrap32 turns it back into
      // -2147483648.
      if ((t == bftSignedInt32 || t == bftDate || t == bftTime) && op == Op::Div) {
        // 32-bit quotient: the smallest value divided by -1 wraps in the width.
        r = Wrap32(CheckedDiv64(a, b));
      } else {
        // EncodeFixed then cuts the 64-bit result to the type's width: for int8, 100 + 100 = 200
        // is stored as -56.
        r = IntOp(a, b, o, IsUnsignedIntType(t));
      }
      std::uint8_t buf[8];
      std::int32_t n = EncodeFixed(buf, t, r, 0);
      SetTyped(t, buf, n, false);
      return;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      const long double a = DecodeFloat(static_cast<const std::uint8_t*>(FPData), t);
      View v = value.ViewAs(t);
      const long double b = DecodeFloat(v.p, t);
      long double r;
      switch (op) {
        case Op::Add: r = a + b; break;
        case Op::Sub: r = a - b; break;
        case Op::Mul: r = a * b; break;
        default: r = CheckedFloatDiv(a, b); break;
      }
      // CheckFloat runs only when both inputs are finite, so infinite or NaN inputs carry through;
      // EncodeFixed still raises if narrowing overflows.
      if (std::isfinite(a) && std::isfinite(b)) CheckFloat(r);
      std::uint8_t buf[16];
      std::int32_t n = EncodeFixed(buf, t, 0, r);
      SetTyped(t, buf, n, false);
      return;
    }
    case bftDateTime: {
      const TNRDDateTime a = AsNRDDateTime();
      const TNRDDateTime b = value.AsNRDDateTime();
      std::int64_t days, ms;
      switch (op) {
        // Dates and times are combined separately in 64 bits; the date part goes first, then the
        // time part.
        case Op::Add: days = std::int64_t{a.Date} + b.Date; ms = std::int64_t{a.Time} + b.Time; break;
        case Op::Sub: days = std::int64_t{a.Date} - b.Date; ms = std::int64_t{a.Time} - b.Time; break;
        case Op::Mul: days = std::int64_t{a.Date} * b.Date; ms = std::int64_t{a.Time} * b.Time; break;
        default: days = CheckedDiv64(a.Date, b.Date); ms = CheckedDiv64(a.Time, b.Time); break;
      }
      // A time total of a day or more carries into days: 23:00 + 02:00 = 90000000 ms becomes 1 day
      // and 3600000 ms.
      if (ms >= 86400000) {
        days += ms / 86400000;
        ms %= 86400000;
      }
      SetAsNRDDateTime(TNRDDateTime{Wrap32(days), Wrap32(ms)});
      return;
    }
    case bftLogical:
      // For logical values, every operator acts as OR.
      SetAsBoolean(AsBoolean() || value.AsBoolean());
      return;
    default:
      notNumeric();
  }
}

TNRDCompareResult TNRDVariant::Compare(const TNRDVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                                       bool partialKey) const {
  // A partial key compares text only up to the length of value's text. StrLen gives -1 for
  // non-text values, which means the whole value is compared.
  const std::int32_t partialLength = partialKey ? value.StrLen() : -1;
  TNRDCompareResult r = CompareValues(FPData, value.FPData, FDataType, value.FDataType, IsNull(), value.IsNull(),
                                      partialLength, caseInsensitive, LOCALE_USER_DEFAULT, FDataSize, value.FDataSize);
  // Without three-valued logic, null sorts below every value and two nulls are equal.
  if (trueFalseNullLogic) return r;
  if (r == cmprLeftNull) return cmprLower;
  if (r == cmprRightNull) return cmprGreater;
  if (r == cmprBothNull) return cmprEqual;
  return r;
}

// ----- Raw comparison ---------------------------------------------------------------------------------
namespace {

template <typename T> TNRDCompareResult Order(T a, T b) {
  // Uses only <, so any type with that operator can be ordered.
  return a < b ? cmprLower : (b < a ? cmprGreater : cmprEqual);
}

// Floats in a total order an index can use: NaN sorts below every number and equals only NaN.
TNRDCompareResult OrderFloat(long double a, long double b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  // For example, NaN against 1.0 is lower, and NaN against NaN is equal.
  if (nanA || nanB) return nanA && nanB ? cmprEqual : nanA ? cmprLower : cmprGreater;
  return Order(a, b);
}

std::int32_t Partial(std::int32_t length, std::int32_t partialLength) {
  // For example, a length of 5 with a partial length of 3 gives 3; a partial length of -1 or 7
  // leaves 5.
  return partialLength >= 0 && partialLength < length ? partialLength : length;
}

}  // namespace

TNRDCompareResult CompareValues(const void* buffer1, const void* buffer2, TNRDBaseFieldType type1,
                                TNRDBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t partialLength,
                                bool caseInsensitive, int locale, std::int32_t size1, std::int32_t size2) {
  // Nulls are settled before any buffer is touched.
  if (isNull1 && isNull2) return cmprBothNull;
  if (isNull1) return cmprLeftNull;
  if (isNull2) return cmprRightNull;
  // A non-null value without bytes cannot be compared.
  if (buffer1 == nullptr || buffer2 == nullptr) throw ENRDException(30140, "Value is Null");
  TNRDBaseFieldType t = type1;
  TNRDMemoryPtr owned1, owned2;
  // Different types, and CLOBs even against each other, are converted to the common comparison
  // type. The converted buffers are held in owned1 and owned2 and freed on return. The size
  // arguments receive the converted sizes.
  if (type1 != type2 || type1 == bftClob || type1 == bftWideClob) {
    t = GetResultDataType(type1, type2, true);
    if (t == bftUnknown)
      throw ENRDException(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                          {BaseFieldTypeToSQLName(type1), BaseFieldTypeToSQLName(type2)});
    if (type1 != t) {
      owned1.reset(static_cast<std::uint8_t*>(ConvertValue(buffer1, size1, type1, size1, t)));
      buffer1 = owned1.get();
    }
    if (type2 != t) {
      owned2.reset(static_cast<std::uint8_t*>(ConvertValue(buffer2, size2, type2, size2, t)));
      buffer2 = owned2.get();
    }
  }
  const auto* p1 = static_cast<const std::uint8_t*>(buffer1);
  const auto* p2 = static_cast<const std::uint8_t*>(buffer2);
  // Fixed-size values must hold their width when the size is known.
  auto needs = [&](std::int32_t width) {
    // A negative size means unknown and is not checked.
    if ((size1 >= 0 && size1 < width) || (size2 >= 0 && size2 < width)) throw ENRDException(30140, "Value is Null");
  };
  const unsigned flags = SORT_STRINGSORT | (caseInsensitive ? NORM_IGNORECASE : 0u);
  switch (t) {
    case bftChar:
    case bftVarchar:
    case bftBytes: {
      // Bytes of known size are compared in full, zero bytes included; text counts only up to its
      // first zero. CompareStringA returns 1, 2 or 3 for less, equal or greater.
      std::int32_t n1 = Partial(t == bftBytes && size1 >= 0 ? size1 : AnsiLength(p1, size1), partialLength);
      std::int32_t n2 = Partial(t == bftBytes && size2 >= 0 ? size2 : AnsiLength(p2, size2), partialLength);
      int r = CompareStringA(locale, flags, reinterpret_cast<const char*>(p1), n1, reinterpret_cast<const char*>(p2), n2);
      if (r < 1 || r > 3) throw ENRDException(30045, "Unknown return code: %d", {r});
      return r == 1 ? cmprLower : r == 2 ? cmprEqual : cmprGreater;
    }
    case bftWideChar:
    case bftWideVarchar: {
      std::int32_t n1 = Partial(WideLength(p1, size1), partialLength);
      std::int32_t n2 = Partial(WideLength(p2, size2), partialLength);
      // The units are copied out (on the stack when short) so that the comparison sees aligned
      // UTF-16 text.
      char16_t small1[128], small2[128];
      std::u16string big1, big2;
      char16_t* w1 = small1;
      char16_t* w2 = small2;
      if (n1 > 128) {
        big1.resize(static_cast<std::size_t>(n1));
        w1 = big1.data();
      }
      if (n2 > 128) {
        big2.resize(static_cast<std::size_t>(n2));
        w2 = big2.data();
      }
      std::memcpy(w1, p1, static_cast<std::size_t>(n1) * 2);
      std::memcpy(w2, p2, static_cast<std::size_t>(n2) * 2);
      int r = WideCompareStringProc(LOCALE_USER_DEFAULT, flags, w1, n1, w2, n2);
      if (r < 1 || r > 3)
        throw ENRDException(30046,
                            "Unicode is not available on this version of Windows. Put the file \"unicows.dll\" "
                            "into the application's folder");
      return r == 1 ? cmprLower : r == 2 ? cmprEqual : cmprGreater;
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftDate:
    case bftTime:
      needs(GetDataTypeSize(t, 0));
      // Every integer, date and time type is compared as a signed 64-bit value, which holds each
      // of them exactly.
      return Order(GetStoredInt(p1, t), GetStoredInt(p2, t));
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      needs(GetDataTypeSize(t, 0));
      return OrderFloat(DecodeFloat(p1, t), DecodeFloat(p2, t));
    case bftDateTime: {
      needs(8);
      const TNRDDateTime a = TNRDDateTime::Decode(p1), b = TNRDDateTime::Decode(p2);
      // Date first, then time of day only when the dates are equal.
      TNRDCompareResult r = Order(a.Date, b.Date);
      return r != cmprEqual ? r : Order(a.Time, b.Time);
    }
    case bftLogical:
      needs(2);
      // False sorts below true, and any non-zero 16-bit value counts as true.
      return Order(GetLE16(p1) != 0, GetLE16(p2) != 0);
    default:
      throw ENRDException(30047, "Unknown DataType: '%s'", {BaseFieldTypeToSQLName(t)});
  }
}

int CompareKeyValuesGeneral(const void* buffer1, const void* buffer2, TNRDBaseFieldType type1,
                            TNRDBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t partialLength,
                            bool caseInsensitive, int locale, std::int32_t size1, std::int32_t size2) {
  // Maps the result to -1, 0 or 1 with null lowest: null against 5 gives -1, 5 against null gives
  // 1, and two nulls give 0.
  switch (CompareValues(buffer1, buffer2, type1, type2, isNull1, isNull2, partialLength, caseInsensitive, locale,
                        size1, size2)) {
    case cmprLower:
    case cmprLeftNull: return -1;
    case cmprGreater:
    case cmprRightNull: return 1;
    default: return 0;
  }
}

}  // namespace nrd

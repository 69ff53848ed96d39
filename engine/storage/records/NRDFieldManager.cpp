// Field manager, record buffer layout and field value exchange.
#include "engine/storage/records/NRDFieldManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/NRDConverts.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDTypesRoutines.h"
#include "engine/storage/database/NRDDatabaseData.h"

namespace nrd {

namespace {

// The advanced types GetFieldDataFromBuffer treats as BLOBs: it reports them as not NULL but
// copies none of their bytes.
bool IsBlobColumnType(TNRDAdvancedFieldType t) {
  return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}

// The text types whose value, when cut to its field by a default, gets its last unit zeroed as a
// terminator.
bool IsTextType(TNRDBaseFieldType t) {
  return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar;
}

// The range of values an autoincrement field of storage type t can hold.
void StorageRange(TNRDBaseFieldType t, std::int64_t& lo, std::int64_t& hi) {
  // Starts from the full 64-bit range; those limits stand wherever IntegerTypeRange leaves them
  // unchanged.
  lo = INT64_MIN;
  hi = INT64_MAX;
  IntegerTypeRange(t, lo, hi);
}

std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }
const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }

}  // namespace

// The field definitions come first, because the offsets are recalculated from them and the last
// autoincrement values are sized by their count.
void TNRDBaseFieldManager::LoadMetadata(TStream& stream) {
  FFieldDefs.LoadFromStream(stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TNRDBaseFieldManager::SaveMetadata(TStream& stream) const { FFieldDefs.SaveToStream(stream); }

// The vector is indexed by field number and sized to the field count. Fields that are not
// autoincrement hold 0; the others start at their initial value.
void TNRDBaseFieldManager::InitLastAutoIncValues() {
  FLastAutoIncValues.assign(static_cast<std::size_t>(FFieldDefs.GetCount()), 0);
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    if (f->IsAutoinc()) FLastAutoIncValues[static_cast<std::size_t>(i)] = f->FAutoincInitialValue;
  }
}

// Reads a 32-bit count and then that many 64-bit little-endian values, advancing offset past them.
// With bufferSize 100 and offset 10, 86 bytes follow the count, so n may be at most 10. A larger
// or negative count raises 10159 before anything changes. The vector takes the count read, which
// need not match the field count.
void TNRDBaseFieldManager::LoadMostUpdated(const std::uint8_t* buffer, std::int32_t bufferSize, std::int32_t& offset) {
  const char* kRead = "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
  if (offset < 0 || offset > bufferSize - 4) throw ENRDException(10159, kRead, {offset, bufferSize, 4, 0});
  const std::int32_t n = static_cast<std::int32_t>(GetLE32(buffer + offset));
  if (n < 0 || n > (bufferSize - offset - 4) / 8)
    throw ENRDException(10159, kRead, {offset + 4, bufferSize, static_cast<std::int64_t>(n) * 8, bufferSize - offset - 4});
  offset += 4;
  FLastAutoIncValues.assign(static_cast<std::size_t>(n), 0);
  for (std::int32_t i = 0; i < n; ++i) {
    FLastAutoIncValues[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(GetLE64(buffer + offset));
    offset += 8;
  }
}

// Writes the layout LoadMostUpdated reads. The whole block must fit at offset before any byte is
// written; otherwise 10158 is raised.
void TNRDBaseFieldManager::SaveMostUpdated(std::uint8_t* buffer, std::int32_t bufferSize, std::int32_t& offset) const {
  const std::int32_t need = MostUpdatedSize();
  if (offset < 0 || offset > bufferSize - need)
    throw ENRDException(10158, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        {offset, bufferSize, need, 0});
  PutLE32(buffer + offset, static_cast<std::uint32_t>(FLastAutoIncValues.size()));
  offset += 4;
  for (std::int64_t v : FLastAutoIncValues) {
    PutLE64(buffer + offset, static_cast<std::uint64_t>(v));
    offset += 8;
  }
}

// The memory buffer is zeroed first, so a field's bytes beyond its disk size, and any room no
// field uses, read as zero. The null bitmap sits at offset 0 in both forms.
void TNRDBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const void* diskBuffer, void* memBuffer) const {
  std::memset(memBuffer, 0, static_cast<std::size_t>(FFieldDefs.GetMemoryRecordBufferSize()));
  std::memcpy(memBuffer, diskBuffer, static_cast<std::size_t>(FFieldDefs.NullBitmapSize()));
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    std::memcpy(Bytes(memBuffer) + f->FMemoryOffset, Bytes(diskBuffer) + f->FDiskOffset,
                static_cast<std::size_t>(f->FDiskDataSize));
  }
}

// Precomputes the copies of DiskRecordBufferToMemRecordBuffer, merging fields that follow each
// other in both forms into one run. For example, a field at memory 4, disk 4, size 4, followed by
// one at memory 8, disk 8, size 2, gives one run of 6 bytes.
TNRDRecordDecodePlan::TNRDRecordDecodePlan(const TNRDFieldDefs& fieldDefs) {
  FMemorySize = fieldDefs.GetMemoryRecordBufferSize();
  auto add = [&](std::int32_t memoryOffset, std::int32_t diskOffset, std::int32_t size) {
    if (size <= 0) return;
    if (!FRuns.empty()) {
      Run& last = FRuns.back();
      if (last.MemoryOffset + last.Size == memoryOffset && last.DiskOffset + last.Size == diskOffset) {
        last.Size += size;
        return;
      }
    }
    FRuns.push_back({memoryOffset, diskOffset, size});
  };
  add(0, 0, fieldDefs.NullBitmapSize());
  for (std::int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = fieldDefs.GetFieldDef(i);
    add(f->FMemoryOffset, f->FDiskOffset, f->FDiskDataSize);
  }
  // Runs are in field order; sorted by memory offset, the memory bytes no run writes can be listed
  // as gaps for Decode to zero. Offsets are clamped to the buffer size, and the max keeps
  // overlapping runs from moving covered backwards.
  std::vector<Run> byMemory = FRuns;
  std::sort(byMemory.begin(), byMemory.end(), [](const Run& a, const Run& b) { return a.MemoryOffset < b.MemoryOffset; });
  std::int32_t covered = 0;  // every byte below it is written by a run or listed as a gap
  for (const Run& r : byMemory) {
    const std::int32_t from = std::min(r.MemoryOffset, FMemorySize);
    if (from > covered) FGaps.emplace_back(covered, from - covered);
    covered = std::max(covered, std::min(r.MemoryOffset + r.Size, FMemorySize));
  }
  if (FMemorySize > covered) FGaps.emplace_back(covered, FMemorySize - covered);
  FDiskSize = fieldDefs.GetDiskRecordBufferSize();
  // True when a single run writes every disk byte, so Encode need not clear the disk buffer first.
  FCoversAllDisk = FRuns.size() == 1 && FRuns[0].DiskOffset == 0 && FRuns[0].Size == FDiskSize;
}

void TNRDRecordDecodePlan::Encode(const void* memBuffer, void* diskBuffer) const {
  if (!FCoversAllDisk) std::memset(diskBuffer, 0, static_cast<std::size_t>(FDiskSize));
  for (const Run& r : FRuns)
    std::memcpy(Bytes(diskBuffer) + r.DiskOffset, Bytes(memBuffer) + r.MemoryOffset, static_cast<std::size_t>(r.Size));
}

// Zeroing only the gaps and then copying the runs fills every memory byte. This gives the same
// result as DiskRecordBufferToMemRecordBuffer without clearing the whole buffer.
void TNRDRecordDecodePlan::Decode(const void* diskBuffer, void* memBuffer) const {
  for (const auto& [offset, size] : FGaps) std::memset(Bytes(memBuffer) + offset, 0, static_cast<std::size_t>(size));
  for (const Run& r : FRuns)
    std::memcpy(Bytes(memBuffer) + r.MemoryOffset, Bytes(diskBuffer) + r.DiskOffset, static_cast<std::size_t>(r.Size));
}

// The disk buffer is cleared first so that bytes no field writes are zero.
void TNRDBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const void* memBuffer, void* diskBuffer) const {
  std::memset(diskBuffer, 0, static_cast<std::size_t>(FFieldDefs.GetDiskRecordBufferSize()));
  std::memcpy(diskBuffer, memBuffer, static_cast<std::size_t>(FFieldDefs.NullBitmapSize()));
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    std::memcpy(Bytes(diskBuffer) + f->FDiskOffset, Bytes(memBuffer) + f->FMemoryOffset,
                static_cast<std::size_t>(f->FDiskDataSize));
  }
}

// Compares the null bitmaps and then each field's first FDiskDataSize bytes in the memory form.
// Memory bytes past a field's disk size are not compared, while a NULL field's bytes are.
bool TNRDBaseFieldManager::CompareRecordBuffers(const void* buffer1, const void* buffer2) const {
  if (std::memcmp(buffer1, buffer2, static_cast<std::size_t>(FFieldDefs.NullBitmapSize())) != 0) return false;
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    if (std::memcmp(Bytes(buffer1) + f->FMemoryOffset, Bytes(buffer2) + f->FMemoryOffset,
                    static_cast<std::size_t>(f->FDiskDataSize)) != 0)
      return false;
  }
  return true;
}

// Returns true at the first BLOB field, so only that field's block size is checked; 10421 is
// raised when it is zero.
bool TNRDBaseFieldManager::BlobFieldsPresent() const {
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    if (!f->IsBlob()) continue;
    if (f->FBLOBBlockSize == 0) throw ENRDException(10421, "BLOB block size should be > 0 for field %s", {f->FName});
    return true;
  }
  return false;
}

void TNRDBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TNRDBaseSession* session, void* recordBuffer) {
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    // BLOB fields and fields without a default are left as they are. A default expression is
    // evaluated for the session; otherwise the stored default is copied.
    if (f->IsBlob() || f->FDefaultValue.IsNull()) continue;
    TNRDVariant value;
    if (f->FDefaultValueExpr) {
      f->FDefaultValueExpr->GetValue(session, value);
    } else {
      value.Assign(f->FDefaultValue, true);
    }
    // A default with a character the code page lacks (one kept from before such defaults were
    // refused) is refused as a stored text with one is, not stored with '?' in its place.
    const bool eightBit = f->FBaseFieldType == bftChar || f->FBaseFieldType == bftVarchar;
    if (eightBit && !value.IsNull() && value.IsWideStringDataType())
      CheckFitsCodePage(value.AsWideString(), f->FName);
    if (!value.IsNull() && value.IsStringDataType() && !IsStringBaseFieldType(f->FBaseFieldType)) {
      // The text of a default is read as an 8-bit text, whose conversions read the ISO forms of
      // dates and times (the default is kept as a wide text); an integer column's as a 64-bit
      // number first: read straight into the column's type, a CARDINAL's past the greatest
      // INTEGER was refused.
      value.TryToReduceWideStringToAnsiString();
      // For example, a default text "42" for an integer column becomes a 64-bit number here and is
      // then cast to the column's type by CastForStore.
      if (IsIntegerBaseFieldType(f->FBaseFieldType)) value.Cast(bftSignedInt64);
    }
    if (!value.IsNull() && value.DataType() != f->FBaseFieldType) value.CastForStore(f->FBaseFieldType);
    std::uint8_t* field = Bytes(recordBuffer) + f->FMemoryOffset;
    const std::size_t room = static_cast<std::size_t>(f->FMemoryDataSize);
    // The field starts from zeros, so an empty text leaves nothing of an earlier value behind
    // and a shorter value is zero-padded.
    std::memset(field, 0, room);
    // Byte fields go through StoreByteString with the length capped at the field's capacity, so a
    // VarBytes default gets its markers.
    if (f->FBaseFieldType == bftBytes || f->FBaseFieldType == bftVarBytes) {
      // Cut to the declared width, in the form the field is read in.
      const std::int32_t size = value.IsNull() || value.pData() == nullptr ? 0 : value.DataSize();
      StoreByteString(f->FBaseFieldType, field, f->FMemoryDataSize, value.pData(),
                      std::min(size, StoredValueCapacity(f->FBaseFieldType, f->FMemoryDataSize)));
    } else if (!value.IsNull() && value.pData() != nullptr && value.DataSize() > 0) {
      const std::size_t n = std::min(room, static_cast<std::size_t>(value.DataSize()));
      std::memcpy(field, value.pData(), n);
      // A text cut to its field keeps its terminator.
      if (IsTextType(f->FBaseFieldType) && n == room) {
        const std::size_t unit = (f->FBaseFieldType == bftWideChar || f->FBaseFieldType == bftWideVarchar) ? 2 : 1;
        if (room >= unit) std::memset(field + room - unit, 0, unit);
      }
    }
    SetFieldNull(recordBuffer, i, false);
  }
}

// A NULL autoincrement field gets the next value. A value the user gave goes to UpdateLastAutoinc,
// which raises the last value only when the given value is greater.
void TNRDBaseFieldManager::ApplyAutoincsToRecordBuffer(TNRDBaseSession* session, void* recordBuffer) {
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    TNRDFieldDef* f = FFieldDefs.GetFieldDef(i);
    if (!f->IsAutoinc()) continue;
    std::uint8_t* field = Bytes(recordBuffer) + f->FMemoryOffset;
    const std::size_t width = static_cast<std::size_t>(std::min(f->FMemoryDataSize, 8));
    if (IsFieldNull(recordBuffer, i)) {
      const std::int64_t next = GetNextAutoinc(session, i);
      std::uint8_t le[8];
      PutLE64(le, static_cast<std::uint64_t>(next));
      // The low width bytes of the little-endian value are stored: 300 in a 4-byte field becomes
      // 2C 01 00 00.
      std::memcpy(field, le, width);
      SetFieldNull(recordBuffer, i, false);
    } else {
      // A value the user gave: read in its own type, so a negative signed value stays negative.
      std::uint8_t le[8] = {};
      std::memcpy(le, field, width);
      const std::int64_t v = GetStoredInt(le, f->FBaseFieldType);
      UpdateLastAutoinc(session, i, v);
    }
  }
}

// Adds the increment (1 when it is 0) to the last value. The result is past the maximum when the
// addition overflows, exceeds the type's high limit, or exceeds FAutoincMaxValue (0 meaning none).
// A cycled field whose minimum lies in the type's range restarts at that minimum. Otherwise, and
// for a result below the low limit, 20160 is raised. Example: maximum 100, last 100, step 1 gives
// 101, so a cycled field with minimum 1 returns 1.
std::int64_t TNRDBaseFieldManager::IncrementLastAutoinc(std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.GetCount()) throw ENRDException(30402, "Field #%d not found", {fieldNo});
  if (static_cast<std::size_t>(fieldNo) >= FLastAutoIncValues.size())
    throw ENRDException(30403, "Field #%d not found", {fieldNo});
  const TNRDFieldDef* f = FFieldDefs.GetFieldDef(fieldNo);
  std::int64_t& last = FLastAutoIncValues[static_cast<std::size_t>(fieldNo)];
  const std::int64_t step = f->FAutoincIncrement != 0 ? f->FAutoincIncrement : 1;
  std::int64_t lo, hi;
  StorageRange(f->FBaseFieldType, lo, hi);
  std::int64_t next;
  const bool wrapped = __builtin_add_overflow(last, step, &next);
  if (!wrapped) last = next;
  const bool pastMax = wrapped || next > hi || (f->FAutoincMaxValue != 0 && next > f->FAutoincMaxValue);
  // A value its field cannot hold is refused instead of being stored cut to the field's width.
  if (pastMax && f->FAutoincCycled && f->FAutoincMinValue >= lo && f->FAutoincMinValue <= hi) {
    last = f->FAutoincMinValue;
  } else if (pastMax || next < lo) {
    throw ENRDException(20160, "Autoinc max value exceeded for field '%s'", {f->FName});
  }
  return last;
}

// The value is also kept in the session, keyed by the field's object ID, so GetLastAutoinc for
// that session returns it.
std::int64_t TNRDBaseFieldManager::GetNextAutoinc(TNRDBaseSession* session, std::int32_t fieldNo) {
  const std::int64_t value = IncrementLastAutoinc(fieldNo);
  if (session != nullptr)
    session->SetObject(std::make_unique<TNRDSessionNamedObjectSequenceValue>(
        FFieldDefs.GetFieldDef(fieldNo)->FObjectID, value));
  return value;
}

// The session's own value comes first. A multi-user session without one raises 30012; otherwise
// the shared last value is returned, or 0 for a field that is not autoincrement.
std::int64_t TNRDBaseFieldManager::GetLastAutoinc(TNRDBaseSession* session, std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.GetCount()) throw ENRDException(30402, "Field #%d not found", {fieldNo});
  const TNRDFieldDef* f = FFieldDefs.GetFieldDef(fieldNo);
  if (session != nullptr) {
    if (auto* seq = dynamic_cast<TNRDSessionNamedObjectSequenceValue*>(session->GetObjectByID(f->FObjectID)))
      return seq->FValue;
    if (session->MultiUser())
      throw ENRDException(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", {f->FName});
  }
  if (f->IsAutoinc() && static_cast<std::size_t>(fieldNo) < FLastAutoIncValues.size())
    return FLastAutoIncValues[static_cast<std::size_t>(fieldNo)];
  return 0;
}

void TNRDBaseFieldManager::UpdateLastAutoinc(TNRDBaseSession* session, std::int32_t fieldNo, std::int64_t insertedValue) {
  if (fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= FLastAutoIncValues.size() || fieldNo >= FFieldDefs.GetCount())
    throw ENRDException(30403, "Field #%d not found", {fieldNo});
  std::int64_t& last = FLastAutoIncValues[static_cast<std::size_t>(fieldNo)];
  // Smaller or equal values change neither the last value nor the session, so inserting 5 after 10
  // keeps 10.
  if (insertedValue <= last) return;
  last = insertedValue;
  if (session != nullptr)
    session->SetObject(std::make_unique<TNRDSessionNamedObjectSequenceValue>(
        FFieldDefs.GetFieldDef(fieldNo)->FObjectID, insertedValue));
}

// ----- field value exchange ------------------------------------------------------------------------
bool GetFieldDataFromBuffer(std::int32_t fieldNo, const TNRDFieldDefs& fieldDefs, void* buffer,
                            const void* recordBuffer) {
  // False means the field is NULL. True with nothing copied means the buffer is null or the field
  // is a BLOB type. Some types are widened for the caller: a Shortint's byte becomes a signed
  // 16-bit value (0xFF gives -1), a Cardinal a zero-extended 64-bit value, and Single and Extended
  // a double. Other types copy FMemoryDataSize bytes as they are.
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
    throw ENRDException(10000, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, fieldDefs.GetCount()});
  if (recordBuffer == nullptr) throw ENRDException(10003, "Nil pointer occured");
  if (IsFieldNull(recordBuffer, fieldNo)) return false;
  const TNRDFieldDef* f = fieldDefs.GetFieldDef(fieldNo);
  if (buffer == nullptr || IsBlobColumnType(f->FAdvancedFieldType)) return true;
  try {
    const std::uint8_t* src = Bytes(recordBuffer) + f->FMemoryOffset;
    switch (f->FAdvancedFieldType) {
      case aftShortint: {
        const std::int16_t v = static_cast<std::int8_t>(src[0]);
        std::memcpy(buffer, &v, 2);
        break;
      }
      case aftCardinal: {
        const std::uint64_t v = GetLE32(src);
        std::memcpy(buffer, &v, 8);
        break;
      }
      case aftSingle: {
        float s;
        std::memcpy(&s, src, 4);
        const double v = s;
        std::memcpy(buffer, &v, 8);
        break;
      }
      case aftExtended: {
        const double v = static_cast<double>(GetExtended(src));
        std::memcpy(buffer, &v, 8);
        break;
      }
      default:
        std::memcpy(buffer, src, static_cast<std::size_t>(f->FMemoryDataSize));
    }
  } catch (const std::exception&) {
    throw ENRDException(10002, "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                        {fieldNo, f->FMemoryOffset, f->FMemoryDataSize});
  }
  return true;
}

void SetFieldDataToBuffer(std::int32_t fieldNo, const TNRDFieldDefs& fieldDefs, const void* buffer,
                          void* recordBuffer) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
    throw ENRDException(10004, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, fieldDefs.GetCount()});
  if (recordBuffer == nullptr) throw ENRDException(10003, "Nil pointer occured");
  const TNRDFieldDef* f = fieldDefs.GetFieldDef(fieldNo);
  const auto t = f->FAdvancedFieldType;
  // An empty text (a zero first byte, or two zero bytes for wide types) is stored as NULL rather
  // than as an empty value.
  const bool emptyText = buffer != nullptr &&
                         (((t == aftChar || t == aftString || t == aftGuid) && Bytes(buffer)[0] == 0) ||
                          ((t == aftWideChar || t == aftWideString) && Bytes(buffer)[0] == 0 && Bytes(buffer)[1] == 0));
  if (buffer == nullptr || emptyText) {
    SetFieldNull(recordBuffer, fieldNo, true);
    return;
  }
  SetFieldNull(recordBuffer, fieldNo, false);
  std::uint8_t* dst = Bytes(recordBuffer) + f->FMemoryOffset;
  switch (t) {
    // Only the low byte of the 16-bit value is kept, so 300 is stored as 44.
    case aftShortint: {
      std::int16_t v;
      std::memcpy(&v, buffer, 2);
      dst[0] = static_cast<std::uint8_t>(v & 0xFF);
      break;
    }
    case aftCardinal: std::memcpy(dst, buffer, 4); break;
    case aftSingle: {
      double v;
      std::memcpy(&v, buffer, 8);
      const float s = static_cast<float>(v);
      std::memcpy(dst, &s, 4);
      break;
    }
    case aftExtended: {
      double v;
      std::memcpy(&v, buffer, 8);
      PutExtended(dst, v);
      break;
    }
    default: std::memcpy(dst, buffer, static_cast<std::size_t>(f->FMemoryDataSize));
  }
}

// For Bytes and VarBytes the room's last byte is a marker, so the data width is roomSize - 1;
// other types give the whole room. A VarBytes value that ended early is found by scanning back
// over zeros to its end mark. Example: in a room of 9, a 3-byte value has its end mark at 3 and
// the ended marker at 8, so the scan from 7 stops at 3 and 3 is returned. Without those markers,
// the full width is returned.
std::int32_t StoredValueSize(TNRDBaseFieldType type, const std::uint8_t* room, std::int32_t roomSize) {
  if ((type != bftBytes && type != bftVarBytes) || roomSize < 1) return roomSize;
  const std::int32_t width = roomSize - 1;
  if (type == bftVarBytes && room[width] == kVarBytesEnded) {
    std::int32_t end = width - 1;
    while (end >= 0 && room[end] == 0) --end;
    if (end >= 0 && room[end] == kVarBytesEndMark) return end;
  }
  return width;
}

// Clears the room, copies the data and, for VarBytes, marks the length. A value filling the width
// puts the filled marker in the last byte; a shorter one puts the end mark right after the data
// and the ended marker in the last byte. size must not exceed roomSize - 1.
void StoreByteString(TNRDBaseFieldType type, std::uint8_t* room, std::int32_t roomSize, const void* data,
                     std::int32_t size) {
  const std::int32_t width = roomSize - 1;
  std::memset(room, 0, static_cast<std::size_t>(roomSize));
  if (size > 0) std::memcpy(room, data, static_cast<std::size_t>(size));
  if (type != bftVarBytes) return;
  if (size == width) {
    room[width] = kVarBytesFilled;
  } else {
    room[size] = kVarBytesEndMark;
    room[width] = kVarBytesEnded;
  }
}

// Null pointers raise 10122 or 10123; a length of zero or less counts as equal without any
// comparison.
bool BuffersEqual(const void* buffer1, const void* buffer2, std::int32_t n) {
  if (buffer1 == nullptr) throw ENRDException(10122, "Nil pointer occured");
  if (buffer2 == nullptr) throw ENRDException(10123, "Nil pointer occured");
  return n <= 0 || std::memcmp(buffer1, buffer2, static_cast<std::size_t>(n)) == 0;
}

}  // namespace nrd

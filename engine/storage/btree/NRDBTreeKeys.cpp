/*
 * Builds and compares the byte keys stored in B-tree index pages, and tracks positions inside a
 * tree. TNRDKeyPath holds the page, entry number and entry count at each level from root to leaf.
 * It also converts a position to and from one integer whose digits are entry numbers.
 * TNRDRecordKeyRef must first be given a layout by Assign: each index column becomes a null flag
 * plus the field's bytes. Text can be cut to its indexed size in short keys and is kept whole in
 * full keys. When cut texts tie, it may read both records and compare full keys instead.
 * TNRDPageKeyRef orders keys that are a bare little-endian Int32.
 */
#include "engine/storage/btree/NRDBTreeKeys.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDVariant.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/records/NRDMetadata.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {

[[noreturn]] void InternalIndexError() { throw ENRDException(20020, "Internal index error"); }

bool IsTextType(TNRDBaseFieldType t) {
  return t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
}
bool IsWideTextType(TNRDBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }

// Kept texts of two cut values are equal in their base letters (primary collation strength).
bool BaseLettersEqual(const TNRDKeyPart& part, const std::uint8_t* v1, const std::uint8_t* v2,
                      std::int32_t valueBytes) {
  // SORT_STRINGSORT treats punctuation as symbols, and the two NORM flags drop case and nonspacing
  // marks such as accents. What is left to compare is the base letters.
  const unsigned flags = SORT_STRINGSORT | NORM_IGNORECASE | NORM_IGNORENONSPACE;
  if (IsWideTextType(part.DataType)) {
    const std::int32_t n = valueBytes / 2;
    std::u16string a(static_cast<std::size_t>(n), u'\0'), b(static_cast<std::size_t>(n), u'\0');
    for (std::int32_t i = 0; i < n; ++i) {
      // Key bytes hold each wide character little-endian and possibly unaligned, so each character
      // is rebuilt from its two bytes instead of being read through a char16_t pointer.
      a[static_cast<std::size_t>(i)] = static_cast<char16_t>(v1[2 * i] | v1[2 * i + 1] << 8);
      b[static_cast<std::size_t>(i)] = static_cast<char16_t>(v2[2 * i] | v2[2 * i + 1] << 8);
    }
    return CompareStringW(LOCALE_USER_DEFAULT, flags, a.data(), n, b.data(), n) == CSTR_EQUAL;
  }
  return CompareStringA(LOCALE_USER_DEFAULT, flags, reinterpret_cast<const char*>(v1), valueBytes,
                        reinterpret_cast<const char*>(v2), valueBytes) == CSTR_EQUAL;
}

// True when a cut value has no terminator among its kept bytes (it may go on beyond them).
bool FillsKeptWidth(const TNRDKeyPart& part, const std::uint8_t* value, std::int32_t valueBytes) {
  if (IsWideTextType(part.DataType)) {
    // A terminator is a zero character at an even offset; a trailing odd byte is not examined.
    for (std::int32_t i = 0; i + 1 < valueBytes; i += 2)
      if ((value[i] | value[i + 1]) == 0) return false;
    return true;
  }
  if (IsTextType(part.DataType)) return std::memchr(value, 0, static_cast<std::size_t>(valueBytes)) == nullptr;
  // Non-text parts have no terminator, so they count as filling their kept width.
  return true;
}

}  // namespace

// ----- TNRDKeyPath -------------------------------------------------------------------------------

void TNRDKeyPath::Assign(const TNRDKeyPath& source) {
  Count = source.Count;
  ItemNo = source.ItemNo;
  PositionType = source.PositionType;
  IndexState = source.IndexState;
  // Only the used levels are copied. The clamp stops a Count outside 0..32 from reading or writing
  // beyond Items.
  std::copy(source.Items, source.Items + std::clamp(source.Count, 0, kMaxKeyPathLevels), Items);
}

void TNRDKeyPath::AddItem(std::int32_t pageNo, std::int32_t entryNo, std::int32_t entryCount) {
  // A tree deeper than a path can hold only arises from damaged (circular) links.
  if (ItemNo < 0 || ItemNo >= kMaxKeyPathLevels) InternalIndexError();
  Items[ItemNo] = TNRDKeyPathItem{pageNo, entryNo, entryCount};
  ++ItemNo;
  ++Count;
  if (Count > kMaxKeyPathLevels) InternalIndexError();
}

bool TNRDKeyPath::PageExists(std::int32_t pageNo) const {
  for (std::int32_t i = 0; i < Count; ++i)
    if (Items[i].PageNo == pageNo) return true;
  return false;
}

// Both paths must have the same depth and pass through the same pages down to the first level
// whose entry numbers differ; that level decides the order. Example: entries (2,5) against (2,7)
// on the same pages gives -1.
std::int32_t TNRDKeyPath::Compare(const TNRDKeyPath& other) const {
  if (Count != other.Count) throw ENRDException(20051, "Invalid index key path");
  for (std::int32_t i = 0; i < Count; ++i) {
    if (Items[i].PageNo != other.Items[i].PageNo) throw ENRDException(20052, "Invalid index key path");
    if (Items[i].EntryNo != other.Items[i].EntryNo) return Items[i].EntryNo < other.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

double TNRDKeyPath::GetApproxRecNoInPercents() const {
  double a = 1;
  double b = 0;
  // The levels form a mixed-radix fraction, walked from the leaf up. Example: root entry 1 of 4
  // and leaf entry 3 of 10. At the leaf, b = 3 and a = 10; at the root, b = 3 + 1*10 = 13 and a =
  // 40; the result is 13/40 = 0.325.
  for (std::int32_t i = Count - 1; i >= 0; --i) {
    b += Items[i].EntryNo * a;
    // A level whose EntryCount is zero counts as 1, so the divisor never becomes zero.
    a *= std::max(Items[i].EntryCount, 1);
  }
  return Count == 0 ? 0 : b / a;
}

std::int64_t TNRDKeyPath::GetBitmapRecNoByIndexPosition(std::int32_t maxEntriesPerPage) const {
  // Example: maxEntriesPerPage 9 gives base 10. Root entry 1 and leaf entry 3 give digits 2 and 4,
  // so the number is 24. Adding 1 to each entry keeps every digit nonzero, so leading levels
  // cannot vanish.
  const std::int64_t base = static_cast<std::int64_t>(maxEntriesPerPage) + 1;
  if (base < 2) InternalIndexError();
  std::int64_t result = 0;
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::int64_t digit = static_cast<std::int64_t>(Items[i].EntryNo) + 1;
    if (digit < 1 || digit >= base) InternalIndexError();
    // This bound guarantees that result * base + digit does not exceed INT64_MAX before it is
    // computed.
    if (result > (INT64_MAX - digit) / base) InternalIndexError();
    result = result * base + digit;
  }
  return result;
}

void TNRDKeyPath::FillItemsByBitmapRecNo(std::int64_t recordNo, std::int32_t maxEntriesPerPage) {
  const std::int64_t base = static_cast<std::int64_t>(maxEntriesPerPage) + 1;
  if (base < 2 || recordNo < 0) InternalIndexError();
  std::int32_t digits[kMaxKeyPathLevels];
  std::int32_t n = 0;
  // Digits come out leaf first. Example: 24 in base 10 gives 4, then 2, and the reversed fill
  // gives entries 1 and 3. A recordNo of 0 gives an empty path.
  for (std::int64_t r = recordNo; r > 0; r /= base) {
    if (n == kMaxKeyPathLevels) InternalIndexError();
    const auto digit = static_cast<std::int32_t>(r % base);
    // A zero digit cannot come from GetBitmapRecNoByIndexPosition, because there every digit is at
    // least 1.
    if (digit == 0) InternalIndexError();
    digits[n++] = digit;
  }
  Count = n;
  ItemNo = n;
  for (std::int32_t level = 0; level < n; ++level)
    Items[level] = TNRDKeyPathItem{-1, digits[n - 1 - level] - 1, 0};
}

// ----- TNRDBTreeKeyRef ------------------------------------------------------------------------------

int TNRDBTreeKeyRef::CompareReferences(const std::uint8_t* reference1, const std::uint8_t* reference2,
                                       std::int32_t size) {
  if (size == 6) {
    const auto p1 = static_cast<std::int32_t>(GetLE32(reference1));
    const auto p2 = static_cast<std::int32_t>(GetLE32(reference2));
    if (p1 != p2) return p1 < p2 ? -1 : 1;
    const std::uint16_t i1 = GetLE16(reference1 + 4);
    const std::uint16_t i2 = GetLE16(reference2 + 4);
    return (i1 > i2) - (i1 < i2);
  }
  for (std::int32_t i = 0; i < size; ++i)
    if (reference1[i] != reference2[i]) return reference1[i] < reference2[i] ? -1 : 1;
  return 0;
}

// ----- TNRDRecordKeyRef -----------------------------------------------------------------------------

void TNRDRecordKeyRef::SetPartCount(std::int32_t count) {
  TNRDBTreeKeyRef::SetPartCount(count);
  // A compare length of -1 means the part is compared on its whole stored width.
  FCompareLengths.assign(static_cast<std::size_t>(count), -1);
}

void TNRDRecordKeyRef::Assign(const TNRDIndexDef& indexDef, TNRDTableData* tableData) {
  LTableData = tableData;
  SetPartCount(indexDef.ColumnCount());
  // Comparisons start with every part included, and compare lengths are reset to whole width by
  // SetPartCount.
  FCompareFieldCount = PartCount();
  FShortKeySize = 0;
  FFullKeySize = 0;
  if (tableData == nullptr || !tableData->FFieldManager) throw ENRDException(20044, "Pointer is nil");
  const TNRDFieldDefs& fieldDefs = tableData->FFieldManager->FFieldDefs;
  std::int32_t shortTotal = 0;
  std::int32_t fullTotal = 0;
  for (std::int32_t i = 0; i < PartCount(); ++i) {
    const TNRDIndexColumn& column = indexDef.GetIndexColumn(i);
    TNRDKeyPart& part = Parts[static_cast<std::size_t>(i)];
    // Parts are packed one after another, so each part's offset is the sum of the sizes before it.
    part.OffsetInShortKeyBuffer = shortTotal;
    part.OffsetInFullKeyBuffer = fullTotal;
    const std::int32_t fieldIndex = fieldDefs.GetDefNumberByName(column.FFieldName);
    if (fieldIndex < 0) throw ENRDException(20043, "Cannot find index field '%s'", {column.FFieldName});
    const TNRDFieldDef& field = *fieldDefs.GetFieldDef(fieldIndex);
    if (field.FBaseFieldType == bftBlob || field.FBaseFieldType == bftClob || field.FBaseFieldType == bftWideClob)
      throw ENRDException(20295,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, "
                          "please use CAST(blob_field, string) function to convert BLOB field to a string "
                          "expression before indexing.",
                          {column.FFieldName});
    part.OffsetInRecordBuffer = field.FMemoryOffset;
    part.FieldNo = fieldIndex;
    // The indexed size of a wide text keeps whole characters; a stored size below zero keeps none.
    std::int32_t indexed = std::max(column.FMaxIndexedSize, 0);
    if (IsWideTextType(field.FBaseFieldType)) indexed &= ~1;
    if (indexed < field.FMemoryDataSize) {
      part.AddedSize = 2;
      part.ShortSize = indexed + 3;
    } else {
      part.AddedSize = 0;
      // A part whose indexed size reaches the field's size is stored whole, so its short and full
      // sizes match.
      part.ShortSize = field.FMemoryDataSize + 1;
    }
    part.FullSize = field.FMemoryDataSize + 1;
    shortTotal += part.ShortSize;
    fullTotal += part.FullSize;
    FShortKeySize += part.ShortSize;
    FFullKeySize += part.FullSize;
    part.DataType = field.FBaseFieldType;
    part.Descending = column.FDescending;
    part.CaseInsensitive = column.FCaseInsensitive;
  }
}

void TNRDRecordKeyRef::MakeShortKeyFromRecordBuffer(const void* recordBuffer, std::uint8_t* keyBuffer) {
  // The buffer is kept so that CompareShortKeys can rebuild this key's full key when no reference1
  // is given. The buffer must still be valid at that point.
  LRecordBuffer = recordBuffer;
  const auto* record = static_cast<const std::uint8_t*>(recordBuffer);
  for (const TNRDKeyPart& part : Parts) {
    std::uint8_t* p = keyBuffer + part.OffsetInShortKeyBuffer;
    if (IsFieldNull(record, part.FieldNo)) {
      // A NULL part writes only its flag; its value bytes keep whatever the key buffer already
      // held.
      p[0] = 1;
      continue;
    }
    p[0] = 0;
    // This is the kept value width: ShortSize minus the flag byte and the added zero bytes.
    const std::int32_t valueBytes = part.ShortSize - part.AddedSize - 1;
    std::memcpy(p + 1, record + part.OffsetInRecordBuffer, static_cast<std::size_t>(valueBytes));
    // The two added zero bytes act as a terminator after the cut text, for both narrow and wide
    // characters.
    if (part.AddedSize > 0) std::memset(p + 1 + valueBytes, 0, static_cast<std::size_t>(part.AddedSize));
  }
}

void TNRDRecordKeyRef::MakeFullKeyFromRecordBuffer(const void* recordBuffer, std::uint8_t* keyBuffer) const {
  const auto* record = static_cast<const std::uint8_t*>(recordBuffer);
  for (const TNRDKeyPart& part : Parts) {
    std::uint8_t* p = keyBuffer + part.OffsetInFullKeyBuffer;
    if (IsFieldNull(record, part.FieldNo)) {
      p[0] = 1;
      continue;
    }
    p[0] = 0;
    std::memcpy(p + 1, record + part.OffsetInRecordBuffer, static_cast<std::size_t>(part.FullSize - 1));
  }
}

bool TNRDRecordKeyRef::SameKeyBytes(const void* recordBuffer1, const void* recordBuffer2) const {
  const auto* r1 = static_cast<const std::uint8_t*>(recordBuffer1);
  const auto* r2 = static_cast<const std::uint8_t*>(recordBuffer2);
  for (const TNRDKeyPart& part : Parts) {
    const bool null1 = IsFieldNull(r1, part.FieldNo);
    if (null1 != IsFieldNull(r2, part.FieldNo)) return false;
    if (null1) continue;
    // The whole in-memory field width is compared, including bytes after a text terminator.
    const std::size_t size = static_cast<std::size_t>(part.FullSize - 1);
    if (std::memcmp(r1 + part.OffsetInRecordBuffer, r2 + part.OffsetInRecordBuffer, size) != 0) return false;
  }
  return true;
}

void TNRDRecordKeyRef::MakeFullKeyByRecordID(const std::uint8_t* recordID, std::uint8_t* keyBuffer,
                                             std::int32_t sessionID) {
  if (LTableData == nullptr || !LTableData->FFieldManager || !LTableData->FRecordManager)
    throw ENRDException(20170, "Cannot retrieve record for index");
  // A fresh zero-filled buffer the size of one in-memory record receives the record read by ID.
  FRecord.assign(static_cast<std::size_t>(LTableData->FFieldManager->FFieldDefs.GetMemoryRecordBufferSize()), 0);
  TNRDNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = TNRDPageItemID::Decode(recordID);
  nav.RecordBuffer = FRecord.data();
  LTableData->FRecordManager->GetRecordBuffer(sessionID, nav);
  // Any result other than grrOK, for example a missing record, raises 20170 instead of producing a
  // key.
  if (nav.GetRecordResult != grrOK) throw ENRDException(20170, "Cannot retrieve record for index");
  MakeFullKeyFromRecordBuffer(FRecord.data(), keyBuffer);
}

void TNRDRecordKeyRef::SetPartialCompare(const void* recordBuffer, bool partialCompare) {
  const auto* record = static_cast<const std::uint8_t*>(recordBuffer);
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    const TNRDKeyPart& part = Parts[i];
    std::int32_t length = -1;
    // Only non-NULL text parts get a length. Example: narrow "abc" followed by zeros gives length
    // 3, so stored keys that begin with "abc" compare equal.
    if (partialCompare && IsTextType(part.DataType) && !IsFieldNull(record, part.FieldNo)) {
      const std::uint8_t* value = record + part.OffsetInRecordBuffer;
      const std::int32_t bytes = part.FullSize - 1;
      length = 0;
      if (IsWideTextType(part.DataType)) {
        while ((length + 1) * 2 <= bytes && (value[length * 2] | value[length * 2 + 1]) != 0) ++length;
      } else {
        while (length < bytes && value[length] != 0) ++length;
      }
    }
    FCompareLengths[i] = length;
  }
}

void TNRDRecordKeyRef::ResetCompareSettings() {
  std::fill(FCompareLengths.begin(), FCompareLengths.end(), -1);
  FCompareFieldCount = PartCount();
}

int TNRDRecordKeyRef::ComparePart(const TNRDKeyPart& part, const std::uint8_t* value1, const std::uint8_t* value2,
                                  std::int32_t compareLength, std::int32_t storedBytes) const {
  // Callers pass pointers one byte past the null flag, so the flag is at index -1.
  const bool null1 = value1[-1] != 0;
  const bool null2 = value2[-1] != 0;
  int r = CompareKeyValues(value1, value2, part.DataType, part.DataType, null1, null2, compareLength,
                           part.CaseInsensitive, LOCALE_USER_DEFAULT, storedBytes, storedBytes);
  return part.Descending ? -r : r;
}

int TNRDRecordKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  // FCompareFieldCount can limit comparison to the leading parts, and it is clamped to the number
  // of parts.
  const std::int32_t n = std::min(FCompareFieldCount, PartCount());
  for (std::int32_t i = 0; i < n; ++i) {
    const TNRDKeyPart& part = Parts[static_cast<std::size_t>(i)];
    const int r = ComparePart(part, key1 + part.OffsetInFullKeyBuffer + 1, key2 + part.OffsetInFullKeyBuffer + 1,
                              FCompareLengths[static_cast<std::size_t>(i)], part.FullSize - 1);
    if (r != 0) return r;
  }
  return 0;
}

int TNRDRecordKeyRef::CompareShortKeys(std::uint8_t* key1, const std::uint8_t* key2, bool mayUseFullKeys,
                                       std::int32_t sessionID, const std::uint8_t* reference1,
                                       const std::uint8_t* reference2) {
  const std::int32_t n = std::min(FCompareFieldCount, PartCount());
  // The common key, one whole 32-bit signed column of two values that are not NULL: what the loop
  // below gives for it, without its per-part bookkeeping.
  if (n == 1) {
    const TNRDKeyPart& part = Parts[0];
    const std::uint8_t* v1 = key1 + part.OffsetInShortKeyBuffer;
    const std::uint8_t* v2 = key2 + part.OffsetInShortKeyBuffer;
    // The fast path needs a whole (uncut) part of at least 5 bytes: the flag plus a 4-byte Int32.
    // Anything else, including NULLs, goes through the general loop.
    if (part.DataType == bftSignedInt32 && part.AddedSize == 0 && part.ShortSize >= 5 && v1[0] == 0 && v2[0] == 0) {
      const auto a = static_cast<std::int32_t>(GetLE32(v1 + 1));
      const auto b = static_cast<std::int32_t>(GetLE32(v2 + 1));
      const int r = (a > b) - (a < b);
      return part.Descending ? -r : r;
    }
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const TNRDKeyPart& part = Parts[static_cast<std::size_t>(i)];
    std::uint8_t* v1 = key1 + part.OffsetInShortKeyBuffer + 1;
    const std::uint8_t* v2 = key2 + part.OffsetInShortKeyBuffer + 1;
    const std::int32_t valueBytes = part.ShortSize - part.AddedSize - 1;
    std::int32_t length = FCompareLengths[static_cast<std::size_t>(i)];
    // A cut part is compared on its kept characters (and the terminator the added bytes give).
    if (part.AddedSize != 0) {
      // Example: a cut narrow part with 10 kept bytes compares 11 characters, the 11th being the
      // added zero. A cut wide part with 10 bytes compares 5 characters plus the terminator, 6 in
      // all. A partial-compare length only narrows this.
      const std::int32_t kept = IsWideTextType(part.DataType) ? valueBytes / 2 + 1 : valueBytes + 1;
      length = length < 0 ? kept : std::min(length, kept);
    }
    // The stored width includes the added zero bytes, so comparison never reads past the part.
    const std::int32_t stored = part.ShortSize - 1;
    int r = CompareKeyValues(v1, v2, part.DataType, part.DataType, v1[-1] != 0, v2[-1] != 0, length,
                             part.CaseInsensitive, LOCALE_USER_DEFAULT, stored, stored);
    // Two values that both fill the kept width and differ there only in case or accents may be
    // ordered the other way by their whole texts: the collation weighs such a difference below a
    // difference of base letters further on ("Семё|нов" against "Семе|нова"). Their kept bytes
    // only tell that they tie.
    if (r != 0 && part.AddedSize != 0 && IsTextType(part.DataType) && v1[-1] == 0 && v2[-1] == 0 &&
        FillsKeptWidth(part, v1, valueBytes) && FillsKeptWidth(part, v2, valueBytes) &&
        BaseLettersEqual(part, v1, v2, valueBytes))
      r = 0;
    // A tie on a cut part does not prove the whole values are equal.
    if (r == 0 && part.AddedSize != 0) {
      // Without permission to read records, the tie is reported as equality of the whole key, and
      // later parts are not compared.
      if (!mayUseFullKeys) return 0;
      // Reading the records needs the stored key's reference. The records are read only when both
      // values are non-NULL and key 1 reaches the cut.
      if (reference2 != nullptr && v1[-1] == 0 && v2[-1] == 0 && FillsKeptWidth(part, v1, valueBytes)) {
        // Key 1 fills the whole kept width, so both values may go on beyond it and only the records
        // can tell. (Asking the collation whether one more character changes the outcome does not
        // work: control characters carry no collation weight.)
        FFullKey1.assign(static_cast<std::size_t>(FFullKeySize), 0);
        FFullKey2.assign(static_cast<std::size_t>(FFullKeySize), 0);
        if (reference1 != nullptr) {
          MakeFullKeyByRecordID(reference1, FFullKey1.data(), sessionID);
        } else {
          if (LRecordBuffer == nullptr) throw ENRDException(20170, "Cannot retrieve record for index");
          MakeFullKeyFromRecordBuffer(LRecordBuffer, FFullKey1.data());
        }
        MakeFullKeyByRecordID(reference2, FFullKey2.data(), sessionID);
        // Full-key comparison starts again from the first part. Earlier parts have already tied,
        // so the result is decided at or after this part.
        return CompareFullKeys(FFullKey1.data(), FFullKey2.data());
      }
      // The remaining cases cannot be decided by the records here, so comparison moves on to the
      // next part.
      continue;
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// ----- TNRDPageKeyRef -------------------------------------------------------------------------------

TNRDPageKeyRef::TNRDPageKeyRef() {
  // A page key is one 4-byte signed number with no null flag, short and full alike. The reference
  // stored with it is 2 bytes.
  SetPartCount(1);
  TNRDKeyPart& part = Parts[0];
  part.ShortSize = 4;
  part.FullSize = 4;
  part.DataType = bftSignedInt32;
  FShortKeySize = 4;
  FFullKeySize = 4;
  FReferenceSize = 2;
}

int TNRDPageKeyRef::CompareShortKeys(std::uint8_t* key1, const std::uint8_t* key2, bool, std::int32_t,
                                     const std::uint8_t*, const std::uint8_t*) {
  // The null flag, descending order and the other arguments play no part here; only the two Int32
  // values are compared.
  const auto a = static_cast<std::int32_t>(GetLE32(key1));
  const auto b = static_cast<std::int32_t>(GetLE32(key2));
  return (a > b) - (a < b);
}

}  // namespace nrd

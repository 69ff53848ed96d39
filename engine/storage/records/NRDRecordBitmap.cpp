// Record bitmap of a restricted cursor view.
#include "engine/storage/records/NRDRecordBitmap.h"

#include <algorithm>

#include <limits>

#include "engine/foundation/NRDExcept.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

namespace {
// Bit numbers have to fit the 32-bit bits array. SetSize accepts sizes up to this value, while
// SetBitGrowing accepts only bit numbers below it, because it grows the array to bitNo + 1.
constexpr std::int64_t kMaxBits = std::numeric_limits<std::int32_t>::max();

// Raises 10395 with the rejected number and the current size; callers pass Size() so the message
// shows both.
[[noreturn]] void BitTooLarge(std::int64_t bitNo, std::int64_t size) {
  throw ENRDException(10395, "Invalid bit no = %d, number of bits = %d", {bitNo, size});
}
}  // namespace

TNRDRecordBitmap::TNRDRecordBitmap(TNRDTableData* tableData) : FTableData(tableData) {
  // Every method reads through FTableData, so a bitmap is never built without a table.
  if (tableData == nullptr) throw ENRDException(10425, "Nil pointer occured");
}

void TNRDRecordBitmap::SetSize(std::int64_t value) {
  // A size of 0 is accepted and empties the bitmap; a negative size or one above kMaxBits throws
  // before the array is touched.
  if (value < 0 || value > kMaxBits) BitTooLarge(value, Size());
  FBitmap.SetSize(static_cast<std::int32_t>(value));
}

void TNRDRecordBitmap::SetSize(std::int64_t value, std::int64_t lowestBit) {
  if (value < 0 || value > kMaxBits) BitTooLarge(value, Size());
  // lowestBit is clamped to 0..value, so SetSize(100, 150) passes 100 and SetSize(100, -5) passes
  // 0.
  FBitmap.SetSize(static_cast<std::int32_t>(value), static_cast<std::int32_t>(std::clamp<std::int64_t>(lowestBit, 0, value)));
}

// FTableState starts at -1 until the owner stamps it after filling, so an unstamped bitmap reads
// as outdated unless the manager's state is also -1.
bool TNRDRecordBitmap::Outdated() const { return FTableData->RecordManager().FTableState != FTableState; }

std::int64_t TNRDRecordBitmap::RecNoOfBit(std::int64_t bitNo) const {
  // Negative bits (an unmappable record) and bits at or past the size both give -1 rather than
  // throwing.
  if (bitNo < 0 || bitNo >= Size()) return -1;
  return 1 + FBitmap.CountSetBitsBelow(static_cast<std::int32_t>(bitNo));
}

std::int32_t TNRDRecordBitmap::MaxEntriesPerPage(std::int32_t indexID) const {
  // The index is opened on each call; the entries-per-page value fixes how an index position is
  // turned into a bit number and back.
  return FTableData->IndexManager().OpenIndex(indexID)->GetMaxEntriesPerPage();
}

std::int64_t TNRDRecordBitmap::BitOfIndexPos(std::int32_t indexID, const TNRDIndexPosition& indexPos) const {
  return indexPos.GetBitmapRecNoByIndexPosition(MaxEntriesPerPage(indexID));
}

std::int64_t TNRDRecordBitmap::GetRecNoByRecordID(const TNRDPageItemID& recordID) const {
  // RecordIDToBitmapRecNo may give a bit outside the bitmap; RecNoOfBit then answers -1.
  return RecNoOfBit(FTableData->RecordIDToBitmapRecNo(recordID));
}

std::int64_t TNRDRecordBitmap::GetRecNoByIndexPos(std::int32_t indexID, const TNRDIndexPosition& indexPos) const {
  return RecNoOfBit(BitOfIndexPos(indexID, indexPos));
}

TNRDPageItemID TNRDRecordBitmap::GetRecordIDByRecNo(std::int64_t recNo) const {
  // recNo runs from 1 to RecordCount. recNo - 1 is a rank among the set bits: with bits 0, 3 and 4
  // set, recNo 2 gives rank 1, which GetBitNoByBitPosition resolves to bit 3.
  if (recNo < 1 || recNo > RecordCount())
    throw ENRDException(10428, "Invalid bit no = %d, number of bits = %d", {recNo - 1, RecordCount()});
  return FTableData->BitmapRecNoToRecordID(FBitmap.GetBitNoByBitPosition(static_cast<std::int32_t>(recNo - 1)));
}

void TNRDRecordBitmap::GetIndexPosByRecNo(std::int32_t indexID, std::int64_t recNo, TNRDIndexPosition& indexPos) const {
  if (recNo < 1 || recNo > RecordCount())
    throw ENRDException(10428, "Invalid bit no = %d, number of bits = %d", {recNo - 1, RecordCount()});
  // The bit found for the rank is split back into an index position using the same
  // entries-per-page value that BitOfIndexPos used.
  indexPos.FillItemsByBitmapRecNo(FBitmap.GetBitNoByBitPosition(static_cast<std::int32_t>(recNo - 1)),
                                  MaxEntriesPerPage(indexID));
}

bool TNRDRecordBitmap::IsRecordVisible(const TNRDPageItemID& recordID) const {
  const std::int64_t bit = FTableData->RecordIDToBitmapRecNo(recordID);
  // A bit outside 0..Size()-1 counts as hidden, so records added after the bitmap was sized are
  // not visible.
  return bit >= 0 && bit < Size() && FBitmap.GetBit(static_cast<std::int32_t>(bit));
}

bool TNRDRecordBitmap::IsRecordVisible(std::int32_t indexID, const TNRDIndexPosition& indexPos) const {
  const std::int64_t bit = BitOfIndexPos(indexID, indexPos);
  return bit >= 0 && bit < Size() && FBitmap.GetBit(static_cast<std::int32_t>(bit));
}

void TNRDRecordBitmap::SetBitGrowing(std::int64_t bitNo, bool value) {
  // The upper test is >= because the array grows to bitNo + 1, which must still be at most
  // kMaxBits.
  if (bitNo < 0 || bitNo >= kMaxBits) BitTooLarge(bitNo, Size());
  // Setting a bit past the end enlarges the array. For example, at size 10, bitNo 15 makes the
  // size 16 before the bit is set.
  if (bitNo >= Size()) FBitmap.SetSize(static_cast<std::int32_t>(bitNo + 1));
  FBitmap.SetBit(static_cast<std::int32_t>(bitNo), value);
}

void TNRDRecordBitmap::ShowRecord(const TNRDPageItemID& recordID) {
  // In an index-based bitmap a record ID does not name its bit. Clear also drops FActive, so the
  // owner sees that the view is no longer valid.
  if (FIndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(FTableData->RecordIDToBitmapRecNo(recordID), true);
}

void TNRDRecordBitmap::HideRecord(const TNRDPageItemID& recordID) {
  if (FIndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(FTableData->RecordIDToBitmapRecNo(recordID), false);
}

void TNRDRecordBitmap::ShowRecord(std::int32_t indexID, const TNRDIndexPosition& indexPos) {
  // The index forms do not look at FIndexBased; they set the bit that the position maps to.
  SetBitGrowing(BitOfIndexPos(indexID, indexPos), true);
}

void TNRDRecordBitmap::HideRecord(std::int32_t indexID, const TNRDIndexPosition& indexPos) {
  SetBitGrowing(BitOfIndexPos(indexID, indexPos), false);
}

void TNRDRecordBitmap::Clear() {
  // Size 0 makes RecordCount 0 and every visibility test false until the bitmap is refilled.
  FActive = false;
  FBitmap.SetSize(0);
}

bool TNRDRecordBitmap::FindRecord(bool restart, bool goForward, const TNRDPageItemID& curRecordID,
                                  TNRDPageItemID& foundRecordID) const {
  // With restart set, curRecordID is ignored and FBitmap.Find receives 0 as the current bit.
  std::int32_t cur = 0;
  if (!restart) {
    const std::int64_t bit = FTableData->RecordIDToBitmapRecNo(curRecordID);
    // A current record beyond the bits is past every visible one (forward: nothing; backward:
    // the search starts from the last bit).
    if (bit >= Size()) {
      if (goForward) return false;
      cur = static_cast<std::int32_t>(Size());
    } else {
      // A negative bit number, from a record that maps to no bit, is passed on as -1.
      cur = static_cast<std::int32_t>(bit < 0 ? -1 : bit);
    }
  }
  std::int32_t found = -1;
  if (!FBitmap.Find(restart, goForward, cur, found)) return false;
  // The found bit number is turned back into a record ID by the same table mapping that produced
  // the bit numbers.
  foundRecordID = FTableData->BitmapRecNoToRecordID(found);
  return true;
}

bool TNRDRecordBitmap::FindRecord(bool restart, bool goForward, const TNRDIndexPosition* curIndexPos,
                                  TNRDIndexPosition& foundRecordIndexPos, std::int32_t indexID) const {
  std::int32_t cur = 0;
  if (!restart) {
    // The current position is needed only when the search continues from it; a restart may pass
    // null.
    if (curIndexPos == nullptr) throw ENRDException(10425, "Nil pointer occured");
    const std::int64_t bit = BitOfIndexPos(indexID, *curIndexPos);
    if (bit >= Size()) {
      if (goForward) return false;
      cur = static_cast<std::int32_t>(Size());
    } else {
      cur = static_cast<std::int32_t>(bit < 0 ? -1 : bit);
    }
  }
  std::int32_t found = -1;
  if (!FBitmap.Find(restart, goForward, cur, found)) return false;
  // The result is written into the caller's index position, with the same entries-per-page split
  // as BitOfIndexPos.
  foundRecordIndexPos.FillItemsByBitmapRecNo(found, MaxEntriesPerPage(indexID));
  return true;
}

}  // namespace nrd

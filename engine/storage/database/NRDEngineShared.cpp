// Shared steps of the storage engines' table objects.
#include "engine/storage/database/NRDEngineShared.h"

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/storage/tables/NRDCursor.h"
#include "engine/storage/database/NRDDatabaseData.h"
#include "engine/storage/tables/NRDIndexManager.h"
#include "engine/storage/records/NRDRecordBitmap.h"
#include "engine/storage/tables/NRDTableData.h"

namespace nrd {

// The host is rewound before it is wrapped, so the compressed stream sees the stored bytes from
// their start; toCreate makes it begin an empty value instead of reading the one the descriptor
// describes.
TNRDEngineBLOBStream::TNRDEngineBLOBStream(std::unique_ptr<TStream> host, const TNRDBLOBDescriptor& descriptor,
                                           bool toCreate, TNRDCursor* cursor, std::int32_t fieldNo,
                                           TNRDBLOBOpenMode openMode)
    : FHost(std::move(host)), FCursor(cursor), FFieldNo(fieldNo), FOpenMode(openMode) {
  FHost->SetPosition(0);
  FCompressed = std::make_unique<TNRDCompressedBLOBStream>(*FHost, descriptor, toCreate, false);
  // Opening a value is not a change: BLOBStreamModified also asks the compressed stream, so its
  // flag has to start clear.
  FCompressed->SetModified(false);
}

std::int32_t TNRDEngineBLOBStream::Read(void* buffer, std::int32_t count) { return FCompressed->Read(buffer, count); }
// Only a write that accepted at least one byte marks the value changed, so a write of zero bytes
// still lets WriteBLOBFieldToRecordBuffer skip the field.
std::int32_t TNRDEngineBLOBStream::Write(const void* buffer, std::int32_t count) {
  const std::int32_t n = FCompressed->Write(buffer, count);
  if (n > 0) FModified = true;
  return n;
}
std::int64_t TNRDEngineBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return FCompressed->Seek(offset, origin);
}
std::int64_t TNRDEngineBLOBStream::GetSize() { return FCompressed->Size(); }
// Any resize counts as a change, even one to the current size.
void TNRDEngineBLOBStream::SetSize(std::int64_t newSize) {
  FCompressed->SetSize(newSize);
  FModified = true;
}

// The engine stream is tried first and gives its inner stream; a bare compressed stream passes
// through as itself, and any other stream type fails the second cast and gives null.
TNRDCompressedBLOBStream* CompressedStreamOf(TNRDStream* blobStream) {
  if (auto* s = dynamic_cast<TNRDEngineBLOBStream*>(blobStream)) return &s->Compressed();
  return dynamic_cast<TNRDCompressedBLOBStream*>(blobStream);
}

// A null stream reads as unmodified; otherwise the outer flag or the inner compressed stream's
// flag is enough.
bool BLOBStreamModified(TNRDStream* blobStream) {
  if (blobStream == nullptr) return false;
  if (blobStream->Modified()) return true;
  TNRDCompressedBLOBStream* c = CompressedStreamOf(blobStream);
  return c != nullptr && c->Modified();
}

// The descriptor describes an empty value (no blocks, no bytes, position 0); engines reading a
// stored value overwrite NumBlocks and UncompressedSize. The error code comes from the caller so
// each engine raises its own.
TNRDBLOBDescriptor BLOBDescriptorForField(const TNRDFieldDef& field, int zeroBlockSizeCode) {
  if (field.FBLOBBlockSize == 0) throw ENRDException(zeroBlockSizeCode, "Stream block size = 0 is not allowed");
  TNRDBLOBDescriptor d;
  d.BlockSize = field.FBLOBBlockSize;
  d.CompressionAlgorithm = static_cast<std::uint8_t>(field.FBLOBCompressionAlgorithm);
  d.CompressionMode = field.FBLOBCompressionMode;
  d.StartPosition = 0;
  d.NumBlocks = 0;
  d.UncompressedSize = 0;
  return d;
}

// A null cursor gives -2 instead of failing, so table calls made without a cursor still have a
// session value to pass on.
std::int32_t CursorSession(const TNRDCursor* cursor) { return cursor != nullptr ? cursor->SessionID() : -2; }

bool CursorInTransaction(const TNRDCursor* cursor) {
  if (cursor == nullptr || cursor->Session() == nullptr) return false;
  // The pages of a change set another session holds under the same ID are not this cursor's to
  // commit or cancel.
  return cursor->Session()->InTransaction() || cursor->Session()->ChangeSetHeldByAnother();
}

// An absent or inactive bitmap is left alone; a cursor with no record filter shows every stored
// record.
void ShowOrHideInBitmap(TNRDCursor* cursor, const TNRDPageItemID& recordID) {
  if (cursor == nullptr || cursor->RecordBitmap() == nullptr || !cursor->RecordBitmap()->FActive) return;
  const bool accepted = !cursor->HasRecordFilter() || cursor->AcceptedByRecordFilter();
  if (accepted)
    cursor->RecordBitmap()->ShowRecord(recordID);
  else
    cursor->RecordBitmap()->HideRecord(recordID);
}

// The scratch buffer takes the cursor's record size, or the table's buffer size when the cursor
// reports none. Both tries start from the cursor's current record, which must still be stored. In
// physical order with live slots 3, 5 and 8, deleting 5 finds 8 and deleting 8 finds 5.
bool FindPlaceAfterDelete(TNRDTableData& table, TNRDCursor* cursor, TNRDPageItemID& place) {
  if (cursor == nullptr) return false;
  const std::int32_t size = cursor->RecordSize() > 0 ? cursor->RecordSize() : table.GetRecordBufferSize();
  TNRDMemoryPtr scratch = NRDAllocMem(size);
  for (TNRDGetRecordMode mode : {grmNext, grmPrior}) {
    TNRDNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.RecordID = cursor->CurrentRecord();
    nav.RecordBuffer = scratch.get();
    nav.IndexID = cursor->IndexID();
    // An index that is not used in physical order navigates through the index manager; otherwise
    // the record manager's slot order is used.
    if (cursor->IndexID() != -1 && !cursor->PhysicalOrder())
      table.IndexManager().GetRecordBuffer(cursor->SessionID(), nav, cursor->IndexPositionCache(), 0);
    else
      table.RecordManager().GetRecordBuffer(cursor->SessionID(), nav);
    // The first successful direction wins, so grrEOF on grmNext falls through to grmPrior.
    if (nav.GetRecordResult == grrOK) {
      // The BLOB handles read into the scratch buffer belong to the record still stored.
      place = nav.RecordID;
      return true;
    }
  }
  // Neither neighbour exists: the record being deleted is the only one the cursor can reach.
  return false;
}

void PlaceCursorAfterDelete(TNRDCursor* cursor, const TNRDPageItemID& deleted, bool found,
                            const TNRDPageItemID& place, std::int32_t oldTableState, std::int32_t newTableState) {
  if (cursor == nullptr) return;
  TNRDRecordBitmap* bitmap = cursor->RecordBitmap();
  if (bitmap != nullptr && bitmap->FActive) {
    bitmap->HideRecord(deleted);
    // The bitmap takes the new state only if it matched the state just before the delete; a bitmap
    // already behind stays behind.
    if (bitmap->FTableState == oldTableState && !cursor->IsDistinctApplied()) bitmap->FTableState = newTableState;
  }
  if (found) {
    cursor->MoveToRecord(place);
  } else {
    // With no neighbour the cursor stands before the first record.
    cursor->MoveBeforeFirst();
  }
}

}  // namespace nrd

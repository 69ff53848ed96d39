/*
 * Wraps one platform file handle as a database file: it creates or opens the file, reads and
 * writes at explicit positions, takes byte-range locks and finds the header signature. Every
 * public operation first checks the open state, then goes through one of the Raw functions, which
 * reject negative arguments, clear FLastError and retry once after ReopenDatabaseFile. While a
 * change set (FBatch) is active, writes and size changes go only into the batch, and reads have
 * the batch's pending bytes laid over them. CommitBatch then hands the batch to the spill journal
 * if BeginSpill started one, or applies it through TNRDJournal, and EndSpill finishes or rolls
 * back the spill.
 */
#include "engine/storage/file/NRDDatabaseFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/foundation/NRDExcept.h"

namespace nrd {

using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

// A null file system falls back to the native one.
TNRDDatabaseFile::TNRDDatabaseFile(platform::FileSystem* fs)
    : FFileSystem(fs != nullptr ? fs : &platform::FileSystem::Native()) {}

TNRDDatabaseFile::~TNRDDatabaseFile() {
  // The close result is not checked here; CloseFile is the path that reports a failed close.
  if (FFile) FFile->Close();
}

// A code set by this class, such as EACCES from RefuseReadOnly, wins; otherwise the handle's own
// error is used, and with no handle the result may be 0.
int TNRDDatabaseFile::LastError() const {
  if (FLastError != 0 || !FFile) return FLastError;
  return FFile->LastError();
}

void TNRDDatabaseFile::CheckOpened(const char* operation) const {
  if (!FIsOpened || !FFile) throw ENRDException(30376, "Cannot perform this operation (%s) on a closed file", {operation});
}

void TNRDDatabaseFile::CheckClosed(const char* operation) const {
  if (FIsOpened) throw ENRDException(30377, "Cannot perform this operation (%s) on a opened file", {operation});
}

void TNRDDatabaseFile::CreateAndOpenFile(const std::string& fileName) {
  CheckClosed("CreateFile");
  // A name that is empty or only spaces and tabs counts as blank, so "  " throws 30374.
  if (fileName.find_first_not_of(" \t") == std::string::npos) {
    throw ENRDException(30374, "Cannot create file with blank FileName");
  }
  int error = 0;
  auto file = FFileSystem->Open(fileName, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways, error);
  // The second path runs only when creation failed for a reason other than a sharing violation and
  // the file exists.
  if (!file && error != platform::ErrorSharingViolation && FFileSystem->Exists(fileName)) {
    // An existing file we may not write (the read-only attribute): it is replaced, unless another
    // opener holds it.
    int probeError = 0;
    auto probe = FFileSystem->Open(fileName, FileAccess::ReadOnly, FileShare::DenyNone, FileDisposition::OpenExisting, probeError);
    const bool probeOpened = probe != nullptr;
    // The file counts as held when it cannot even be opened for reading, or when another opener
    // has it.
    const bool held = !probeOpened || probe->IsOtherOpenerPresent();
    if (probe) probe->Close();
    probe.reset();
    if (held) {
      // If the probe opened, another opener is present, so this is reported as a sharing
      // violation; otherwise the probe's error is used, falling back to the first error.
      error = probeOpened ? platform::ErrorSharingViolation : (probeError != 0 ? probeError : error);
    } else if (FFileSystem->Remove(fileName, error)) {
      file = FFileSystem->Open(fileName, FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways, error);
    }
  }
  if (!file) {
    throw ENRDException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {fileName, error, platform::SystemErrorMessage(error)});
  }
  // A journal beside a file that is created anew belongs to the old file.
  int ignored = 0;
  const std::string journal = TNRDJournal::JournalPath(fileName);
  // A failure to remove the journal is ignored; the file is created either way.
  if (FFileSystem->Exists(journal)) FFileSystem->Remove(journal, ignored);
  FFile = std::move(file);
  FFileName = fileName;
  FJournalPath = journal;
  // A created file is always read-write and exclusive, whatever a later OpenFile would ask for.
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  FPosition = 0;
  FIsOpened = true;
}

void TNRDDatabaseFile::OpenFile(const std::string& fileName, TNRDAccessMode accessMode, TNRDShareMode shareMode) {
  CheckClosed("OpenFile");
  if (accessMode != amReadOnly && accessMode != amReadWrite) {
    throw ENRDException(30366, "Unknown Access mode: '%d'", {static_cast<int>(accessMode)});
  }
  FileShare share = FileShare::Exclusive;
  switch (shareMode) {
    case smExclusive: share = FileShare::Exclusive; break;
    case smShareDenyNone: share = FileShare::DenyNone; break;
    case smShareDenyWrite: share = FileShare::DenyWrite; break;
    default: throw ENRDException(30367, "Unknown Share mode: '%d'", {static_cast<int>(shareMode)});
  }
  int error = 0;
  auto file = FFileSystem->Open(fileName, accessMode == amReadOnly ? FileAccess::ReadOnly : FileAccess::ReadWrite,
                                share, FileDisposition::OpenExisting, error);
  // FOpenError keeps the code of the last failed open and is reset to 0 by a successful one.
  FOpenError = file ? 0 : error;
  if (!file) {
    throw ENRDException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {fileName, error, platform::SystemErrorMessage(error)});
  }
  FFile = std::move(file);
  FFileName = fileName;
  FJournalPath = TNRDJournal::JournalPath(fileName);
  FAccessMode = accessMode;
  FShareMode = shareMode;
  FPosition = 0;
  FIsOpened = true;
}

void TNRDDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  // Writes of an uncommitted change set never reached the file, so clearing the batch discards
  // them.
  FBatch.Clear();
  // A spill still running at close was never committed: the next opener rolls its journal back.
  FSpill.reset();
  const bool ok = FFile->Close();
  // The error is read before the handle is released, and the file counts as closed even when the
  // close fails and 30365 is thrown.
  const int error = FFile->LastError();
  FFile.reset();
  FIsOpened = false;
  if (!ok) {
    throw ENRDException(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {FFileName, error, platform::SystemErrorMessage(error)});
  }
}

// Returns false with no handle and true at once on a valid one; otherwise it makes up to three
// Reopen attempts, waiting FReopenDelayMS before the second and third.
bool TNRDDatabaseFile::ReopenDatabaseFile() {
  if (!FFile) return false;
  if (FFile->IsHandleValid()) return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FReopenDelayMS));
    if (FFile->Reopen()) return true;
  }
  return FFile->IsHandleValid();
}

// ---------------------------------------------------------------------------------------------
// Raw operations: through the change set when one runs, retried once after a handle check.

bool TNRDDatabaseFile::RawRead(void* buffer, std::int64_t count, std::int64_t position) {
  // Clearing FLastError lets LastError fall back to the handle's code; negative arguments fail
  // with FLastError left at 0.
  FLastError = 0;
  if (position < 0 || count < 0) return false;
  bool ok = FFile->Read(buffer, count, position);
  if (!ok && ReopenDatabaseFile()) ok = FFile->Read(buffer, count, position);
  // Laying the batch over what was read lets callers see their own uncommitted writes.
  if (ok && FBatch.Active()) FBatch.Overlay(buffer, count, position);
  if (ok) FPosition = position + count;
  return ok;
}

bool TNRDDatabaseFile::RefuseReadOnly() {
  // The descriptor may well be writable (locks need that); read-only use is enforced here.
  if (FAccessMode != amReadOnly) return false;
  FLastError = EACCES;
  return true;
}

bool TNRDDatabaseFile::RawWrite(const void* buffer, std::int64_t count, std::int64_t position) {
  FLastError = 0;
  if (position < 0 || count < 0 || RefuseReadOnly()) return false;
  // During a change set a write always succeeds, because it only records the bytes in the batch.
  if (FBatch.Active()) {
    FBatch.Write(buffer, count, position);
    FPosition = position + count;
    return true;
  }
  bool ok = FFile->Write(buffer, count, position);
  if (!ok && ReopenDatabaseFile()) ok = FFile->Write(buffer, count, position);
  if (ok) FPosition = position + count;
  return ok;
}

bool TNRDDatabaseFile::RawGetSize(std::int64_t& size) {
  FLastError = 0;
  if (FBatch.Active()) {
    // The batch's size covers its own writes past the end and its SetSize calls.
    size = FBatch.Size();
    return true;
  }
  bool ok = FFile->GetSize(size);
  if (!ok && ReopenDatabaseFile()) ok = FFile->GetSize(size);
  return ok;
}

bool TNRDDatabaseFile::RawSetSize(std::int64_t size) {
  FLastError = 0;
  if (size < 0 || RefuseReadOnly()) return false;
  if (FBatch.Active()) {
    FBatch.SetSize(size);
    return true;
  }
  bool ok = FFile->SetSize(size);
  if (!ok && ReopenDatabaseFile()) ok = FFile->SetSize(size);
  return ok;
}

std::int64_t TNRDDatabaseFile::SizeForMessage() {
  std::int64_t size = -1;
  // Gives -1 when there is no handle or the size cannot be read; it is used only in error
  // messages.
  if (FFile) RawGetSize(size);
  return size;
}

bool TNRDDatabaseFile::ReadBuffer(void* buffer, std::int64_t count, std::int64_t position) {
  CheckOpened("ReadBuffer");
  return RawRead(buffer, count, position);
}

std::int64_t TNRDDatabaseFile::UnwrittenEnd(std::int64_t position) {
  CheckOpened("UnwrittenEnd");
  // A negative position is returned unchanged.
  if (position < 0) return position;
  // Returns the end of the range from position that reads as zero in the file, or position itself
  // when there is none.
  if (!FBatch.Active()) return std::max(FFile->HoleEnd(position), position);
  // The change set's own writes are not in the file yet; what it grew the file by reads as zero.
  // A change set that cut the file is left alone.
  const std::int64_t original = FBatch.OriginalSize();
  // If the change set ever cut the file below its original size, or position lies at or past the
  // batch's end, no range is reported.
  if (FBatch.MinSize() < original || position >= FBatch.Size()) return position;
  std::int64_t end = position < original ? FFile->HoleEnd(position) : original;
  // Example: original size 8192, batch size 16384, position 10000 gives end 8192, which reaches
  // the original size, so end becomes 16384.
  if (end >= original) end = FBatch.Size();
  {
    const auto& extents = FBatch.Extents();
    auto it = extents.upper_bound(position);
    if (it != extents.begin()) {
      auto prev = std::prev(it);
      // A pending write that covers position means the bytes there are not zero.
      if (prev->first + static_cast<std::int64_t>(prev->second.size()) > position) return position;
    }
    // The next pending write ends the range: with one at 12288, the example above gives 12288.
    if (it != extents.end()) end = std::min(end, it->first);
  }
  return std::max(end, position);
}

void TNRDDatabaseFile::ReadBuffer(void* buffer, std::int64_t count, std::int64_t position, int errorCode) {
  CheckOpened("ReadBuffer");
  if (RawRead(buffer, count, position)) return;
  const int error = LastError();
  // Unlike the bool overload, a failed read throws with the caller's errorCode, the last position
  // and the current size.
  throw ENRDException(errorCode,
                      "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                      "ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, position, count, FPosition, SizeForMessage(), error, platform::SystemErrorMessage(error)});
}

void TNRDDatabaseFile::WriteBuffer(const void* buffer, std::int64_t count, std::int64_t position, int errorCode) {
  CheckOpened("WriteBuffer");
  if (position < 0) {
    // A negative position throws 30372 when errorCode is 0, but a failed write throws errorCode as
    // given.
    throw ENRDException(errorCode != 0 ? errorCode : 30372,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                        {position, FFileName, FPosition, SizeForMessage()});
  }
  if (RawWrite(buffer, count, position)) return;
  const int error = LastError();
  throw ENRDException(errorCode,
                      "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                      "ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, position, count, FPosition, SizeForMessage(), error, platform::SystemErrorMessage(error)});
}

void TNRDDatabaseFile::SetPosition(std::int64_t position) {
  CheckOpened("SetPosition");
  if (position < 0) {
    throw ENRDException(30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                        {position, FFileName, FPosition, SizeForMessage()});
  }
  // Only FPosition is recorded; reads and writes take their own positions and update it
  // themselves.
  FPosition = position;
}

std::int64_t TNRDDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  return FPosition;
}

void TNRDDatabaseFile::SetSize(std::int64_t newSize) {
  CheckOpened("SetSize");
  if (newSize < 0) {
    throw ENRDException(30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                        {newSize, FFileName, FPosition, SizeForMessage()});
  }
  if (RawSetSize(newSize)) {
    // After resizing, the position stands at the new end.
    FPosition = newSize;
    return;
  }
  const int error = LastError();
  throw ENRDException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, newSize, error, platform::SystemErrorMessage(error)});
}

std::int64_t TNRDDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  std::int64_t size = 0;
  if (RawGetSize(size)) return size;
  const int error = LastError();
  throw ENRDException(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, error, platform::SystemErrorMessage(error)});
}

void TNRDDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  // Writes of a change set are only in memory, so there is nothing to flush until it is committed.
  if (FBatch.Active()) return;  // the change set's commit syncs
  bool ok = FFile->Flush();
  if (!ok && ReopenDatabaseFile()) ok = FFile->Flush();
  if (ok) return;
  const int error = LastError();
  throw ENRDException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, error, platform::SystemErrorMessage(error)});
}

// ---------------------------------------------------------------------------------------------
// Locks

bool TNRDDatabaseFile::TryLock(bool lock, std::int64_t offset, std::int32_t count, bool shared) {
  // At most two tries. When the handle is still valid, ReopenDatabaseFile returns true at once, so
  // a refused lock is simply asked again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool ok = !lock   ? FFile->UnlockRegion(offset, count)
                    : shared ? FFile->LockRegionShared(offset, count)
                             : FFile->LockRegion(offset, count);
    if (ok) return true;
    const int error = FFile->LastError();
    // Lack of lock support is thrown as 30368, not reported as a refusal.
    if (platform::IsLockUnsupportedError(error)) {
      throw ENRDException(30368, "Byte-range locks are not supported for file '%s'. ErrorCode:%d. ErrorMessage: %s",
                          {FFileName, error, platform::SystemErrorMessage(error)});
    }
    // A refusal by another opener is asked once more on a sound handle; a lost handle is reopened
    // with its locks first.
    if (attempt == 0 && !ReopenDatabaseFile()) return false;
  }
  return false;
}

bool TNRDDatabaseFile::LockByte(std::int64_t offset, std::int32_t count) {
  CheckOpened("LockByte");
  return TryLock(true, offset, count);
}

bool TNRDDatabaseFile::LockByteShared(std::int64_t offset, std::int32_t count) {
  CheckOpened("LockByte");
  return TryLock(true, offset, count, true);
}

bool TNRDDatabaseFile::UnlockByte(std::int64_t offset, std::int32_t count) {
  CheckOpened("UnlockByte");
  return TryLock(false, offset, count);
}

bool TNRDDatabaseFile::IsByteLocked(std::int64_t offset) {
  CheckOpened("IsByteLocked");
  // Checks one byte at offset.
  return FFile->IsRegionLocked(offset, 1);
}

bool TNRDDatabaseFile::IsRegionLocked(std::int64_t offset, std::int32_t count) {
  CheckOpened("IsRegionLocked");
  return FFile->IsRegionLocked(offset, count);
}

bool TNRDDatabaseFile::IsOtherOpenerPresent() {
  CheckOpened("IsOtherOpenerPresent");
  return FFile->IsOtherOpenerPresent();
}

// ---------------------------------------------------------------------------------------------
// Header search

bool TNRDDatabaseFile::FindSignature(std::int64_t& offset) {
  CheckOpened("FindSignature");
  // RawRead moves FPosition, so the position is saved here and restored at the end of the search.
  const std::int64_t savedPosition = FPosition;
  constexpr std::int64_t kWindow = 10000;
  // A header is the signature followed by the 16-bit header size 76; windows overlap by those 18
  // bytes so that a header across a window boundary is seen whole in the next window.
  constexpr std::int64_t kMatch = 18;
  auto isHeader = [](const std::uint8_t* p) {
    std::int16_t headerSize = 0;
    std::memcpy(&headerSize, p + 16, 2);
    return std::memcmp(p, DatabaseSignature, 16) == 0 && headerSize == 76;
  };
  bool found = false;
  std::vector<std::uint8_t> window(static_cast<std::size_t>(kWindow));
  std::int64_t size = 0;
  // A file shorter than 18 bytes cannot hold a header.
  if (RawGetSize(size) && size >= kMatch) {
    // Reading just 18 bytes at offset 0 finds the usual header without reading a full window.
    if (RawRead(window.data(), kMatch, 0) && isHeader(window.data())) {
      offset = 0;
      found = true;
    }
    // Windows start 9982 bytes apart (0, 9982, 19964, ...). A header at 9990, crossing the first
    // window's end at 10000, is found at i = 8 in the second window.
    for (std::int64_t start = 0; !found && start < size; start += kWindow - kMatch) {
      const std::int64_t n = std::min(kWindow, size - start);
      if (n < kMatch || !RawRead(window.data(), n, start)) break;
      for (std::int64_t i = 0; i + kMatch <= n; ++i) {
        if (isHeader(window.data() + i)) {
          offset = start + i;
          found = true;
          break;
        }
      }
      // The window that reaches the end of the file is the last.
      if (start + n >= size) break;
    }
  }
  FPosition = savedPosition;
  return found;
}

// ---------------------------------------------------------------------------------------------
// Change sets

bool TNRDDatabaseFile::BeginBatch() {
  CheckOpened("BeginBatch");
  // Change sets do not nest: a second BeginBatch returns false and leaves the running one alone.
  if (FBatch.Active()) return false;
  std::int64_t size = 0;
  if (!RawGetSize(size)) {
    const int error = LastError();
    throw ENRDException(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, error, platform::SystemErrorMessage(error)});
  }
  // The batch starts from the file's real size, which is the OriginalSize that UnwrittenEnd uses.
  FBatch.Begin(size);
  return true;
}

void TNRDDatabaseFile::CommitBatch() {
  CheckOpened("CommitBatch");
  if (!FBatch.Active()) return;
  // FBatch is moved out and cleared before the batch is applied, so no change set is left active
  // if applying it throws.
  TNRDWriteBatch batch = std::move(FBatch);
  FBatch.Clear();
  if (FSpill) {
    FSpill->Apply(batch);
  } else {
    TNRDJournal::Apply(*FFileSystem, *FFile, batch, FSynchronous);
  }
}

void TNRDDatabaseFile::BeginSpill() {
  CheckOpened("BeginSpill");
  // A spill cannot start inside a change set or another spill, nor on a read-only file; both cases
  // throw 30369.
  if (FSpill || FBatch.Active()) throw ENRDException(30369, "A change set of file '%s' is running", {FFileName});
  if (RefuseReadOnly()) throw ENRDException(30369, "File '%s' is read-only", {FFileName});
  auto spill = std::make_unique<TNRDSpillJournal>(*FFileSystem, *FFile, FSynchronous);
  // The spill is stored only after Start succeeds, so a failed Start leaves FSpill null.
  spill->Start();
  FSpill = std::move(spill);
}

void TNRDDatabaseFile::EndSpill(bool commit) {
  if (!FSpill) return;
  // Writes of a change set not yet committed are dropped before the spill ends.
  FBatch.Clear();
  std::unique_ptr<TNRDSpillJournal> spill = std::move(FSpill);
  if (commit) {
    try {
      spill->Finish();
    } catch (...) {
      // Not committed after all: the journal, wherever it stands, takes the file back.
      spill.reset();
      try {
        TNRDJournal::Recover(*FFileSystem, *FFile, FSynchronous);
      } catch (...) {
      }
      throw;
    }
  } else {
    spill->RollBack();
  }
}

bool TNRDDatabaseFile::ReadOriginal(void* buffer, std::int64_t count, std::int64_t position) {
  CheckOpened("ReadBuffer");
  // With no spill, this is an ordinary read, including the batch overlay; with one, the bytes come
  // as they were before the spill began.
  if (!FSpill) return RawRead(buffer, count, position);
  FLastError = 0;
  return position >= 0 && count >= 0 && FSpill->ReadOriginal(buffer, count, position);
}

// The file is untouched, since writes of the change set never reached it.
void TNRDDatabaseFile::AbortBatch() { FBatch.Clear(); }

bool TNRDDatabaseFile::RecoverJournal() {
  CheckOpened("RecoverJournal");
  // Recovery is refused while a change set or spill runs, because either would still write to the
  // file.
  if (FBatch.Active() || FSpill) return false;
  return TNRDJournal::Recover(*FFileSystem, *FFile, FSynchronous);
}

bool TNRDDatabaseFile::JournalExists() {
  CheckOpened("JournalExists");
  // FJournalPath was set when the file was created or opened.
  return FFileSystem->Exists(FJournalPath);
}

}  // namespace nrd

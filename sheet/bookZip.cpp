/*
 * Implements the zip layer's file writer and generator base. TZxTargetFile checks the target,
 * opens a temporary file through platform::TSaveFile, gathers writes in a 64 KiB buffer and
 * renames over the target only in Commit. TZxZipGen keeps parts under their normalized names in an
 * active map (plus an opening-order list) and a sealed map, and moves through Accepting, Flushing
 * and Sealed. Subclasses supply DoNewStream, DoSealStream and DoSaveAndSeal, which run inside
 * those state checks.
 */
#include "sheet/bookZip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>


namespace {

// 65536 bytes; a write that would push the buffer past this flushes it first.
constexpr std::size_t kFileBufferSize = 1 << 16;

// Only the first occurrence is replaced, so messages with two "%s" are filled by two calls in
// order.
std::string ReplaceFirst(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// Folds only A–Z; bytes above 127, such as UTF-8 Cyrillic, compare unchanged, so names differing
// only in Cyrillic case stay distinct.
unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::string ErrnoText(int err) { return std::generic_category().message(err); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Streams and the target file

void TZxMemoryStream::WriteBuffer(const void* data, std::size_t size) {
  FBytes.append(static_cast<const char*>(data), size);
}

std::string CannotReplaceMessage(const std::string& fileName) {
  return ReplaceFirst("Невозможно удалить старый файл %s", "%s", fileName);
}

std::string ResolveTargetPath(const std::string& path) { return platform::ResolveLinks(path); }

namespace {

std::string NotRegularMessage(const std::string& fileName) {
  return ReplaceFirst("Невозможно записать %s: это не обычный файл", "%s", fileName);
}

std::string SameAsInputMessage(const std::string& fileName) {
  return ReplaceFirst("Невозможно записать %s: это исходный файл", "%s", fileName);
}

// Throws for a target that is refused; `resolved` is the target with its links followed.
void CheckResolved(const std::string& target, const std::string& resolved, const std::string& input) {
  // A folder refused without an errno gets the "cannot remove old file" message; any other refusal
  // gets the not-regular message with its errno. Both carry ffNotRegular.
  const platform::TSaveResult refused = platform::CheckSaveTarget(resolved);
  if (!refused.Ok()) {
    // A folder keeps the layer's old message: the old "file" cannot be removed.
    struct stat st {};
    if (refused.Errno == 0 && ::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw EZxZipGen(CannotReplaceMessage(target), TZxFileFault::ffNotRegular);
    throw EZxZipGen(NotRegularMessage(target), TZxFileFault::ffNotRegular, refused.Errno);
  }
  // Matching needs the same device and inode; an empty input, or either stat failing, never
  // matches.
  struct stat st {}, in {};
  if (!input.empty() && ::stat(resolved.c_str(), &st) == 0 && ::stat(input.c_str(), &in) == 0 &&
      in.st_dev == st.st_dev && in.st_ino == st.st_ino)
    throw EZxZipGen(SameAsInputMessage(target), TZxFileFault::ffSameAsInput);
}

std::string WriteFailedMessage(const std::string& fileName, int err) {
  return "Сжатие Zip: ошибка записи в файл " + fileName + ": " + ErrnoText(err);
}

}  // namespace

void CheckTargetFile(const std::string& target, const std::string& input) {
  CheckResolved(target, ResolveTargetPath(target), input);
}

TZxTargetFile::TZxTargetFile(std::string target, const std::string& input)
    : FTarget(std::move(target)), FFile(FTarget) {
  // The check runs before anything is created, using the link-resolved path.
  CheckResolved(FTarget, ResolveTargetPath(FTarget), input);
  platform::TSaveResult r = FFile.Open();
  // When opening itself refuses, the check reruns against the path the save file settled on, so
  // that refusal raises the same specific message.
  if (r.Stage == platform::TSaveStage::Refused) CheckResolved(FTarget, FFile.FinalPath(), input);
  if (r.Ok()) r = FFile.Create();
  if (!r.Ok())
    throw EZxZipGen("Сжатие Zip: невозможно создать файл " + FTarget + ": " + ErrnoText(r.Errno), TZxFileFault::ffCreate,
                    r.Errno);
  // Reserving the full size up front keeps appends below the limit from reallocating.
  FBuffer.reserve(kFileBufferSize);
}

TZxTargetFile::~TZxTargetFile() { Abandon(); }

void TZxTargetFile::WriteFile(const void* data, std::size_t size) {
  if (const platform::TSaveResult r = FFile.Write(data, size); !r.Ok())
    throw EZxZipGen(WriteFailedMessage(FTarget, r.Errno), TZxFileFault::ffWrite, r.Errno);
}

void TZxTargetFile::FlushBuffer() {
  if (FBuffer.empty()) return;
  // The buffer is emptied before writing, so a write that throws leaves no bytes behind to be
  // flushed a second time.
  const std::string bytes = std::move(FBuffer);
  FBuffer.clear();
  WriteFile(bytes.data(), bytes.size());
}

void TZxTargetFile::WriteBuffer(const void* data, std::size_t size) {
  // An empty temporary path means there is no open temporary file, for example after Abandon, so
  // the write is refused as EBADF.
  if (FFile.TempPath().empty())
    throw EZxZipGen(WriteFailedMessage(FTarget, EBADF), TZxFileFault::ffWrite, EBADF);
  const char* p = static_cast<const char*>(data);
  // Position counts every accepted byte, buffered or not.
  FPosition += size;
  // Example: with 60000 bytes buffered, a 10000-byte write flushes the 60000 and then buffers the
  // 10000; a 70000-byte write into an empty buffer bypasses the buffer and goes straight to the
  // file.
  if (FBuffer.size() + size <= kFileBufferSize) {
    FBuffer.append(p, size);
    return;
  }
  FlushBuffer();
  if (size >= kFileBufferSize)
    WriteFile(p, size);
  else
    FBuffer.append(p, size);
}

void TZxTargetFile::Commit() {
  try {
    // If the final flush fails, the temporary file is removed before rethrowing, and the target
    // stays untouched.
    FlushBuffer();
  } catch (...) {
    Abandon();
    throw;
  }
  const platform::TSaveResult r = FFile.Commit();
  // A failure at the rename stage becomes ffReplace with the "cannot remove old file" message; any
  // other commit failure is reported as a write error.
  if (r.Stage == platform::TSaveStage::Replace) throw EZxZipGen(CannotReplaceMessage(FTarget), TZxFileFault::ffReplace, r.Errno);
  if (!r.Ok()) throw EZxZipGen(WriteFailedMessage(FTarget, r.Errno), TZxFileFault::ffWrite, r.Errno);
}

// Must not throw because the destructor calls it; a second call after Commit or Abandon is left to
// TSaveFile.
void TZxTargetFile::Abandon() noexcept {
  FFile.Abandon();
  FBuffer.clear();
}

// ---------------------------------------------------------------------------------------------------
// The generator base

const char* ZipGenStateName(TZxZipGenState state) {
  switch (state) {
    case TZxZipGenState::zgsAccepting: return "zgsAccepting";
    case TZxZipGenState::zgsFlushing: return "zgsFlushing";
    case TZxZipGenState::zgsSealed: return "zgsSealed";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// Used as the ordering of both part maps, so "Sheet1.xml" and "sheet1.XML" are the same key and
// count as duplicates.
bool TZxZipGen::NameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return LowerAscii(static_cast<unsigned char>(x)) < LowerAscii(static_cast<unsigned char>(y));
  });
}

TZxZipGen::TZxZipGen(std::string zipFile) : FFileName(std::move(zipFile)) {}

TZxZipGen::~TZxZipGen() = default;

void TZxZipGen::CheckState(TZxZipGenState required) const {
  if (FState == required) return;
  std::string message = "Сжатие Zip: текущий режим \"%s\", для продолжения работы требуется режим \"%s\".";
  message = ReplaceFirst(message, "%s", ZipGenStateName(FState));
  message = ReplaceFirst(message, "%s", ZipGenStateName(required));
  throw EZxZipGen(message);
}

void TZxZipGen::MoveState(TZxZipGenState from, TZxZipGenState to) {
  CheckState(from);
  FState = to;
}

// Example: "\xl\\worksheets\sheet1.xml" becomes "xl/worksheets/sheet1.xml". A trailing backslash
// is refused, while a trailing forward slash passes through unchanged.
std::string TZxZipGen::NormalizePartName(std::string_view relativeName) {
  if (!relativeName.empty() && relativeName.back() == '\\')
    throw EZxZipGen("Сжатие Zip: нельзя сохранить папку вместо файла:" + std::string(relativeName));
  std::string name;
  name.reserve(relativeName.size());
  for (char c : relativeName) {
    if (c == '\\') c = '/';
    if (c == '/' && !name.empty() && name.back() == '/') continue;
    name.push_back(c);
  }
  // Runs of slashes are already collapsed, so at most one leading slash remains; "/" alone ends up
  // empty and is refused.
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) throw EZxZipGen("Сжатие Zip: нельзя сохранить безымянный файл");
  // A "." or ".." segment could leave the package folder (or mean nothing in an archive).
  std::size_t start = 0;
  // Using <= also examines the empty final segment after a trailing slash; start = end + 1 then
  // exceeds the size and the loop stops. "a/./b" fails on the "." segment.
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const std::string_view segment(name.data() + start, end - start);
    if (segment == "." || segment == "..")
      throw EZxZipGen("Сжатие Zip: недопустимое имя файла: " + name);
    start = end + 1;
  }
  return name;
}

TZxStream* TZxZipGen::NewStream(std::string_view relativeName) {
  CheckState(TZxZipGenState::zgsAccepting);
  std::string name = NormalizePartName(relativeName);
  // Sealed names are checked too, so each name can be used only once per package.
  if (FSealedStreams.count(name) != 0 || FActiveStreams.count(name) != 0)
    throw EZxZipGen("Сжатие Zip: нельзя сохранить два файла с одинаковым именем\r\n\t" + name);
  std::unique_ptr<TZxStream> stream = DoNewStream(name);
  TZxStream* result = stream.get();
  // The order list exists because the map iterates by name rather than by opening order.
  FActiveOrder.push_back(name);
  FActiveStreams.emplace(std::move(name), std::move(stream));
  return result;
}

void TZxZipGen::SealStream(TZxStream* data) {
  CheckState(TZxZipGenState::zgsAccepting);
  if (data == nullptr) throw EZxZipGen("Сжатие Zip: переданны незаполненныe данные (NIL).");
  // Found by pointer identity with a linear search; the pointer is only compared, never
  // dereferenced.
  auto it = std::find_if(FActiveStreams.begin(), FActiveStreams.end(),
                         [data](const auto& entry) { return entry.second.get() == data; });
  // A pointer that is not an active part may already be freed (a part sealed twice): it is never
  // dereferenced, so the message names the stream base class.
  if (it == FActiveStreams.end())
    throw EZxZipGen(ReplaceFirst("Сжатие Zip: переданны данные (%s) не принадлежащие создаваемому файлу.", "%s",
                                 "TZxStream"));
  // DoSealStream runs while the part is still active, so if it throws the part stays active and
  // can still be abandoned.
  const bool release = DoSealStream(*data, it->first);
  // The name is copied before erase destroys the key that it->first refers to.
  std::string name = it->first;
  std::unique_ptr<TZxStream> stream = std::move(it->second);
  FActiveStreams.erase(it);
  FActiveOrder.erase(std::find(FActiveOrder.begin(), FActiveOrder.end(), name));
  // A released stream leaves a null entry under its name, which still blocks reuse of that name.
  if (release) stream.reset();
  FSealedStreams.emplace(std::move(name), std::move(stream));
}

void TZxZipGen::SaveAndSeal() {
  CheckState(TZxZipGenState::zgsAccepting);
  // The state remains Accepting, so the caller can still seal the open parts or abort.
  if (!FActiveStreams.empty())
    throw EZxZipGen("Сжатие Zip: нельзя сохранить файл - есть неподтверждённые данные.");
  MoveState(TZxZipGenState::zgsAccepting, TZxZipGenState::zgsFlushing);
  try {
    DoSaveAndSeal();
  } catch (...) {
    // Even a failed save ends Sealed, so Free does not add the unsealed error on top of the
    // original one.
    FState = TZxZipGenState::zgsSealed;
    throw;
  }
  MoveState(TZxZipGenState::zgsFlushing, TZxZipGenState::zgsSealed);
}

void TZxZipGen::AbortAndDelete() {
  // Requires Accepting: aborting a generator that is already sealed throws from CheckState.
  MoveState(TZxZipGenState::zgsAccepting, TZxZipGenState::zgsFlushing);
  try {
    DoAbortAndDelete();
  } catch (...) {
    FState = TZxZipGenState::zgsSealed;
    throw;
  }
  MoveState(TZxZipGenState::zgsFlushing, TZxZipGenState::zgsSealed);
}

void TZxZipGen::Free(std::unique_ptr<TZxZipGen>& gen) {
  if (!gen) return;
  // The state is read before reset destroys the object, and the error is thrown only after
  // destruction, so the generator is never leaked.
  const bool sealed = gen->FState == TZxZipGenState::zgsSealed;
  gen.reset();
  if (!sealed) throw EZxZipGen("Сжатие Zip: файл частично заполнен, нужно или сохранить, или отменить.");
}

void TZxZipGen::DoAbortAndDelete() { FreeActiveStreams(); }

// The default keeps each part in memory; the name is ignored.
std::unique_ptr<TZxStream> TZxZipGen::DoNewStream(const std::string&) {
  return std::make_unique<TZxMemoryStream>();
}

void TZxZipGen::FreeActiveStreams() {
  FActiveStreams.clear();
  FActiveOrder.clear();
}

std::vector<std::string> TZxZipGen::ActiveNames() const { return FActiveOrder; }

std::vector<std::string> TZxZipGen::SealedNames() const {
  std::vector<std::string> names;
  names.reserve(FSealedStreams.size());
  for (const auto& entry : FSealedStreams) names.push_back(entry.first);
  return names;
}

TZxStream* TZxZipGen::ActiveStream(const std::string& name) const {
  const auto it = FActiveStreams.find(name);
  return it == FActiveStreams.end() ? nullptr : it->second.get();
}

// Removes the name from both containers; an unknown name changes nothing.
void TZxZipGen::ForgetActive(const std::string& name) {
  FActiveStreams.erase(name);
  const auto it = std::find(FActiveOrder.begin(), FActiveOrder.end(), name);
  if (it != FActiveOrder.end()) FActiveOrder.erase(it);
}

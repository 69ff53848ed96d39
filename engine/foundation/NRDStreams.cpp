// The engine's streams, CRC-32 and checked stream routines.
#include "engine/foundation/NRDStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"

namespace nrd {

namespace {

// Message text for every short read in this file. The four arguments are, in order: the position
// before the read, the source size, the count asked for, and the count actually read.
constexpr const char* kCannotRead =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kCannotWrite =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
// The largest size or end a stream here may reach, 2^31 - 1. Memory stream sizes are held in int32
// fields and Read/Write counts are int32.
constexpr std::int64_t kMaxStreamSize = std::numeric_limits<std::int32_t>::max();

// One entry of the reflected table. The byte index is shifted right eight times, and the
// polynomial is xored in whenever the bit shifted out is 1. Index 0 never has a 1 bit, so its
// entry stays 0.
constexpr std::uint32_t TableEntry(std::uint32_t i) {
  for (int k = 0; k < 8; ++k) i = (i & 1) ? (i >> 1) ^ 0xEDB88320u : i >> 1;
  return i;
}

// Built entirely in a constexpr constructor, so the whole table is a compile-time constant.
struct CrcTable {
  std::uint32_t v[256];
  constexpr CrcTable() : v() {
    for (std::uint32_t i = 0; i < 256; ++i) v[i] = TableEntry(i);
  }
};
// Constant-initialized, so CRC32Table below can copy from it without any dependence on the order
// of dynamic initialization.
constexpr CrcTable kCrcTable;

}  // namespace

// The requested count is reported in the "Block size" slot and "Bytes Write" is 0, because the
// check runs before anything is written.
void RaisePastLimit(std::int64_t position, std::int64_t count, std::int64_t size) {
  throw ENRDException(kStreamPositionError,
                      "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                      {position, size, count, std::int64_t(0)});
}

// Only overflow is an error: a negative target or one past the end is returned as is. Callers
// assign the result only after this returns, so a throw leaves their position unchanged. For
// example, base INT64_MAX with offset 1 raises.
std::int64_t SeekTarget(std::int64_t base, std::int64_t offset, std::int64_t position, std::int64_t size) {
  std::int64_t target;
  if (__builtin_add_overflow(base, offset, &target))
    throw ENRDException(kStreamPositionError, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {offset, position, size});
  return target;
}

// The macros expand to E(0) through E(255): four R64 runs of 64 entries, each made of eight R8
// runs of 8.
const std::uint32_t CRC32Table[256] = {
#define E(i) kCrcTable.v[i]
#define R8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef E
};

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The CRC-32 register (no inversions) carried over `length` bytes, `length` a multiple of 16 and
// at least 64: four 16-byte lanes are folded forward 64 bytes at a time by carry-less
// multiplication, then into one lane, then reduced to 32 bits (Barrett). The constants are
// x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32) and x^64 modulo P(x), then P(x) itself and
// floor(x^64 / P(x)), all bit-reflected, for the CRC-32 polynomial 0x04C11DB7.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load16(const std::uint8_t* q) {
  // An unaligned load, so the data pointer needs no 16-byte alignment.
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x carried 128 bits on by the constant pair k, added to the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold16(__m128i x, __m128i k, __m128i next) {
  // Selector 0x00 multiplies the low qwords of x and k, and 0x11 the high qwords. Their xor is x
  // moved forward by the distance k encodes, and it is then added to the data found at that
  // distance.
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Precondition, kept by CalcCRC32: length is a multiple of 16 and at least 64. Bytes after the
// last whole 16-byte block are not read.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldCRC32(const std::uint8_t* p, std::int64_t length,
                                                                 std::uint32_t crc) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  // The running register enters by being xored into the first four data bytes (the low 32 bits of
  // lane 1). This is what lets a CRC continue from a previous value.
  __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
  p += 64;
  length -= 64;
  // Each lane steps over the other three, so k1k2 carries it forward 4 × 128 bits per round.
  while (length >= 64) {
    x1 = Fold16(x1, k1k2, Load16(p));
    x2 = Fold16(x2, k1k2, Load16(p + 16));
    x3 = Fold16(x3, k1k2, Load16(p + 32));
    x4 = Fold16(x4, k1k2, Load16(p + 48));
    p += 64;
    length -= 64;
  }
  // The lanes are merged in data order, because x2 directly follows x1, then x3, then x4. k3k4
  // carries x1 forward across one 128-bit lane each time.
  x1 = Fold16(x1, k3k4, x2);
  x1 = Fold16(x1, k3k4, x3);
  x1 = Fold16(x1, k3k4, x4);
  // At most three blocks remain here, since the loop above leaves fewer than 64 bytes. For
  // example, length 112 takes the first 64 in the initial loads, skips the main loop (48 < 64),
  // merges the lanes, then folds three blocks.
  while (length >= 16) {
    x1 = Fold16(x1, k3k4, Load16(p));
    p += 16;
    length -= 16;
  }
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  // The high qword shifted down, xored with the low qword times the high constant of k3k4
  // (selector 0x10 takes x1's low half and k's high half). This leaves 96 significant bits.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  // The low 32 bits times k5, xored with the rest shifted down 4 bytes, reduces the value to 64
  // bits.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00), _mm_srli_si128(x1, 4));
  // Barrett reduction to 32 bits.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  // After the final xor, the 32-bit remainder sits in dword lane 1, bits 32 to 63.
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool FoldCRC32Usable() {
  // Tested once and cached in a function-local static, whose initialization C++ makes thread-safe.
  static const bool usable = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return usable;
}

}  // namespace
#endif

// Because no inversion is applied, the result is the bare register. Splitting a buffer and feeding
// the first result as startValue of the second call gives the same value as a single call over the
// whole buffer.
std::uint32_t CalcCRC32(std::uint32_t startValue, const void* buffer, std::int64_t length) {
  // A null buffer or a length of zero or less returns startValue unchanged.
  if (length <= 0 || buffer == nullptr) return startValue;
  const Bytef* p = static_cast<const Bytef*>(buffer);
#if defined(__x86_64__) || defined(__i386__)
  // The whole 16-byte blocks by folding where the processor can (the same value, several times
  // faster: page checksums and journal images are whole pages), the rest by the table below.
  if (length >= 64 && FoldCRC32Usable()) {
    // The length rounded down to a multiple of 16. For example, 100 bytes fold 96 and the table
    // handles the last 4. Since length is at least 64, blocks is at least 64 too, which meets
    // FoldCRC32's precondition.
    const std::int64_t blocks = length & ~std::int64_t{15};
    startValue = FoldCRC32(p, blocks, startValue);
    p += blocks;
    length -= blocks;
    if (length == 0) return startValue;
  }
#endif
  // The table-driven loop equals zlib's CRC-32 with the inversions undone on both ends.
  uLong crc = ~static_cast<uLong>(startValue) & 0xFFFFFFFFu;
  while (length > 0) {
    // zlib takes a uInt length, so the data is fed in pieces of at most 2^30 bytes to keep lengths
    // over 4 GiB from being truncated.
    uInt piece = static_cast<uInt>(std::min<std::int64_t>(length, 1 << 30));
    crc = crc32(crc, p, piece);
    p += piece;
    length -= piece;
  }
  return static_cast<std::uint32_t>(~crc & 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
std::int64_t TStream::GetSize() {
  // Finds the size with three seeks: remember the position, seek to the end, then return to the
  // remembered position.
  std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TNRDStream::Progress(double percent) {
  // Does nothing when no handler is set.
  if (OnProgress) OnProgress(*this, percent);
}

// Always copies from this stream's position 0, whatever its current position is.
void TNRDStream::SaveToStream(TStream& stream) {
  if (FBlockSize <= 0) throw ENRDException(10418, "Stream block size = 0 is not allowed");
  std::int64_t ownPos = Position();
  std::int64_t targetPos = stream.Position();
  std::int64_t size = Size();
  // The buffer is the smaller of the block size and the stream size, but at least 1 byte so data()
  // is valid. For example, a 500-byte stream gets 500 bytes, and an empty one gets 1.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(FBlockSize, std::max<std::int64_t>(size, 1))));
  Progress(0);
  Seek(0, TSeekOrigin::soBeginning);
  std::int64_t copied = 0;
  while (copied < size) {
    // Each piece is at most FBlockSize, an int32, so the narrowing cast cannot lose bits.
    std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(FBlockSize, size - copied));
    std::int64_t before = Position();
    std::int32_t got = Read(piece.data(), n);
    if (got != n) throw ENRDException(10146, kCannotRead, {before, size, n, got});
    std::int64_t targetBefore = stream.Position();
    std::int32_t put = stream.Write(piece.data(), n);
    if (put != n) throw ENRDException(10147, kCannotWrite, {targetBefore, stream.Size(), n, put});
    copied += n;
    // For example, 102400 of 204800 bytes copied reports 50.
    Progress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
  }
  Progress(100);
  // Positions are restored only when the loop completes. Any exception above leaves both streams
  // where the failure happened.
  Seek(ownPos, TSeekOrigin::soBeginning);
  stream.Seek(targetPos, TSeekOrigin::soBeginning);
}

void TNRDStream::LoadFromStreamWithPosition(TStream& stream, std::int64_t fromPosition, std::int64_t streamSize) {
  if (FBlockSize <= 0) throw ENRDException(10419, "Stream block size = 0 is not allowed");
  std::int64_t ownPos = Position();
  std::int64_t sourcePos = stream.Position();
  // The content is cleared before copying, so the result replaces the old content rather than
  // overlaying it. The block-size check runs first, so a bad block size leaves the content intact.
  SetSize(0);
  Seek(0, TSeekOrigin::soBeginning);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(FBlockSize, std::max<std::int64_t>(streamSize, 1))));
  std::int64_t sourceSize = stream.Size();
  Progress(0);
  // The seek result is not tested here. A seek that does not take shows up as a short read
  // (10148).
  stream.Seek(fromPosition, TSeekOrigin::soBeginning);
  std::int64_t left = streamSize;
  while (left > 0) {
    std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(FBlockSize, left));
    std::int64_t before = stream.Position();
    std::int32_t got = stream.Read(piece.data(), n);
    if (got != n) throw ENRDException(10148, kCannotRead, {before, sourceSize, n, got});
    std::int64_t ownBefore = Position();
    std::int32_t put = Write(piece.data(), n);
    if (put != n) throw ENRDException(10149, kCannotWrite, {ownBefore, Size(), n, put});
    left -= n;
    // Progress is the source's absolute position over the source size, not the fraction of
    // streamSize copied. For example, loading 500 bytes from position 1000 of a 2000-byte source
    // reports 75. The sourceSize test avoids dividing by zero.
    if (sourceSize > 0) Progress(static_cast<double>(stream.Position()) / static_cast<double>(sourceSize) * 100.0);
  }
  Progress(100);
  // The old position is clamped to the new size, because the new content may be shorter.
  Seek(std::min(ownPos, Size()), TSeekOrigin::soBeginning);
  stream.Seek(sourcePos, TSeekOrigin::soBeginning);
}

// Loads the whole source, starting from its position 0.
void TNRDStream::LoadFromStream(TStream& stream) { LoadFromStreamWithPosition(stream, 0, stream.Size()); }

void TNRDStream::LoadFromFile(const std::string& fileName) {
  // The file stream is a local, so its destructor closes the descriptor on return or on an
  // exception from the copy.
  TNRDFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TNRDStream::SaveToFile(const std::string& fileName) {
  // fmCreate truncates an existing file before the copy.
  TNRDFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------------------------------------
TNRDMemoryStream::TNRDMemoryStream(void* buffer, std::int32_t defaultAllocatedSize) {
  if (buffer != nullptr) {
    // An adopted buffer takes its size from the memory manager's record of that block.
    std::int64_t size = GlobalMemoryManager().GetMemoryBufferSize(buffer);
    FBuffer = static_cast<std::uint8_t*>(buffer);
    FBufferSize = static_cast<std::int32_t>(size);
    FAllocatedBufferSize = FBufferSize;
  } else if (defaultAllocatedSize > 0) {
    // Room only: the size is 0, and what a growth uncovers is cleared then.
    FBuffer = static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(defaultAllocatedSize));
    // FBufferSize stays 0, so the stream starts empty with room already allocated.
    FAllocatedBufferSize = defaultAllocatedSize;
  }
}

TNRDMemoryStream::~TNRDMemoryStream() {
  if (FBuffer != nullptr) {
    try {
      // Exceptions are swallowed so that the destructor never throws.
      GlobalMemoryManager().FreeAndNillMem(FBuffer);
    } catch (...) {
    }
  }
}

void TNRDMemoryStream::SetSize(std::int64_t newSize) {
  // The limit is checked before Resize, so a too-large size raises and changes nothing.
  if (newSize > kMaxStreamSize) throw ENRDException(30015, "GetMem error: %s", {kOutOfMemoryText});
  const std::int64_t oldSize = FBufferSize;
  Resize(newSize);
  // Every growth reads as zeros from the old size on: a stream cut short keeps its old bytes in the
  // allocation, and neither an allocation nor a realloc clears what lies past the size.
  if (newSize > oldSize) std::memset(FBuffer + oldSize, 0, static_cast<std::size_t>(newSize - oldSize));
}

void TNRDMemoryStream::Resize(std::int64_t newSize) {
  // Any size of zero or less frees the block and empties the stream.
  if (newSize <= 0) {
    if (FBuffer != nullptr) GlobalMemoryManager().FreeAndNillMem(FBuffer);
    FBufferSize = 0;
    FAllocatedBufferSize = 0;
  } else if (FBuffer != nullptr) {
    if (newSize > FAllocatedBufferSize) {
      // Growth allocates twice the needed size, capped at kMaxStreamSize. For example, needing
      // 1000 with 600 allocated reserves 2000, and needing 2^30 + 1 gives 2^31 - 1. Shrinking
      // keeps the allocation.
      std::int64_t alloc = std::min<std::int64_t>(newSize * 2, kMaxStreamSize);
      GlobalMemoryManager().ReallocMem(FBuffer, alloc, false);
      FAllocatedBufferSize = static_cast<std::int32_t>(alloc);
    }
    FBufferSize = static_cast<std::int32_t>(newSize);
  } else {
    // Not cleared: the caller clears or writes what the size uncovers, and a value written whole
    // then costs one pass over its bytes instead of two.
    FBuffer = static_cast<std::uint8_t*>(GlobalMemoryManager().GetMem(newSize));
    FBufferSize = static_cast<std::int32_t>(newSize);
    FAllocatedBufferSize = FBufferSize;
  }
  // Keeps the position inside the new size when the stream shrinks.
  if (FPosition > FBufferSize) FPosition = FBufferSize;
}

std::int32_t TNRDMemoryStream::Read(void* buffer, std::int32_t count) {
  // A position at or past the end, or a count below 1, reads nothing and returns 0.
  if (FPosition < 0 || FPosition >= FBufferSize || count < 1) return 0;
  std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(count, FBufferSize - FPosition));
  std::memcpy(buffer, FBuffer + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int32_t TNRDMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (FPosition < 0 || count < 1) return 0;
  // The end is tested before it is formed, so a position near the 64-bit maximum cannot wrap.
  if (FPosition > kMaxStreamSize - count) RaisePastLimit(FPosition, count, FBufferSize);
  // The check above guarantees end is at most kMaxStreamSize.
  std::int64_t end = FPosition + count;
  if (end > FBufferSize) {
    // The position is kept across Resize. For example, size 10, position 20 and count 5 resize to
    // 25, zero bytes 10 to 19, and write bytes 20 to 24.
    const std::int64_t pos = FPosition;
    const std::int64_t oldSize = FBufferSize;
    Resize(end);
    // What the write covers needs no clearing; a gap between the old end and the write reads as zeros.
    if (pos > oldSize) std::memset(FBuffer + oldSize, 0, static_cast<std::size_t>(pos - oldSize));
    FPosition = pos;
  }
  std::memcpy(FBuffer + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  // Set only once bytes have actually been copied in.
  FModified = true;
  return count;
}

std::int64_t TNRDMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // No bounds test against the size: a seek past the end is kept, and a later write there fills
  // the gap with zeros.
  const std::int64_t base = origin == TSeekOrigin::soCurrent ? FPosition : origin == TSeekOrigin::soEnd ? FBufferSize : 0;
  FPosition = SeekTarget(base, offset, FPosition, FBufferSize);
  return FPosition;
}

// ---------------------------------------------------------------------------------------------
TNRDFileStream::TNRDFileStream(const std::string& fileName, std::uint16_t mode, bool isTemporary)
    : FFileName(fileName), FMode(mode), FIsTemporary(isTemporary) {
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0) throw ENRDException(10104, "Cannot create file. FileName = %s", {fileName});
    // The name is removed at once. The open descriptor keeps the file alive until the destructor
    // closes it, and a failed unlink is not reported.
    if (isTemporary) ::unlink(fileName.c_str());
  } else {
    // Only bits 0 and 1 choose the access; the sharing bits are ignored. Access value 3 falls
    // through to read-only.
    int access = mode & 3;
    int flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (FHandle >= 0) {
      struct stat st{};
      // POSIX lets a directory be opened read-only, so a directory, or a failed fstat, is closed
      // here and reported as the 10105 open error.
      if (::fstat(FHandle, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
      }
    }
    if (FHandle < 0)
      throw ENRDException(10105, "Cannot open file. FileName = %s, Mode = %d", {fileName, static_cast<int>(mode)});
  }
}

// Adopts an already-open descriptor. This object closes it in its destructor from then on.
TNRDFileStream::TNRDFileStream(int handle, std::string fileName)
    : FHandle(handle), FFileName(std::move(fileName)), FMode(fmCreate), FIsTemporary(true) {}

TNRDFileStream* TNRDFileStream::CreateTemporary() {
  std::string name;
  int fd = CreateTemporaryFile("NRD", name);
  try {
    // If allocation throws, the descriptor would belong to nobody, so it is closed before
    // rethrowing.
    return new TNRDFileStream(fd, name);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

TNRDFileStream::~TNRDFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int32_t TNRDFileStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  std::int32_t done = 0;
  while (done < count) {
    // read may return fewer bytes than asked, so the loop continues from where it stopped. EINTR
    // is retried; end of file or any other error ends the loop with the count read so far.
    ssize_t r = ::read(FHandle, static_cast<std::uint8_t*>(buffer) + done, static_cast<std::size_t>(count - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::int32_t>(r);
  }
  return done;
}

std::int32_t TNRDFileStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  std::int32_t done = 0;
  while (done < count) {
    ssize_t r = ::write(FHandle, static_cast<const std::uint8_t*>(buffer) + done, static_cast<std::size_t>(count - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::int32_t>(r);
  }
  // A partial write still marks the stream modified, because some bytes did change.
  if (done > 0) FModified = true;
  return done;
}

std::int64_t TNRDFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  // Every lseek failure comes back as -1. SetStreamPosition reports it, since -1 never equals a
  // requested position.
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

void TNRDFileStream::SetSize(std::int64_t newSize) {
  // The position is taken before the file changes. ftruncate does not move the offset, so the
  // position is clamped to the new size afterwards.
  std::int64_t pos = Position();
  if (newSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) {
    // A negative size is reported as EINVAL without calling ftruncate.
    int err = newSize < 0 ? EINVAL : errno;
    throw EOSError(std::string("Cannot set the file size: ") + std::strerror(err), err);
  }
  Seek(std::min(pos, newSize), TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------------------------
TNRDTemporaryStream::TNRDTemporaryStream(bool disableTempFiles)
    : FMemoryStream(new TNRDMemoryStream()), FDisableTempFiles(disableTempFiles) {}

TNRDTemporaryStream::~TNRDTemporaryStream() {
  // At most one of the two is non-null, and deleting null does nothing.
  delete FMemoryStream;
  delete FFileStream;
}

void TNRDTemporaryStream::MoveToFile() {
  // LoadFromStream restores the memory stream's position, which becomes the file-state position
  // below.
  TNRDFileStream* file = TNRDFileStream::CreateTemporary();
  try {
    file->LoadFromStream(*FMemoryStream);
  } catch (...) {
    // The memory stream is not touched until the copy succeeds, so a failure leaves the stream in
    // memory and unchanged.
    delete file;
    throw;
  }
  // From here on the file's own offset is not trusted. Each Read and Write seeks it to
  // FFilePosition.
  FFilePosition = FMemoryStream->Position();
  FFileStream = file;
  FFileName = file->FileName();
  // The memory stream is freed only after the file stream has been installed.
  delete FMemoryStream;
  FMemoryStream = nullptr;
  FInMemory = false;
}

std::int32_t TNRDTemporaryStream::Write(const void* buffer, std::int32_t count) {
  // Takes the position from whichever state the stream is in. The negative-position check below
  // returns 0 before any spill.
  const std::int64_t position = FInMemory ? FMemoryStream->Position() : FFilePosition;
  if (position < 0 || count < 1) return 0;
  // The end is tested before it is formed and before the stream moves, so a far position can
  // neither wrap nor leave a huge sparse file behind.
  if (position > kMaxStreamSize - count) RaisePastLimit(position, count, GetSize());
  // The memory a write needs is its end, not size + count: a write far past the end must spill
  // rather than grow the memory stream to its position.
  if (FInMemory && !FDisableTempFiles && std::max(FMemoryStream->Size(), position + count) > FMemoryLimit)
    MoveToFile();
  // By this point the state is settled. For example, with a 1 MiB limit and a 100-byte stream,
  // writing 10 bytes at position 2 MiB spills to the file first.
  std::int32_t n = 0;
  if (FInMemory) {
    n = FMemoryStream->Write(buffer, count);
  } else {
    // Raises kStreamPositionError if the file offset cannot be set.
    SetStreamPosition(*FFileStream, kStreamPositionError, FFilePosition);
    n = FFileStream->Write(buffer, count);
    // Advances by the bytes actually written, so a short write leaves the position at its real
    // end.
    FFilePosition += n;
  }
  if (n > 0) FModified = true;
  return n;
}

std::int32_t TNRDTemporaryStream::Read(void* buffer, std::int32_t count) {
  if (FInMemory) return FMemoryStream->Read(buffer, count);
  // Returns 0 before touching the file when the position is negative or at or past the file's end.
  if (FFilePosition < 0 || count < 1 || FFilePosition >= FFileStream->Size()) return 0;
  SetStreamPosition(*FFileStream, kStreamPositionError, FFilePosition);
  const std::int32_t n = FFileStream->Read(buffer, count);
  FFilePosition += n;
  return n;
}

std::int64_t TNRDTemporaryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (FInMemory) return FMemoryStream->Seek(offset, origin);
  const std::int64_t base =
      origin == TSeekOrigin::soCurrent ? FFilePosition : origin == TSeekOrigin::soEnd ? FFileStream->Size() : 0;
  // The file size is used only for the message text when SeekTarget raises.
  FFilePosition = SeekTarget(base, offset, FFilePosition, FFileStream->Size());
  return FFilePosition;
}

std::int64_t TNRDTemporaryStream::GetSize() { return FInMemory ? FMemoryStream->Size() : FFileStream->Size(); }

void TNRDTemporaryStream::SetSize(std::int64_t newSize) {
  // Checked before any spill, so a too-large size changes nothing.
  if (newSize > kMaxStreamSize)
    throw ENRDException(kStreamPositionError, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {newSize, Position(), GetSize()});
  // For example, with the default 1048576 limit, SetSize(2000000) moves the content to a file and
  // then extends the file.
  if (FInMemory && !FDisableTempFiles && newSize > FMemoryLimit) MoveToFile();
  if (FInMemory) {
    FMemoryStream->SetSize(newSize);
    return;
  }
  // A negative size empties the file, matching the memory stream, which treats zero or less as
  // empty.
  FFileStream->SetSize(std::max<std::int64_t>(newSize, 0));
  // Clamps the position to the new size, with 0 as the lowest value.
  if (FFilePosition > newSize) FFilePosition = std::max<std::int64_t>(newSize, 0);
}

// ---------------------------------------------------------------------------------------------
std::string GetTemporaryFileName() {
  std::string pattern = GetTempDirectory() + "/NRDXXXXXX";
  // mkstemp replaces the trailing XXXXXX in place, so the string holds the real name afterwards.
  // data() is writable on a non-const string.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    int err = errno;
    throw EOSError(std::string("Cannot create a temporary file: ") + std::strerror(err), err);
  }
  ::close(fd);
  return pattern;
}

void WriteDataToStream(const void* buffer, std::int32_t size, TStream& stream, int nativeErrorCode) {
  std::int64_t before = stream.Position();
  // A size of zero or less skips the call. Size 0 then passes the check, while a negative size
  // raises because 0 differs from it.
  std::int32_t n = size > 0 ? stream.Write(buffer, size) : 0;
  if (n != size) throw ENRDException(nativeErrorCode, kCannotWrite, {before, stream.Size(), size, n});
}

void ReadDataFromStream(void* buffer, std::int32_t size, TStream& stream, int nativeErrorCode) {
  std::int64_t before = stream.Position();
  // The same rule as WriteDataToStream: size 0 passes, and a negative size raises.
  std::int32_t n = size > 0 ? stream.Read(buffer, size) : 0;
  if (n != size) throw ENRDException(nativeErrorCode, kCannotRead, {before, stream.Size(), size, n});
}

void SetStreamPosition(TStream& stream, int nativeErrorCode, std::int64_t position) {
  std::int64_t before = stream.Position();
  // A seek counts as successful only if it returns exactly the requested position. A file stream's
  // -1 or any other value raises.
  std::int64_t now = stream.Seek(position, TSeekOrigin::soBeginning);
  if (now != position)
    throw ENRDException(nativeErrorCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, before, stream.Size()});
}

}  // namespace nrd

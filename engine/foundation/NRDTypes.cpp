// Records, containers and bit routines of the engine's shared vocabulary.
#include "engine/foundation/NRDTypes.h"

#include <array>
#include <bit>
#include <cstring>
#include <algorithm>
#include <limits>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDStreams.h"

namespace nrd {

// ----- Record codecs ---------------------------------------------------------------------------
void TNRDDateTime::Encode(std::uint8_t* p) const {
  // Eight bytes, little-endian whatever the host: Date at offset 0, Time at offset 4.
  PutLE32(p, static_cast<std::uint32_t>(Date));
  PutLE32(p + 4, static_cast<std::uint32_t>(Time));
}
TNRDDateTime TNRDDateTime::Decode(const std::uint8_t* p) {
  TNRDDateTime r;
  r.Date = static_cast<std::int32_t>(GetLE32(p));
  r.Time = static_cast<std::int32_t>(GetLE32(p + 4));
  return r;
}

// A 32-byte record: BlockSize at 0, NumBlocks at 4, UncompressedSize at 12, StartPosition at 20,
// then four single bytes at 28 to 31. The 64-bit fields sit at offsets that are not multiples of
// 8, which is why each field goes through the byte-wise PutLE helpers.
void TNRDBLOBDescriptor::Encode(std::uint8_t* p) const {
  PutLE32(p, static_cast<std::uint32_t>(BlockSize));
  PutLE64(p + 4, static_cast<std::uint64_t>(NumBlocks));
  PutLE64(p + 12, static_cast<std::uint64_t>(UncompressedSize));
  PutLE64(p + 20, static_cast<std::uint64_t>(StartPosition));
  p[28] = CompressionAlgorithm;
  p[29] = CompressionMode;
  p[30] = Reserved[0];
  p[31] = Reserved[1];
}
// Reads the same offsets that Encode writes, so any change to the layout must be made in both
// places.
TNRDBLOBDescriptor TNRDBLOBDescriptor::Decode(const std::uint8_t* p) {
  TNRDBLOBDescriptor r;
  r.BlockSize = static_cast<std::int32_t>(GetLE32(p));
  r.NumBlocks = static_cast<std::int64_t>(GetLE64(p + 4));
  r.UncompressedSize = static_cast<std::int64_t>(GetLE64(p + 12));
  r.StartPosition = static_cast<std::int64_t>(GetLE64(p + 20));
  r.CompressionAlgorithm = p[28];
  r.CompressionMode = p[29];
  r.Reserved[0] = p[30];
  r.Reserved[1] = p[31];
  return r;
}

// A 20-byte record: a 32-bit block count followed by two 64-bit sizes at offsets 4 and 12.
void TNRDPartialTemporaryBLOBDescriptor::Encode(std::uint8_t* p) const {
  PutLE32(p, static_cast<std::uint32_t>(NumBlocks));
  PutLE64(p + 4, static_cast<std::uint64_t>(UncompressedSize));
  PutLE64(p + 12, static_cast<std::uint64_t>(CompressedSize));
}
TNRDPartialTemporaryBLOBDescriptor TNRDPartialTemporaryBLOBDescriptor::Decode(const std::uint8_t* p) {
  TNRDPartialTemporaryBLOBDescriptor r;
  r.NumBlocks = static_cast<std::int32_t>(GetLE32(p));
  r.UncompressedSize = static_cast<std::int64_t>(GetLE64(p + 4));
  r.CompressedSize = static_cast<std::int64_t>(GetLE64(p + 12));
  return r;
}

// A 20-byte record: the two 32-bit sizes, the CRC at offset 8 and the 64-bit offset of the next
// header at offset 12.
void TNRDCompressedStreamBlockHeader::Encode(std::uint8_t* p) const {
  PutLE32(p, static_cast<std::uint32_t>(CompressedSize));
  PutLE32(p + 4, static_cast<std::uint32_t>(UncompressedSize));
  PutLE32(p + 8, Crc32);
  PutLE64(p + 12, static_cast<std::uint64_t>(OffsetToNextHeader));
}
TNRDCompressedStreamBlockHeader TNRDCompressedStreamBlockHeader::Decode(const std::uint8_t* p) {
  TNRDCompressedStreamBlockHeader r;
  r.CompressedSize = static_cast<std::int32_t>(GetLE32(p));
  r.UncompressedSize = static_cast<std::int32_t>(GetLE32(p + 4));
  r.Crc32 = GetLE32(p + 8);
  r.OffsetToNextHeader = static_cast<std::int64_t>(GetLE64(p + 12));
  return r;
}

// ----- TNRDIntegerArray ------------------------------------------------------------------------
namespace {

[[noreturn]] void IndexError(std::int64_t index) {
  throw ERangeError(Format("List index out of bounds (%d)", {index}));
}

// The growth and shrink rule shared by both arrays. Returns the new allocation.
template <typename T>
T NextAllocation(T newSize, T itemCount, T allocItemCount, T& allocBy, T& deAllocBy, T maxAllocBy) {
  // When growing, the step doubles up to maxAllocBy and is at least 1. The allocation becomes the
  // old allocation plus the step, or newSize if that is not enough. Example: with allocation 16,
  // step 8 and newSize 17, the step becomes 16 and the allocation 32. With newSize 100 instead, 32
  // is too small, so the allocation becomes exactly 100.
  if (newSize > allocItemCount) {
    allocBy = std::min<T>(allocBy * 2, maxAllocBy);
    if (allocBy < 1) allocBy = 1;
    // Compared in 64 bits so that a huge step cannot overflow.
    if (static_cast<std::int64_t>(allocItemCount) + allocBy > static_cast<std::int64_t>(newSize))
      return allocItemCount + allocBy;
    return newSize;
  }
  // A shrink reallocates only when the slack exceeds deAllocBy, and then it fits the allocation
  // exactly. Example: allocation 32, 20 items, newSize 10, deAllocBy 8: the slack is 22, so the
  // allocation becomes 10 and deAllocBy becomes 16. Otherwise the allocation stays as it is.
  if (newSize < itemCount && allocItemCount - newSize > deAllocBy) {
    deAllocBy = std::min<T>(deAllocBy * 2, maxAllocBy);
    return newSize;
  }
  return allocItemCount;
}

}  // namespace

// Both steps start at defaultAllocBy; SetSize makes the first allocation and zeroes the items.
TNRDIntegerArray::TNRDIntegerArray(std::int32_t size, std::int32_t defaultAllocBy, std::int32_t maximumAllocBy)
    : AllocBy(defaultAllocBy), deAllocBy(defaultAllocBy), MaxAllocBy(maximumAllocBy) {
  SetSize(size);
}

std::int32_t TNRDIntegerArray::CheckIndex(std::int32_t i) const {
  if (i < 0 || i >= ItemCount) IndexError(i);
  return i;
}

// A negative size is a range error. Size 0 frees the storage entirely instead of keeping an
// allocation.
void TNRDIntegerArray::SetSize(std::int32_t newSize) {
  if (newSize < 0) IndexError(newSize);
  if (newSize == 0) {
    ItemCount = 0;
    AllocItemCount = 0;
    Items.clear();
    Items.shrink_to_fit();
    return;
  }
  std::int32_t alloc = NextAllocation<std::int32_t>(newSize, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy);
  if (alloc != AllocItemCount) {
    Items.resize(static_cast<std::size_t>(alloc));
    AllocItemCount = alloc;
  }
  // Items that come into use read as 0, also inside an existing allocation.
  for (std::int32_t i = ItemCount; i < newSize; ++i) Items[static_cast<std::size_t>(i)] = 0;
  ItemCount = newSize;
}

// Growth goes through SetSize, so the step rule applies; the value then overwrites the zeroed new
// last slot.
void TNRDIntegerArray::Append(std::int32_t value) {
  SetSize(CheckedAdd32(ItemCount, 1));
  Items[static_cast<std::size_t>(ItemCount - 1)] = value;
}

// An index at or beyond the old count appends instead of failing: with 3 items, Insert(10, v) puts
// v at index 3.
void TNRDIntegerArray::Insert(std::int32_t itemNo, std::int32_t value) {
  if (itemNo < 0) IndexError(itemNo);
  SetSize(CheckedAdd32(ItemCount, 1));
  std::int32_t last = ItemCount - 1;
  if (itemNo >= last) {
    Items[static_cast<std::size_t>(last)] = value;
    return;
  }
  // The ranges overlap toward the end, so copy_backward moves items [itemNo, last) up one place
  // without overwriting any item before it is read.
  std::copy_backward(Items.begin() + itemNo, Items.begin() + last, Items.begin() + last + 1);
  Items[static_cast<std::size_t>(itemNo)] = value;
}

void TNRDIntegerArray::Delete(std::int32_t itemNo) {
  CheckIndex(itemNo);
  // The items after itemNo close the gap first; the shrink then drops the duplicated last slot.
  std::copy(Items.begin() + itemNo + 1, Items.begin() + ItemCount, Items.begin() + itemNo);
  SetSize(ItemCount - 1);
}

// Example: for [a,b,c,d], MoveTo(0, 2) rotates the first three items to give [b,c,a,d].
void TNRDIntegerArray::MoveTo(std::int32_t itemNo, std::int32_t newItemNo) {
  CheckIndex(itemNo);
  CheckIndex(newItemNo);
  if (itemNo == newItemNo) return;
  auto first = Items.begin();
  // The item ends on newItemNo; the items between shift one place toward its old index.
  if (itemNo < newItemNo)
    std::rotate(first + itemNo, first + itemNo + 1, first + newItemNo + 1);
  else
    std::rotate(first + newItemNo, first + itemNo, first + itemNo + 1);
}

// Copies at most iCount items from itemNo, cut off at the end of the array. ar grows if it is too
// short but never shrinks. An empty array or a count of 0 or less returns before itemNo is
// checked.
void TNRDIntegerArray::CopyTo(std::vector<std::int32_t>& ar, std::int32_t itemNo, std::int32_t iCount) const {
  if (ItemCount == 0 || iCount <= 0) return;
  CheckIndex(itemNo);
  std::int32_t n = std::min(iCount, ItemCount - itemNo);
  if (static_cast<std::int64_t>(ar.size()) < n) ar.resize(static_cast<std::size_t>(n));
  std::copy(Items.begin() + itemNo, Items.begin() + itemNo + n, ar.begin());
}

// A self-assignment would resize and copy over itself, so it returns early.
void TNRDIntegerArray::Assign(const TNRDIntegerArray& v) {
  if (&v == this) return;
  SetSize(v.ItemCount);
  std::copy(v.Items.begin(), v.Items.begin() + v.ItemCount, Items.begin());
}

std::int32_t TNRDIntegerArray::IndexOf(std::int32_t value) const {
  for (std::int32_t i = 0; i < ItemCount; ++i)
    if (Items[static_cast<std::size_t>(i)] == value) return i;
  return -1;
}

// ----- TNRDCompressedStreamBlockHeadersArray ------------------------------------------------------
TNRDCompressedStreamBlockHeadersArray::TNRDCompressedStreamBlockHeadersArray() = default;

// The size is 64-bit but capped at the int32 maximum. Items and Positions always have the same
// length, so one index serves both.
void TNRDCompressedStreamBlockHeadersArray::SetSize(std::int64_t newSize) {
  if (newSize < 0 || newSize > std::numeric_limits<std::int32_t>::max()) IndexError(newSize);
  if (newSize == 0) {
    ItemCount = 0;
    AllocItemCount = 0;
    Items.clear();
    Items.shrink_to_fit();
    Positions.clear();
    Positions.shrink_to_fit();
    return;
  }
  std::int64_t alloc = NextAllocation<std::int64_t>(newSize, ItemCount, AllocItemCount, AllocBy, DeAllocBy, MaxAllocBy);
  if (alloc != AllocItemCount) {
    Items.resize(static_cast<std::size_t>(alloc));
    Positions.resize(static_cast<std::size_t>(alloc));
    AllocItemCount = alloc;
  }
  for (std::int64_t i = ItemCount; i < newSize; ++i) {
    Items[static_cast<std::size_t>(i)] = TNRDCompressedStreamBlockHeader{};
    Positions[static_cast<std::size_t>(i)] = 0;
  }
  ItemCount = newSize;
}

// FindPosition binary-searches Positions, so positions must be appended in ascending order.
void TNRDCompressedStreamBlockHeadersArray::AppendItem(const TNRDCompressedStreamBlockHeader& value, std::int64_t pos) {
  SetSize(ItemCount + 1);
  Items[static_cast<std::size_t>(ItemCount - 1)] = value;
  Positions[static_cast<std::size_t>(ItemCount - 1)] = pos;
}

// Returns the index of the last block that starts at or before pos, and 0 for an empty array or a
// pos before the first start. Example: with starts [0,100,250] and pos 180, upper_bound stops at
// index 2, so the result is 1.
std::int64_t TNRDCompressedStreamBlockHeadersArray::FindPosition(std::int64_t pos) const {
  if (ItemCount == 0) return 0;
  auto begin = Positions.begin();
  auto end = begin + ItemCount;
  auto it = std::upper_bound(begin, end, pos);  // first start beyond pos
  if (it == begin) return 0;
  return (it - begin) - 1;
}

// ----- TNRDBitsArray -----------------------------------------------------------------------------
namespace {

// Rounds up to whole bytes, in 64 bits so that the int32 maximum does not overflow: 9 bits need 2
// bytes.
std::int32_t ByteCount(std::int32_t bits) { return static_cast<std::int32_t>((static_cast<std::int64_t>(bits) + 7) / 8); }

[[noreturn]] void BitError(int code, std::int32_t no, std::int32_t count) {
  throw ENRDException(code, "Invalid bit no = %d, number of bits = %d", {no, count});
}

}  // namespace

namespace {
// The set bits of each byte value, built once at compile time: bit arrays are made for every table
// open, and filling a table of their own cost more than the rest of their construction.
constexpr std::array<std::uint8_t, 256> kBitsTable = [] {
  // Each entry is the number of set bits in its index: t[0x0B] is 3.
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int n = 0;
    for (int b = i; b != 0; b >>= 1) n += b & 1;
    t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n);
  }
  return t;
}();
}  // namespace

TNRDBitsArray::TNRDBitsArray() = default;

// A failure to free is swallowed so that no exception escapes the destructor.
TNRDBitsArray::~TNRDBitsArray() {
  if (FBits != nullptr) {
    try {
      GlobalMemoryManager().FreeAndNillMem(FBits);
    } catch (...) {
    }
  }
}

// FBits holds only the bytes from FBaseByte on, and the bytes below that floor are all clear. Size
// 0 frees the buffer and resets the count and the floor.
void TNRDBitsArray::SetSize(std::int32_t value) {
  if (value < 0) throw ERangeError(Format("Invalid number of bits = %d", {value}));
  if (value == 0) {
    if (FBits != nullptr) GlobalMemoryManager().FreeAndNillMem(FBits);
    FBitCount = 0;
    FNonZeroBitCount = 0;
    FBaseByte = 0;
    return;
  }
  // A shrink works on the whole array (rare; the floor serves arrays that grow).
  if (value < FBitCount) DropFloor();
  std::int32_t bytes = ByteCount(value);
  // Both allocation paths leave the added bytes at zero, so growing adds no set bits and
  // FNonZeroBitCount stays right.
  if (FBits == nullptr)
    FBits = static_cast<std::uint8_t*>(GlobalMemoryManager().AllocMem(bytes - FBaseByte));
  else if (bytes != ByteCount(FBitCount))
    GlobalMemoryManager().ReallocMemAndClearTail(FBits, bytes - FBaseByte);
  // Example: shrinking to 10 bits keeps 2 bytes and masks the last one with (1<<2)-1 = 0x03. The
  // recount starts at byte 0 because DropFloor has already removed the floor.
  if (value < FBitCount) {
    // Bits beyond the new size are cleared, so that a later growth brings back zeros and the
    // set-bit count stays true.
    if (value % 8 != 0) FBits[bytes - 1] &= static_cast<std::uint8_t>((1u << (value % 8)) - 1);
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < bytes; ++i) count += kBitsTable[FBits[i]];
    FNonZeroBitCount = count;
  }
  FBitCount = value;
}

// A floor is taken only for an array with no set bits, where lowestBit is at least 64 and inside
// the new size. The floor is lowestBit rounded down to 64 bits, in bytes: lowestBit 200 gives 24,
// so bits 0 to 191 are not stored. Any other call falls back to a plain resize.
void TNRDBitsArray::SetSize(std::int32_t value, std::int32_t lowestBit) {
  if (value <= 0 || FNonZeroBitCount != 0 || lowestBit < 64 || lowestBit >= value) {
    SetSize(value);
    return;
  }
  if (FBits != nullptr) GlobalMemoryManager().FreeAndNillMem(FBits);
  FBaseByte = lowestBit / 64 * 8;
  FBits = static_cast<std::uint8_t*>(GlobalMemoryManager().AllocMem(ByteCount(value) - FBaseByte));
  FBitCount = value;
}

// Turns the implicit zeros below the floor into stored bytes, so that any byte can then be written
// directly.
void TNRDBitsArray::DropFloor() {
  if (FBaseByte == 0) return;
  const std::int32_t bytes = ByteCount(FBitCount);
  auto* whole = static_cast<std::uint8_t*>(GlobalMemoryManager().AllocMem(bytes));  // zero-filled
  if (FBits != nullptr) {
    std::memcpy(whole + FBaseByte, FBits, static_cast<std::size_t>(bytes - FBaseByte));
    GlobalMemoryManager().FreeAndNillMem(FBits);
  }
  FBits = whole;
  FBaseByte = 0;
}

bool TNRDBitsArray::GetBit(std::int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) BitError(10394, bitNo, FBitCount);
  return (ByteAt(bitNo >> 3) >> (bitNo & 7)) & 1;
}

// Leaving an unchanged bit untouched keeps FNonZeroBitCount exact. Setting a bit below the floor
// first expands the buffer, and the bit index is then taken relative to the stored bytes.
void TNRDBitsArray::SetBit(std::int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= FBitCount) BitError(10395, bitNo, FBitCount);
  if (GetBit(bitNo) == value) return;
  if ((bitNo >> 3) < FBaseByte) DropFloor();
  SetBitInBuffer(value, bitNo - FBaseByte * 8, FBits);
  FNonZeroBitCount += value ? 1 : -1;
}

// Every byte becomes nonzero, so the floor must go first. The last byte is masked so that bits
// beyond the size stay clear.
void TNRDBitsArray::SetAllBits() {
  if (FBitCount == 0) return;
  DropFloor();
  std::int32_t bytes = ByteCount(FBitCount);
  std::memset(FBits, 0xFF, static_cast<std::size_t>(bytes));
  if (FBitCount % 8 != 0) FBits[bytes - 1] = static_cast<std::uint8_t>((1u << (FBitCount % 8)) - 1);
  FNonZeroBitCount = FBitCount;
}

// Finds the bit number of the bitPosition-th set bit (counting from 0), skipping whole bytes by
// their counts in the table. Example: bytes 0x05 and 0x06 (bits 0, 2, 9 and 10) with position 2:
// the first byte holds 2 bits, so the scan enters byte 1 and returns bit 9.
std::int32_t TNRDBitsArray::GetBitNoByBitPosition(std::int32_t bitPosition) const {
  if (bitPosition < 0 || bitPosition >= FNonZeroBitCount) BitError(10428, bitPosition, FNonZeroBitCount);
  if (FNonZeroBitCount == FBitCount) return bitPosition;
  std::int32_t bytes = ByteCount(FBitCount);
  std::int32_t count = 0;
  for (std::int32_t i = FBaseByte; i < bytes; ++i) {
    const std::uint8_t b = ByteAt(i);
    std::int32_t c = kBitsTable[b];
    if (count + c > bitPosition) {
      for (std::int32_t bit = 0; bit < 8; ++bit) {
        std::int32_t no = i * 8 + bit;
        if (no >= FBitCount) break;
        if ((b >> bit) & 1) {
          if (count == bitPosition) return no;
          ++count;
        }
      }
      break;
    }
    count += c;
  }
  // Reached only if the scan finds fewer set bits than FNonZeroBitCount.
  BitError(10428, bitPosition, FNonZeroBitCount);
}

// Counts the set bits up to and including bitNo, then subtracts one: for a set bit this is its
// position, and for a clear bit the position of the set bit before it, or -1. Example: with byte
// 0x05 and bitNo 2, the mask 7 leaves 2 bits, so the result is 1.
std::int32_t TNRDBitsArray::GetBitPositionByBitNo(std::int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) BitError(10429, bitNo, FBitCount);
  if (FNonZeroBitCount == FBitCount) return bitNo;
  std::int32_t whole = bitNo / 8;
  std::int32_t count = 0;
  for (std::int32_t i = FBaseByte; i < whole; ++i) count += kBitsTable[ByteAt(i)];
  std::uint8_t last = static_cast<std::uint8_t>(ByteAt(whole) & ((2u << (bitNo % 8)) - 1));
  count += kBitsTable[last];
  return count - 1;
}

// bitNo may equal the size, which counts every set bit. Example: with byte 0x05 and bitNo 2, the
// mask 3 leaves 1 bit.
std::int32_t TNRDBitsArray::CountSetBitsBelow(std::int32_t bitNo) const {
  if (bitNo < 0 || bitNo > FBitCount) BitError(10429, bitNo, FBitCount);
  if (FNonZeroBitCount == FBitCount) return bitNo;
  const std::int32_t whole = bitNo / 8;
  std::int32_t count = 0;
  for (std::int32_t i = FBaseByte; i < whole; ++i) count += kBitsTable[ByteAt(i)];
  if (bitNo % 8 != 0) count += kBitsTable[static_cast<std::uint8_t>(ByteAt(whole) & ((1u << (bitNo % 8)) - 1))];
  return count;
}

// Returns the lowest bit holding value, and false when there is none; bytes made entirely of the
// other value are skipped whole.
bool TNRDBitsArray::FindBit(bool value, std::int32_t& bitNo) const {
  std::int32_t bytes = ByteCount(FBitCount);
  if (!value && FBaseByte > 0) {
    bitNo = 0;  // below the floor every bit is clear
    return true;
  }
  const std::uint8_t skip = value ? 0x00 : 0xFF;
  for (std::int32_t i = FBaseByte; i < bytes; ++i) {
    const std::uint8_t b = ByteAt(i);
    if (b == skip) continue;
    for (std::int32_t bit = 0; bit < 8; ++bit) {
      std::int32_t no = i * 8 + bit;
      if (no >= FBitCount) return false;
      if ((((b >> bit) & 1) != 0) == value) {
        bitNo = no;
        return true;
      }
    }
  }
  return false;
}

namespace {
// Eight bytes of the buffer as one word, byte i in bits 8i..8i+7 whatever the host's byte order.
std::uint64_t LoadBitsWord(const std::uint8_t* p) {
  // memcpy reads the eight bytes without needing the buffer to be aligned.
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}
}  // namespace

// A search over a large, sparse array (an index search that kept a few records of many) skips
// empty stretches eight bytes at a time; bits beyond Size are 0, so a hit is always a real bit.
// Byte numbers are the array's; the stored bytes start at the floor (a multiple of 8, so the
// eight-byte steps stay on the same boundaries), below which nothing is set.
bool TNRDBitsArray::Find(bool restart, bool goForward, std::int32_t curBitNo, std::int32_t& foundBitNo) const {
  // Example: with restart false, curBitNo 40 and going backward, the search starts at bit 39; a
  // start outside the array finds nothing.
  std::int64_t start = restart ? (goForward ? 0 : static_cast<std::int64_t>(FBitCount) - 1)
                               : static_cast<std::int64_t>(curBitNo) + (goForward ? 1 : -1);
  if (start < 0 || start >= FBitCount) return false;
  const std::int64_t floorBit = static_cast<std::int64_t>(FBaseByte) * 8;
  // Nothing is set below the floor: a forward search jumps to the floor, and a backward search has
  // nothing left to find.
  if (start < floorBit) {
    if (!goForward) return false;
    start = floorBit;
  }
  const auto from = static_cast<std::int32_t>(start);
  std::int32_t byte = from >> 3;
  const std::int32_t bytes = ByteCount(FBitCount);
  const std::int32_t base = FBaseByte;
  const std::uint8_t* bits = FBits;
  auto at = [bits, base](std::int32_t i) -> unsigned { return bits[i - base]; };
  auto hit = [&](std::int64_t bitNo) {
    if (bitNo >= FBitCount) return false;
    foundBitNo = static_cast<std::int32_t>(bitNo);
    return true;
  };
  if (goForward) {
    // Masks off the bits below the start: from 13 gives byte 1 and mask 0xE0.
    const unsigned first = at(byte) & (0xFFu << (from & 7));
    if (first != 0) return hit(static_cast<std::int64_t>(byte) * 8 + std::countr_zero(first));
    // Steps byte by byte up to a byte number that is a multiple of 8, then eight bytes at a time.
    // countr_zero on the little-endian word gives the bit's offset from that byte.
    for (++byte; byte < bytes && (byte & 7) != 0; ++byte)
      if (at(byte) != 0) return hit(static_cast<std::int64_t>(byte) * 8 + std::countr_zero(at(byte)));
    for (; byte + 8 <= bytes; byte += 8)
      if (const std::uint64_t w = LoadBitsWord(bits + (byte - base)); w != 0)
        return hit(static_cast<std::int64_t>(byte) * 8 + std::countr_zero(w));
    // Fewer than eight bytes remain at the end, so they are read one at a time.
    for (; byte < bytes; ++byte)
      if (at(byte) != 0) return hit(static_cast<std::int64_t>(byte) * 8 + std::countr_zero(at(byte)));
    return false;
  }
  // Keeps the bits at and below the start: from&7 = 4 gives mask 0x1F. bit_width minus one is the
  // highest set bit.
  const unsigned first = at(byte) & ((2u << (from & 7)) - 1);
  if (first != 0) return hit(static_cast<std::int64_t>(byte) * 8 + std::bit_width(first) - 1);
  // Steps down byte by byte until the byte number ends in 7, so that each word covers bytes byte-7
  // to byte and never reaches below the floor.
  for (--byte; byte >= base && (byte & 7) != 7; --byte)
    if (at(byte) != 0) return hit(static_cast<std::int64_t>(byte) * 8 + std::bit_width(at(byte)) - 1);
  for (; byte >= base + 7; byte -= 8)
    if (const std::uint64_t w = LoadBitsWord(bits + (byte - 7 - base)); w != 0)
      return hit(static_cast<std::int64_t>(byte - 7) * 8 + std::bit_width(w) - 1);
  for (; byte >= base; --byte)
    if (at(byte) != 0) return hit(static_cast<std::int64_t>(byte) * 8 + std::bit_width(at(byte)) - 1);
  return false;
}

// Stream layout: the bit count and the set-bit count as 4-byte little-endian values, then
// ByteCount(size) bytes. The floor is expanded to zeros, so the stream never records it.
void TNRDBitsArray::SaveToStream(TStream& stream) const {
  std::uint8_t head[4];
  PutLE32(head, static_cast<std::uint32_t>(FBitCount));
  WriteDataToStream(head, 4, stream, 10398);
  PutLE32(head, static_cast<std::uint32_t>(FNonZeroBitCount));
  WriteDataToStream(head, 4, stream, 10427);
  if (FBitCount > 0) {
    if (FBits == nullptr) throw ENRDException(10399, "Nil pointer occured");
    // The bytes below the floor are written as the zeros they stand for.
    static constexpr std::uint8_t kZeros[512] = {};
    // The zeros are written in pieces of at most 512 bytes from one static buffer.
    for (std::int32_t left = FBaseByte; left > 0;) {
      const std::int32_t n = std::min<std::int32_t>(left, static_cast<std::int32_t>(sizeof kZeros));
      WriteDataToStream(kZeros, n, stream, 10400);
      left -= n;
    }
    WriteDataToStream(FBits, ByteCount(FBitCount) - FBaseByte, stream, 10400);
  }
}

// Starts from an empty array, so the result has no floor. On any failure the buffer is freed and
// the array stays empty.
void TNRDBitsArray::LoadFromStream(TStream& stream) {
  SetSize(0);
  std::uint8_t head[4];
  ReadDataFromStream(head, 4, stream, 10401);
  std::int32_t size = static_cast<std::int32_t>(GetLE32(head));
  if (size < 0) throw ENRDException(10401, "Invalid number of bits = %d", {size});
  ReadDataFromStream(head, 4, stream, 10426);
  std::int32_t nonZero = static_cast<std::int32_t>(GetLE32(head));
  if (nonZero < 0 || nonZero > size)
    throw ENRDException(10426, "Invalid number of set bits = %d, number of bits = %d", {nonZero, size});
  if (size == 0) return;
  std::int32_t bytes = ByteCount(size);
  // Never allocate more than the stream can still deliver.
  std::int64_t position = stream.Position();
  std::int64_t left = stream.Size() - position;
  if (left < bytes)
    throw ENRDException(10402,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {position, stream.Size(), bytes, std::max<std::int64_t>(left, 0)});
  auto* bits = static_cast<std::uint8_t*>(GlobalMemoryManager().AllocMem(bytes));
  try {
    ReadDataFromStream(bits, bytes, stream, 10402);
    // Stray bits past the size are cleared before counting, and the count must match the stored
    // set-bit count.
    if (size % 8 != 0) bits[bytes - 1] &= static_cast<std::uint8_t>((1u << (size % 8)) - 1);
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < bytes; ++i) count += kBitsTable[bits[i]];
    if (count != nonZero)
      throw ENRDException(10426, "Invalid number of set bits = %d, number of bits set = %d", {nonZero, count});
  } catch (...) {
    GlobalMemoryManager().FreeAndNillMem(bits);
    throw;
  }
  FBits = bits;
  FBitCount = size;
  FNonZeroBitCount = nonZero;
}

// ----- TNRDSortedStringPtrArray ----------------------------------------------------------------
std::int32_t TNRDSortedStringPtrArray::Add(void* item) {
  FItems.push_back(item);
  return Count() - 1;
}
void* TNRDSortedStringPtrArray::Get(std::int32_t index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return FItems[static_cast<std::size_t>(index)];
}
void TNRDSortedStringPtrArray::Put(std::int32_t index, void* item) {
  if (index < 0 || index >= Count()) IndexError(index);
  FItems[static_cast<std::size_t>(index)] = item;
}
void TNRDSortedStringPtrArray::Insert(std::int32_t index, void* item) {
  if (index < 0 || index > Count()) IndexError(index);
  FItems.insert(FItems.begin() + index, item);
}
void TNRDSortedStringPtrArray::Delete(std::int32_t index) {
  if (index < 0 || index >= Count()) IndexError(index);
  FItems.erase(FItems.begin() + index);
}
// The current index is checked through Get. The insert goes into the shortened list, so the item
// ends up at newIndex: [a,b,c] with Move(0, 2) gives [b,c,a].
void TNRDSortedStringPtrArray::Move(std::int32_t curIndex, std::int32_t newIndex) {
  if (curIndex == newIndex) return;
  void* item = Get(curIndex);
  if (newIndex < 0 || newIndex >= Count()) IndexError(newIndex);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, item);
}
// Compares pointers, not what they point to.
std::int32_t TNRDSortedStringPtrArray::IndexOf(const void* item) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == item) return static_cast<std::int32_t>(i);
  return -1;
}

// The prefix followed by the text of a newly created GUID.
std::string MakeUniqueName(std::string_view prefix) { return std::string(prefix) + GUIDToString(CreateGUID()); }

}  // namespace nrd

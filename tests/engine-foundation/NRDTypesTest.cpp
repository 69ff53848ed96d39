/*
 * Exercises the foundation types through their public calls and checks the exact numbers and bytes
 * they produce. The areas covered are enumeration ordinals, the little-endian codec, the stored
 * byte layouts of the record descriptors, growth and shrinking of the integer array, position
 * lookup in block headers, the bit array (rank, select, searches, a floor of unstored low bytes,
 * stream form and malformed streams), buffer bit helpers, unique names and the pointer list. Each
 * test builds its own objects, and the only shared state queried is the global memory manager's
 * buffer sizes. The Bytes helpers turn integer literals into the expected byte vectors that
 * encoded buffers are compared against.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/engine-foundation/EngineTestUtil.h"
#include "engine/foundation/NRDByteOrder.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDMemory.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/foundation/NRDTypes.h"

using namespace nrd;

namespace {

using enginetest::ExpectNRD;

// Each int is cut to its low eight bits by the cast, so literals like 0xFE and 255 both give one
// byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<std::uint8_t> r;
  for (int b : v) r.push_back(static_cast<std::uint8_t>(b));
  return r;
}
// Used where the expected bytes are a slice of a case, such as the first four of the eight stored
// bytes.
std::vector<std::uint8_t> Bytes(const std::vector<int>& v) { return std::vector<std::uint8_t>(v.begin(), v.end()); }

}  // namespace

// The ordinals are compared against fixed numbers, so reordering or inserting enumerators fails
// here; the base field type must also fit in one byte.
TEST(NRDTypes, EnumerationOrdinals) {
  EXPECT_EQ(bftBFile, 25);
  EXPECT_EQ(bftLogical, 21);
  EXPECT_EQ(aftGuid, 36);
  EXPECT_EQ(aftTimeStamp, 28);
  EXPECT_EQ(doSQRT, 65);
  EXPECT_EQ(doCAST, 46);
  EXPECT_EQ(cmprBothNull, 5);
  EXPECT_EQ(ltX, 6);
  EXPECT_EQ(dtefSecond, 5);
  EXPECT_EQ(sizeof(TNRDBaseFieldType), 1u);
}

// The stored bytes are little-endian whatever the host, at any address (the codec writes inside
// records and pages, rarely aligned), and touch no byte beside the field.
TEST(NRDTypes, LittleEndianCodecWritesTheStoredBytes) {
  // The bytes are given lowest address first, so 0x0102030405060708 is expected as 8, 7, 6, 5, 4,
  // 3, 2, 1.
  struct Case {
    std::uint64_t value;
    std::vector<int> bytes64;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}},
      {0xFFFFFFFFFFFFFFFFull, {255, 255, 255, 255, 255, 255, 255, 255}},
      {0x80000000000000FEull, {0xFE, 0, 0, 0, 0, 0, 0, 0x80}},
      {0x00000000DEADBEEFull, {0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Offsets 0 to 7 cover every misalignment of a 64-bit field; at+8 reaches at most byte 15 of
    // the 24, so the byte after the field always exists.
    for (int at = 0; at < 8; ++at) {
      std::uint8_t buf[24];
      // 0xA5 is a sentinel: a neighbour that still reads 0xA5 after the write shows the codec
      // touched only its own bytes.
      std::memset(buf, 0xA5, sizeof buf);
      PutLE64(buf + at, c.value);
      EXPECT_EQ(std::vector<std::uint8_t>(buf + at, buf + at + 8), Bytes(c.bytes64)) << c.value << " at " << at;
      EXPECT_EQ(GetLE64(buf + at), c.value);
      EXPECT_EQ(buf[at + 8], 0xA5);
      if (at > 0) {
        // The byte before the field exists only when the field does not start at the buffer's
        // first byte.
        EXPECT_EQ(buf[at - 1], 0xA5);
      }

      // Refilled because the 64-bit write left its bytes behind, which would hide a stray 32-bit
      // write into bytes at+4 to at+7.
      std::memset(buf, 0xA5, sizeof buf);
      // The 32-bit value is the low half, whose stored bytes are the first four of bytes64, e.g.
      // 0x00000000DEADBEEF gives EF BE AD DE.
      const auto v32 = static_cast<std::uint32_t>(c.value);
      PutLE32(buf + at, v32);
      EXPECT_EQ(std::vector<std::uint8_t>(buf + at, buf + at + 4),
                Bytes(std::vector<int>(c.bytes64.begin(), c.bytes64.begin() + 4)));
      EXPECT_EQ(GetLE32(buf + at), v32);
      EXPECT_EQ(buf[at + 4], 0xA5);
      if (at > 0) {
        EXPECT_EQ(buf[at - 1], 0xA5);
      }
    }
  }
}

TEST(NRDTypes, RecordSerialisersWriteTheStoredLayouts) {
  std::uint8_t buf[32];
  // Six stored bytes: the 32-bit first field then the 16-bit second, each little-endian, so
  // 0x01020304 becomes 4 3 2 1 and 0xA0B0 becomes B0 A0.
  TNRDPageItemID id{0x01020304, 0xA0B0};
  id.Encode(buf);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 6), Bytes({4, 3, 2, 1, 0xB0, 0xA0}));
  EXPECT_EQ(TNRDPageItemID::Decode(buf), id);

  TNRDBLOBDescriptor d;
  d.BlockSize = 0x11223344;
  d.NumBlocks = 2;
  d.UncompressedSize = 0x0102030405060708;
  // A negative start position must come out as eight 0xFF bytes and read back as -1, which checks
  // the signed field survives the codec.
  d.StartPosition = -1;
  d.CompressionAlgorithm = 1;
  d.CompressionMode = 9;
  d.Encode(buf);
  // Expected layout: BlockSize at bytes 0 to 3, NumBlocks's 2 followed by zeros up to byte 11,
  // UncompressedSize at 12 to 19, StartPosition at 20 to 27, then one byte each for the algorithm
  // (1) and the mode (9), and two zero bytes to make 32.
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 32),
            Bytes({0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 9, 0, 0}));
  TNRDBLOBDescriptor back = TNRDBLOBDescriptor::Decode(buf);
  EXPECT_EQ(back.UncompressedSize, d.UncompressedSize);
  EXPECT_EQ(back.StartPosition, -1);
  EXPECT_EQ(back.CompressionMode, 9);

  // Twenty bytes: two 32-bit sizes, the 32-bit Crc32, then the 64-bit offset to the next header.
  TNRDCompressedStreamBlockHeader h{100, 200, 0xDEADBEEF, 0x1122334455667788};
  h.Encode(buf);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 20),
            Bytes({100, 0, 0, 0, 200, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  TNRDCompressedStreamBlockHeader hb = TNRDCompressedStreamBlockHeader::Decode(buf);
  EXPECT_EQ(hb.Crc32, 0xDEADBEEFu);
  EXPECT_EQ(hb.OffsetToNextHeader, 0x1122334455667788);

  TNRDPartialTemporaryBLOBDescriptor p{3, 4, 5};
  p.Encode(buf);
  // The first field takes four bytes and the other two eight bytes each.
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 20), Bytes({3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
  // Only the round trip of both parts is checked here, not the stored bytes.
  TNRDDateTime dt{693594, 43200000};
  dt.Encode(buf);
  EXPECT_EQ(TNRDDateTime::Decode(buf).Date, 693594);
  EXPECT_EQ(TNRDDateTime::Decode(buf).Time, 43200000);
}

TEST(NRDTypes, IntegerArrayGrowthAndShrink) {
  // The traced numbers: the first append allocates 20 slots, and the 21st item raises the
  // allocation to 60 (20 + 40), so the step grows on each growth until it reaches the cap of 100.
  TNRDIntegerArray a(0, 10, 100);
  a.Append(7);
  EXPECT_EQ(a.AllocItemCount, 20);
  for (int i = 1; i < 21; ++i) a.Append(i);
  EXPECT_EQ(a.ItemCount, 21);
  EXPECT_EQ(a.AllocItemCount, 60);
  for (int i = 0; i < 200; ++i) a.Append(i);
  EXPECT_EQ(a.AllocBy, 100);  // the step never exceeds the cap
  // Deleting follows the shrink rule of SetSize: a small gap keeps the allocation.
  TNRDIntegerArray b(0, 10, 100);
  for (int i = 0; i < 15; ++i) b.Append(i);
  // A gap of 6 slots is below the shrink threshold, so the allocation stays at 20 while the items
  // shift down by one.
  b.Delete(0);
  EXPECT_EQ(b.ItemCount, 14);
  EXPECT_EQ(b.AllocItemCount, 20);
  EXPECT_EQ(b[0], 1);
  // Deleting from the end down to no items releases the storage entirely.
  for (int i = 0; i < 14; ++i) b.Delete(b.ItemCount - 1);
  EXPECT_EQ(b.AllocItemCount, 0);
  EXPECT_TRUE(b.Items.empty());
  // Shrinking far enough cuts the allocation and doubles the threshold.
  TNRDIntegerArray c(0, 10, 100);
  c.SetSize(100);
  // Going from 100 to 50 leaves a gap of 50, far beyond the threshold, so the allocation drops to
  // exactly 50 and deAllocBy goes from 10 to 20.
  c.SetSize(50);
  EXPECT_EQ(c.AllocItemCount, 50);
  EXPECT_EQ(c.deAllocBy, 20);
  // Items that come back into use are 0.
  c[49] = 5;
  // A shrink by 10 stays under the new threshold of 20, so the old storage is kept; item 49
  // reading 0 afterwards shows the freed tail is cleared, not just hidden.
  c.SetSize(40);
  c.SetSize(50);
  EXPECT_EQ(c[49], 0);
  // Index 50 equals the item count and lies out of range.
  EXPECT_THROW(c[50], ERangeError);
  EXPECT_THROW(c.Delete(-1), ERangeError);
}

TEST(NRDTypes, IntegerArrayEditing) {
  TNRDIntegerArray a(0, 4, 16);
  a.Insert(0, 5);          // [5]
  a.Insert(10, 9);         // beyond the end appends: [5 9]
  a.Insert(1, 7);          // [5 7 9]
  a.Insert(0, 1);          // [1 5 7 9]
  EXPECT_EQ(std::vector<std::int32_t>(a.Items.begin(), a.Items.begin() + a.ItemCount), (std::vector<std::int32_t>{1, 5, 7, 9}));
  // MoveTo takes the item out of its old place and puts it at the new index, shifting the items in
  // between.
  a.MoveTo(0, 3);          // [5 7 9 1]
  a.MoveTo(3, 2);          // neighbours swap: [5 7 1 9]
  a.MoveTo(3, 0);          // [9 5 7 1]
  EXPECT_EQ(std::vector<std::int32_t>(a.Items.begin(), a.Items.begin() + a.ItemCount), (std::vector<std::int32_t>{9, 5, 7, 1}));
  EXPECT_EQ(a.IndexOf(7), 2);
  EXPECT_FALSE(a.IsValueExists(42));
  std::vector<std::int32_t> out;
  // The count of 10 runs past the end and is cut to the three items from index 1.
  a.CopyTo(out, 1, 10);
  EXPECT_EQ(out, (std::vector<std::int32_t>{5, 7, 1}));
  // b starts with three items of its own; Assign replaces them rather than appending.
  TNRDIntegerArray b(3, 4, 16);
  b.Assign(a);
  EXPECT_EQ(b.ItemCount, 4);
  EXPECT_EQ(b[0], 9);
}

TEST(NRDTypes, BlockHeadersFindPosition) {
  TNRDCompressedStreamBlockHeadersArray a;
  // On an empty array, and for positions before the first block, the lookup answers 0.
  EXPECT_EQ(a.FindPosition(5), 0);
  a.AppendItem({}, 0);
  a.AppendItem({}, 100);
  a.AppendItem({}, 250);
  EXPECT_EQ(a.AllocItemCount, 20);
  // FindPosition gives the last block whose start is at or below the position: 99 still lies in
  // block 0, 250 starts block 2, and anything beyond stays in the last block.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {99, 0}, {100, 1}, {249, 1}, {250, 2}, {10000, 2}, {-5, 0}};
  for (auto [pos, index] : cases) EXPECT_EQ(a.FindPosition(pos), index) << pos;
  // Size 0 empties both parallel vectors, the headers and their start positions.
  a.SetSize(0);
  EXPECT_TRUE(a.Items.empty() && a.Positions.empty());
}

TEST(NRDTypes, BitsArrayRankAndSelect) {
  TNRDBitsArray b;
  // Ten bits need two bytes, (10 + 7) / 8.
  b.SetSize(10);
  EXPECT_EQ(GlobalMemoryManager().GetMemoryBufferSize(b.Bits()), 2);
  b.SetBit(9, true);
  // Bit 9 is bit 1 of byte 1, so bits are numbered from the lowest bit of each byte.
  EXPECT_EQ(b.Bits()[1], 0x02);
  b.SetBit(9, true);
  // Setting a bit that is already set leaves the count of set bits at 1.
  EXPECT_EQ(b.NonZeroBitCount(), 1);
  b.SetBit(1, true);
  b.SetBit(4, true);
  // With bits 1, 4 and 9 set, select maps the k-th set bit (from 0) to its bit number: 0 gives 1,
  // 2 gives 9.
  EXPECT_EQ(b.GetBitNoByBitPosition(0), 1);
  EXPECT_EQ(b.GetBitNoByBitPosition(2), 9);
  // Rank gives the index among set bits of the nearest set bit at or below the bit, and -1 when
  // there is none, as for bit 0; bit 8 gives 1 through bit 4.
  const std::pair<int, int> ranks[] = {{0, -1}, {1, 0}, {3, 0}, {4, 1}, {5, 1}, {8, 1}, {9, 2}};
  for (auto [bit, rank] : ranks) EXPECT_EQ(b.GetBitPositionByBitNo(bit), rank) << bit;
  ExpectNRD([&] { b.GetBitNoByBitPosition(3); }, 10428, "Invalid bit no = 3, number of bits = 3");
  ExpectNRD([&] { b.GetBitPositionByBitNo(10); }, 10429, "Invalid bit no = 10, number of bits = 10");
  ExpectNRD([&] { b.GetBit(10); }, 10394);
  ExpectNRD([&] { b.SetBit(-1, true); }, 10395);
  std::int32_t found = -1;
  // With restart, the search ignores the current bit and starts at the first bit going forward or
  // the last going backward; without it, the search begins just past the current bit, so from 4
  // forward it finds 9 and from 9 nothing.
  EXPECT_TRUE(b.FindBit(false, found));
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(b.Find(false, true, 4, found));
  EXPECT_EQ(found, 9);
  EXPECT_TRUE(b.Find(true, false, 0, found));
  EXPECT_EQ(found, 9);
  EXPECT_FALSE(b.Find(false, true, 9, found));
  // With every bit set, select becomes the identity and no clear bit can be found.
  b.SetAllBits();
  EXPECT_EQ(b.NonZeroBitCount(), 10);
  EXPECT_EQ(b.GetBitNoByBitPosition(7), 7);
  EXPECT_FALSE(b.FindBit(false, found));
}

TEST(NRDTypes, BitsArrayFindMatchesABitByBitWalkFromEveryStart) {
  // The search skips empty stretches a word at a time: hits at byte and word edges, at the first
  // and last bit, lone bits far apart and a last byte only partly in use must all be found.
  struct Case {
    std::int32_t size;
    std::vector<std::int32_t> set;
  };
  // Sizes and set bits sit on and beside byte edges (7, 8), word edges (63, 64, 127, 128) and the
  // last bit, including sizes whose last byte is only partly used.
  const Case cases[] = {
      {1, {0}},          {7, {}},          {8, {7}},
      {9, {8}},          {63, {0, 62}},    {64, {63}},
      {65, {64}},        {130, {1, 64, 127, 128}},
      {200, {70}},       {1000, {5, 511, 512, 999}},
      {1001, {1000}},    {333, {8, 15, 16, 63, 64, 71, 72, 200, 256, 332}},
  };
  for (const Case& c : cases) {
    TNRDBitsArray b;
    b.SetSize(c.size);
    for (std::int32_t bit : c.set) b.SetBit(bit, true);
    // The reference scan checks one bit at a time and stops at once when its index leaves the
    // array, answering -1.
    auto walk = [&](std::int64_t from, int step) -> std::int32_t {
      for (std::int64_t i = from; i >= 0 && i < c.size; i += step)
        if (b.GetBit(static_cast<std::int32_t>(i))) return static_cast<std::int32_t>(i);
      return -1;
    };
    for (bool forward : {true, false}) {
      const int step = forward ? 1 : -1;
      std::int32_t found = -1;
      const std::int32_t first = walk(forward ? 0 : c.size - 1, step);
      EXPECT_EQ(b.Find(true, forward, 0, found), first >= 0) << c.size << " restart " << forward;
      if (first >= 0) {
        EXPECT_EQ(found, first) << c.size;
      }
      // Starts two outside the array expect no hit, since the reference scan begins outside and
      // stops; a start one outside behaves as a start at the edge, e.g. cur = -1 forward scans
      // from bit 0.
      for (std::int32_t cur = -2; cur <= c.size + 1; ++cur) {
        const std::int32_t expected = walk(static_cast<std::int64_t>(cur) + step, step);
        found = -1;
        const bool ok = b.Find(false, forward, cur, found);
        EXPECT_EQ(ok, expected >= 0) << c.size << " from " << cur << " forward " << forward;
        if (ok) {
          EXPECT_EQ(found, expected) << c.size << " from " << cur << " forward " << forward;
        }
      }
    }
  }
  TNRDBitsArray empty;
  std::int32_t found = -1;
  // An array of size 0 has nothing to find in either direction.
  EXPECT_FALSE(empty.Find(true, true, 0, found));
  EXPECT_FALSE(empty.Find(true, false, 0, found));
}

TEST(NRDTypes, BitsArrayCountsSetBitsBelowABitForVisibleAndHiddenRecords) {
  // Visible records 0, 3 and 4 of five: a record's number among the visible ones is 1 + the set
  // bits below it, for a hidden record the number of the next visible one.
  TNRDBitsArray b;
  b.SetSize(5);
  for (int bit : {0, 3, 4}) b.SetBit(bit, true);
  const std::pair<int, int> recNos[] = {{0, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 3}};
  // CountSetBitsBelow counts set bits strictly below the bit: for bit 4 it counts bits 0 and 3, so
  // 1 + 2 gives 3.
  for (auto [bit, recNo] : recNos) EXPECT_EQ(1 + b.CountSetBitsBelow(bit), recNo) << bit;
  // The size itself is a valid argument and counts every set bit; one past it, or a negative bit,
  // raises 10429.
  EXPECT_EQ(b.CountSetBitsBelow(5), 3);
  // The rank keeps its own meaning: the nearest set bit below a clear one.
  EXPECT_EQ(b.GetBitPositionByBitNo(2), 0);
  ExpectNRD([&] { b.CountSetBitsBelow(6); }, 10429);
  ExpectNRD([&] { b.CountSetBitsBelow(-1); }, 10429);
  // Across whole bytes, against a plain count; and with every bit set.
  TNRDBitsArray big;
  big.SetSize(100);
  // Every third bit set gives counts that cross byte edges at uneven points, checked against a
  // count made with GetBit.
  for (int i = 0; i < 100; i += 3) big.SetBit(i, true);
  for (int bit = 0; bit <= 100; ++bit) {
    int expected = 0;
    for (int i = 0; i < bit; ++i) expected += big.GetBit(i) ? 1 : 0;
    EXPECT_EQ(big.CountSetBitsBelow(bit), expected) << bit;
  }
  big.SetAllBits();
  EXPECT_EQ(big.CountSetBitsBelow(37), 37);
  TNRDBitsArray empty;
  EXPECT_EQ(empty.CountSetBitsBelow(0), 0);
}

TEST(NRDTypes, BitsArrayShrinkThenGrowBringsBackZeros) {
  // A shrink that kept old bits inside the last byte would bring them back uncounted on growth.
  TNRDBitsArray b;
  b.SetSize(16);
  b.SetAllBits();
  // After the shrink to 4, only bits 0 to 3 remain set, and the growth back to 8 must find bits 4
  // to 7 clear.
  b.SetSize(4);
  EXPECT_EQ(b.NonZeroBitCount(), 4);
  b.SetSize(8);
  EXPECT_EQ(b.NonZeroBitCount(), 4);
  for (int i = 4; i < 8; ++i) EXPECT_FALSE(b.GetBit(i));
  b.SetSize(20);
  // At size 20 the set bits are still 0 to 3, so the last bit's rank is 3, through bit 3.
  EXPECT_EQ(b.GetBitNoByBitPosition(3), 3);
  EXPECT_EQ(b.GetBitPositionByBitNo(19), 3);
  // Size 0 frees the buffer, so Bits() returns null and the count returns to 0.
  b.SetSize(0);
  EXPECT_EQ(b.Bits(), nullptr);
  EXPECT_EQ(b.NonZeroBitCount(), 0);
}

TEST(NRDTypes, BitsArrayStreamFormAndHostileStreams) {
  TNRDBitsArray b;
  b.SetSize(10);
  b.SetBit(0, true);
  b.SetBit(9, true);
  TNRDMemoryStream s;
  b.SaveToStream(s);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(s.Size()));
  s.SetPosition(0);
  s.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  // Stream form: the size as four little-endian bytes, the count of set bits as four more, then
  // the (size + 7) / 8 bit bytes, here 0x01 for bit 0 and 0x02 for bit 9.
  EXPECT_EQ(bytes, Bytes({10, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02}));
  s.SetPosition(0);
  TNRDBitsArray c;
  c.LoadFromStream(s);
  EXPECT_EQ(c.Size(), 10);
  EXPECT_EQ(c.NonZeroBitCount(), 2);
  EXPECT_TRUE(c.GetBit(9));

  struct Hostile {
    std::vector<std::uint8_t> data;
    int code;
  };
  const Hostile cases[] = {
      {Bytes({10, 0}), 10401},                                   // size cut short
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), 10401},      // negative size
      {Bytes({10, 0, 0, 0, 11, 0, 0, 0, 0xFF, 0x03}), 10426},    // more set bits than bits
      {Bytes({10, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x03}), 10426},     // count does not match the bits
      {Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}), 10402},      // huge size, no bytes behind it
      {Bytes({10, 0, 0, 0, 1, 0, 0, 0, 0x01}), 10402},           // one byte short
  };
  // Each malformed stream must raise its code and leave the array empty, whatever was read before
  // the failure.
  for (const Hostile& h : cases) {
    TNRDMemoryStream in;
    in.Write(h.data.data(), static_cast<std::int32_t>(h.data.size()));
    in.SetPosition(0);
    TNRDBitsArray x;
    ExpectNRD([&] { x.LoadFromStream(in); }, h.code);
    EXPECT_EQ(x.Size(), 0);
  }
  // Bits beyond the size in the last byte are ignored (masked), not counted.
  TNRDMemoryStream in;
  // Size 10 uses only the low two bits of the last byte; in 0xF2 only bit 1 of those is set,
  // giving bit 9, which matches the stored count of 1.
  auto data = Bytes({10, 0, 0, 0, 1, 0, 0, 0, 0x00, 0xF2});
  in.Write(data.data(), 10);
  in.SetPosition(0);
  TNRDBitsArray x;
  x.LoadFromStream(in);
  EXPECT_EQ(x.GetBitNoByBitPosition(0), 9);
}

TEST(NRDTypes, BufferBitsAndUniqueNames) {
  std::uint8_t buf[3] = {};
  // The buffer helpers number bits as the bit array does: bit 9 is mask 0x02 in byte 1.
  SetBitInBuffer(true, 9, buf);
  EXPECT_EQ(buf[1], 0x02);
  EXPECT_TRUE(IsBitSetInBuffer(9, buf));
  SetBitInBuffer(false, 9, buf);
  EXPECT_EQ(buf[1], 0);
  std::string a = MakeUniqueName("T"), b = MakeUniqueName("T");
  // The name is the prefix followed by 38 characters in braces, the first dash coming after eight
  // characters, and two calls give different names.
  EXPECT_EQ(a.size(), 39u);
  EXPECT_EQ(a.substr(0, 2), "T{");
  EXPECT_EQ(a.back(), '}');
  EXPECT_NE(a, b);
  EXPECT_EQ(a[10], '-');
}

TEST(NRDTypes, PointerList) {
  int x = 1, y = 2, z = 3;
  TNRDSortedStringPtrArray l;
  l.Add(&x);
  l.Add(&y);
  l.Insert(0, &z);
  EXPECT_EQ(l.Get(0), &z);
  // After Insert(0) the list is z, x, y; moving index 0 to 2 gives x, y, z, and deleting index 0
  // leaves y and z.
  l.Move(0, 2);
  EXPECT_EQ(l.IndexOf(&z), 2);
  l.Delete(0);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_THROW(l.Get(5), ERangeError);
}

// An array with a floor (its low zero bytes unstored) answers every question as the same array
// stored whole, through random sets, clears, growth, shrinks, searches both ways, rank, select and
// its stream form; a bit set below the floor stores the array whole again.
TEST(NRDTypes, BitsArrayWithAFloorActsAsTheWholeArray) {
  // A fixed seed makes every run draw the same sizes, floors and bits.
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    const std::int32_t size = 64 + static_cast<std::int32_t>(rng() % 5000);
    const std::int32_t lowest = static_cast<std::int32_t>(rng() % static_cast<unsigned>(size));
    TNRDBitsArray floored, whole;
    // The floor is lowest rounded down to a 64-bit word and counted in bytes, e.g. lowest 200
    // gives 200 / 64 * 8 = 24, and only the bytes from there to (size + 7) / 8 are allocated; the
    // check runs only from 64 on, where the floor can be above zero.
    floored.SetSize(size, lowest);
    whole.SetSize(size);
    if (lowest >= 64) {
      EXPECT_EQ(floored.BaseByte(), lowest / 64 * 8);
      EXPECT_EQ(GlobalMemoryManager().GetMemoryBufferSize(floored.Bits()), (size + 7) / 8 - floored.BaseByte());
    }
    // Compares every observable answer of the two arrays at random bits; an ASSERT inside the
    // lambda leaves only the lambda, not the test.
    auto same = [&](const char* step) {
      ASSERT_EQ(floored.Size(), whole.Size()) << step;
      ASSERT_EQ(floored.NonZeroBitCount(), whole.NonZeroBitCount()) << step;
      const std::int32_t n = whole.Size();
      for (std::int32_t probe = 0; probe < 24 && n > 0; ++probe) {
        const std::int32_t bit = static_cast<std::int32_t>(rng() % static_cast<unsigned>(n));
        EXPECT_EQ(floored.GetBit(bit), whole.GetBit(bit)) << step << " bit " << bit;
        EXPECT_EQ(floored.CountSetBitsBelow(bit), whole.CountSetBitsBelow(bit)) << step;
        EXPECT_EQ(floored.GetBitPositionByBitNo(bit), whole.GetBitPositionByBitNo(bit)) << step;
        for (bool forward : {true, false})
          for (bool restart : {true, false}) {
            std::int32_t a = -1, b = -1;
            const bool fa = floored.Find(restart, forward, bit, a), fb = whole.Find(restart, forward, bit, b);
            EXPECT_EQ(fa, fb) << step;
            if (fa && fb) {
              EXPECT_EQ(a, b) << step << " from " << bit;
            }
          }
      }
      EXPECT_EQ(floored.CountSetBitsBelow(n), whole.CountSetBitsBelow(n));
      for (std::int32_t k = 0; k < whole.NonZeroBitCount(); k += 1 + whole.NonZeroBitCount() / 7)
        EXPECT_EQ(floored.GetBitNoByBitPosition(k), whole.GetBitNoByBitPosition(k)) << step;
      for (bool value : {true, false}) {
        std::int32_t a = -1, b = -1;
        EXPECT_EQ(floored.FindBit(value, a), whole.FindBit(value, b)) << step;
        EXPECT_EQ(a, b) << step;
      }
      // The saved forms must match byte for byte, so the floor never shows in the stream.
      TNRDMemoryStream s1, s2;
      floored.SaveToStream(s1);
      whole.SaveToStream(s2);
      ASSERT_EQ(s1.Size(), s2.Size()) << step;
      std::vector<std::uint8_t> b1(static_cast<std::size_t>(s1.Size())), b2(b1.size());
      s1.SetPosition(0);
      s2.SetPosition(0);
      s1.Read(b1.data(), static_cast<std::int32_t>(b1.size()));
      s2.Read(b2.data(), static_cast<std::int32_t>(b2.size()));
      EXPECT_EQ(b1, b2) << step;
    };
    same("fresh");
    // Bits at and above the lowest one, as a search fills it.
    for (int i = 0; i < 30; ++i) {
      // The bits are drawn at or above lowest, so setting them leaves the floor in place.
      const std::int32_t bit = lowest + static_cast<std::int32_t>(rng() % static_cast<unsigned>(size - lowest));
      floored.SetBit(bit, true);
      whole.SetBit(bit, true);
    }
    same("filled above the floor");
    const std::int32_t grown = size + static_cast<std::int32_t>(rng() % 300);
    floored.SetSize(grown);
    whole.SetSize(grown);
    same("grown");
    const std::int32_t clearAt = lowest + static_cast<std::int32_t>(rng() % static_cast<unsigned>(grown - lowest));
    floored.SetBit(clearAt, false);
    whole.SetBit(clearAt, false);
    same("cleared one");
    switch (round % 3) {
      case 0: {  // a bit below the floor
        // The bit is drawn below the first stored bit, or below lowest + 1 when the floor is zero,
        // so the floored array must store its whole range again.
        const std::int32_t floorBit = floored.BaseByte() * 8;
        const std::int32_t below =
            static_cast<std::int32_t>(rng() % static_cast<unsigned>(floorBit > 0 ? floorBit : lowest + 1));
        floored.SetBit(below, true);
        whole.SetBit(below, true);
        EXPECT_EQ(floored.BaseByte(), 0);
        same("set below the floor");
        break;
      }
      case 1: {  // a shrink
        // The new size lies between 1 and the grown size, so it may cut below the floor.
        const std::int32_t shrunk = 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(grown));
        floored.SetSize(shrunk);
        whole.SetSize(shrunk);
        same("shrunk");
        break;
      }
      default:
        floored.SetAllBits();
        whole.SetAllBits();
        same("all set");
    }
  }
  TNRDBitsArray kept;  // an array with set bits takes no floor
  kept.SetSize(1000);
  kept.SetBit(3, true);
  // The floor is refused because bit 3 is already set, and that bit stays readable.
  kept.SetSize(2000, 1500);
  EXPECT_EQ(kept.BaseByte(), 0);
  EXPECT_TRUE(kept.GetBit(3));
}

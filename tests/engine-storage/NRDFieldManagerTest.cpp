// Field manager: record layouts of every type, memory and disk forms, defaults (cut to the field,
// empty texts, expressions), autoincrement sequences and field value exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDStreams.h"
#include "engine/foundation/NRDTypesRoutines.h"
#include "tests/engine-foundation/EngineTestUtil.h"
#include "tests/engine-storage/StorageFakes.h"

using namespace nrd;
using enginetest::CodeOf;
using enginetest::ExpectNRD;
using storagetest::DefineFields;
using storagetest::RecordBuffer;

namespace {

// Each row gives a type, the length passed to SetFieldDefDataType (0 where the type has a fixed
// size) and the expected memory and disk sizes. Text types take length + 1, so Char(20) is 21
// bytes, and wide text takes twice that, so 42. BLOB, Memo and WideMemo are the only types whose
// sizes differ: 10 bytes in memory and 6 on disk.
TEST(NRDFieldManager, RecordLayoutOfEveryStorageType) {
  struct Case {
    TNRDAdvancedFieldType type;
    std::int32_t size;
    std::int32_t memory, disk;
  } table[] = {
      {aftChar, 20, 21, 21},      {aftString, 20, 21, 21},   {aftWideChar, 20, 42, 42}, {aftWideString, 20, 42, 42},
      {aftShortint, 0, 1, 1},     {aftSmallint, 0, 2, 2},    {aftInteger, 0, 4, 4},     {aftLargeint, 0, 8, 8},
      {aftByte, 0, 1, 1},         {aftWord, 0, 2, 2},        {aftCardinal, 0, 4, 4},    {aftSingle, 0, 4, 4},
      {aftDouble, 0, 8, 8},       {aftExtended, 0, 10, 10},  {aftDate, 0, 4, 4},        {aftTime, 0, 4, 4},
      {aftDateTime, 0, 8, 8},     {aftBlob, 0, 10, 6},       {aftMemo, 0, 10, 6},       {aftWideMemo, 0, 10, 6},
      {aftBoolean, 0, 2, 2},      {aftCurrency, 0, 8, 8},    {aftBytes, 16, 17, 17},    {aftVarBytes, 16, 17, 17},
  };
  TNRDFieldDefs defs;
  for (const Case& c : table) {
    TNRDFieldDef* f = defs.AddCreated();
    // GetCount already includes the def just added, so the names run F1, F2 and so on.
    f->FName = "F" + std::to_string(defs.GetCount());
    f->SetFieldDefDataType(c.type, c.size);
    // SetFieldDefDataType sets both sizes at once, before any offsets exist. The type goes into
    // the failure message as a number.
    EXPECT_EQ(f->FMemoryDataSize, c.memory) << int(c.type);
    EXPECT_EQ(f->FDiskDataSize, c.disk) << int(c.type);
  }
  // Offsets only exist after this call, so the checks below must come after it.
  defs.RecalcFieldOffsets();
  // 24 fields: a 3-byte null bitmap, then the fields back to back in both forms.
  std::int32_t memory = 3, disk = 3;
  // The expected offsets are running sums that start after the bitmap. Char(20) sits at 3 in both
  // forms and String at 24. After the first BLOB the memory offsets gain 10 but the disk offsets
  // gain only 6, so the two forms drift apart.
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    EXPECT_EQ(defs.GetFieldDef(i)->FMemoryOffset, memory);
    EXPECT_EQ(defs.GetFieldDef(i)->FDiskOffset, disk);
    memory += table[i].memory;
    disk += table[i].disk;
  }
  // After the loop, each running sum has passed the last field, so it equals the whole buffer
  // size.
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), memory);
  EXPECT_EQ(defs.GetDiskRecordBufferSize(), disk);
  // Null bitmap sizes.
  for (auto [count, bitmap] : {std::pair{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}}) {
    // A fresh set of defs is built for each count. The bitmap holds one bit per field, rounded up
    // to whole bytes: 9 fields need 2 bytes, 17 need 3, and 0 fields need no bitmap.
    TNRDFieldDefs d;
    // The name X repeats on every call, and the sizes are still computed.
    for (int i = 0; i < count; ++i) DefineFields(d, {{"X", aftInteger, 0}});
    d.RecalcFieldOffsets();
    EXPECT_EQ(d.NullBitmapSize(), bitmap) << count;
    // Integer fields are 4 bytes each. For 17 fields that gives 3 + 68 = 71.
    EXPECT_EQ(d.GetMemoryRecordBufferSize(), bitmap + 4 * count);
  }
  // A default-constructed def has never had a type set, and computing its sizes fails with 30050.
  TNRDFieldDef unknown;
  ExpectNRD([&] { unknown.RecalcDataSizes(); }, 30050);
}

// A manager over fields A Integer, B Blob, C Varchar(5), D Smallint.
struct Table {
  // The fixture sets up in the order the other tests use: define the fields, compute offsets, then
  // set up the autoinc counters. The layout is a 1-byte bitmap, A at 1, B at 5 (10 bytes in
  // memory, 6 on disk), then C and D.
  Table() : mgr(nullptr) {
    DefineFields(mgr.FFieldDefs, {{"A", aftInteger, 0}, {"B", aftBlob, 0}, {"C", aftString, 5}, {"D", aftSmallint, 0}});
    mgr.RecalcFieldOffsets();
    mgr.InitLastAutoIncValues();
  }
  // F returns a reference, so tests can change a def in place.
  TNRDFieldDef& F(int i) { return *mgr.FFieldDefs.GetFieldDef(i); }
  TNRDBaseFieldManager mgr;
};

TEST(NRDFieldManager, MemoryAndDiskFormsDifferOnlyInTheBlobTail) {
  Table t;
  const std::int32_t memSize = t.mgr.FFieldDefs.GetMemoryRecordBufferSize();
  const std::int32_t diskSize = t.mgr.FFieldDefs.GetDiskRecordBufferSize();
  // Only B differs between the forms, so the memory record is 10 - 6 = 4 bytes longer.
  ASSERT_EQ(memSize - diskSize, 4);
  RecordBuffer mem(memSize), disk(diskSize), back(memSize);
  // A varying nonzero pattern makes any dropped, shifted or zeroed byte show up in the comparison.
  for (std::int32_t i = 0; i < memSize; ++i) mem.data()[i] = static_cast<std::uint8_t>(i * 37 + 1);
  t.mgr.MemRecordBufferToDiskRecordBuffer(mem.data(), disk.data());
  t.mgr.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  // These are the 4 memory-only bytes that follow the 6 bytes of B stored on disk. With B at 5,
  // they are bytes 11 to 14.
  const std::int32_t blobTail = t.F(1).FMemoryOffset + 6;
  for (std::int32_t i = 0; i < memSize; ++i) {
    // The round trip clears exactly these bytes and gives every other byte back unchanged.
    if (i >= blobTail && i < blobTail + 4)
      EXPECT_EQ(back.data()[i], 0) << i;
    else
      EXPECT_EQ(back.data()[i], mem.data()[i]) << i;
  }
  // The comparison looks at the disk bytes only: the tail does not count, an upper byte does.
  EXPECT_TRUE(t.mgr.CompareRecordBuffers(mem.data(), back.data()));
  // Offset + 3 is the highest byte of A's little-endian integer. Flipping one bit there must break
  // equality, and the next line undoes the flip.
  back.data()[t.F(0).FMemoryOffset + 3] ^= 1;
  EXPECT_FALSE(t.mgr.CompareRecordBuffers(mem.data(), back.data()));
  back.data()[t.F(0).FMemoryOffset + 3] ^= 1;
  back.data()[0] ^= 0x08;  // a null bit
  EXPECT_FALSE(t.mgr.CompareRecordBuffers(mem.data(), back.data()));
  // B is a BLOB field, so this is true. Zeroing its block size on the next line turns the same
  // check into error 10421, which names the field.
  EXPECT_TRUE(t.mgr.BlobFieldsPresent());
  t.F(1).FBLOBBlockSize = 0;
  ExpectNRD([&] { t.mgr.BlobFieldsPresent(); }, 10421, "field B");
}

// The worked-out plan converts both ways to the same bytes as the field manager, for layouts with
// and without BLOB fields (one run, or runs around the BLOB handles), from buffers full of
// garbage (bytes no field covers come out zero).
TEST(NRDFieldManager, TheRecordPlanConvertsAsTheFieldManagerDoes) {
  using Layout = void (*)(TNRDFieldDefs&);
  // The four layouts are: no BLOBs at all; BLOBs between plain fields; one memo only; and odd
  // widths (wide text, 10-byte Extended, raw bytes, Boolean).
  const Layout layouts[] = {
      [](TNRDFieldDefs& d) { DefineFields(d, {{"ID", aftInteger, 0}, {"V", aftInteger, 0}, {"S", aftString, 20}}); },
      [](TNRDFieldDefs& d) {
        DefineFields(d, {{"ID", aftInteger, 0}, {"M", aftMemo, 0}, {"S", aftString, 5}, {"B", aftBlob, 0}});
      },
      [](TNRDFieldDefs& d) { DefineFields(d, {{"M", aftMemo, 0}}); },
      [](TNRDFieldDefs& d) {
        DefineFields(d, {{"W", aftWideString, 3}, {"D", aftDateTime, 0}, {"X", aftBytes, 4}, {"L", aftBoolean, 0},
                         {"E", aftExtended, 0}});
      },
  };
  for (std::size_t n = 0; n < std::size(layouts); ++n) {
    TNRDBaseFieldManager mgr(nullptr);
    layouts[n](mgr.FFieldDefs);
    mgr.RecalcFieldOffsets();
    // The plan is built from the defs after their offsets are set.
    const TNRDRecordDecodePlan plan(mgr.FFieldDefs);
    const std::int32_t memSize = mgr.FFieldDefs.GetMemoryRecordBufferSize();
    const std::int32_t diskSize = mgr.FFieldDefs.GetDiskRecordBufferSize();
    RecordBuffer mem(memSize), disk(diskSize), viaPlan(diskSize), back(memSize), backViaPlan(memSize);
    for (std::int32_t i = 0; i < memSize; ++i) mem.data()[i] = static_cast<std::uint8_t>(i * 37 + 1);
    // Both plan targets start as 0xEE, so any byte the plan leaves unwritten makes the memcmp
    // fail.
    for (std::int32_t i = 0; i < diskSize; ++i) viaPlan.data()[i] = 0xEE;
    for (std::int32_t i = 0; i < memSize; ++i) backViaPlan.data()[i] = 0xEE;
    mgr.MemRecordBufferToDiskRecordBuffer(mem.data(), disk.data());
    plan.Encode(mem.data(), viaPlan.data());
    EXPECT_EQ(std::memcmp(disk.data(), viaPlan.data(), static_cast<std::size_t>(diskSize)), 0) << "layout " << n;
    mgr.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
    // The plan decodes the manager's own disk bytes, so both decodings start from the same input.
    plan.Decode(disk.data(), backViaPlan.data());
    EXPECT_EQ(std::memcmp(back.data(), backViaPlan.data(), static_cast<std::size_t>(memSize)), 0) << "layout " << n;
  }
}

// Defaults through the real expression layer: a text that is an expression is computed, any other
// text is stored as it stands.
TEST(NRDFieldManager, DefaultsAreCutToTheirFieldAndEmptyTextsLeaveNothingBehind) {
  // field indexes Table's A to D. set puts the default into the def's variant. isNull is the
  // expected null bit after defaults are applied, and bytes are the expected bytes at the field's
  // memory offset.
  struct Case {
    const char* what;
    int field;
    std::function<void(TNRDVariant&)> set;
    bool isNull;
    std::string bytes;  // expected field bytes
  };
  // Worked values: 0x01020304 is stored little-endian as 04 03 02 01. "toolongvalue" in Varchar(5)
  // keeps "toolo" plus a zero byte. "42" in Smallint D becomes 0x2A 00, and "90 + 9" is computed
  // to 99, which is 0x63. A null default, and any BLOB default, leave the NULL bit set and the
  // 0xEE bytes in place.
  const Case table[] = {
      {"integer", 0, [](TNRDVariant& v) { v.SetAsInteger(0x01020304); }, false, std::string("\x04\x03\x02\x01", 4)},
      {"text", 2, [](TNRDVariant& v) { v.SetAsAnsiString("hey"); }, false, std::string("hey\0\0\0", 6)},
      {"text longer than its field", 2, [](TNRDVariant& v) { v.SetAsAnsiString("toolongvalue"); }, false,
       std::string("toolo\0", 6)},
      {"empty text", 2, [](TNRDVariant& v) { v.SetData("", 1, bftVarchar, true); }, false, std::string(6, '\0')},
      {"text for an integer", 3, [](TNRDVariant& v) { v.SetAsAnsiString("42"); }, false, std::string("\x2A\0", 2)},
      {"expression", 3, [](TNRDVariant& v) { v.SetAsAnsiString("90 + 9"); }, false, std::string("\x63\0", 2)},
      {"null", 0, [](TNRDVariant& v) { v.Clear(bftSignedInt32); }, true, std::string("\xEE\xEE\xEE\xEE", 4)},
      {"blob default is skipped", 1, [](TNRDVariant& v) { v.SetData("x", 1, bftBlob, true); }, true,
       std::string(10, '\xEE')},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // A new Table for each case keeps one case's default from affecting the next.
    Table t;
    c.set(t.F(c.field).FDefaultValue);
    // The expression is rebuilt from the newly set default before the defaults are applied.
    t.F(c.field).RebuildDefaultValueExpr();
    RecordBuffer rec(t.mgr.FFieldDefs.GetMemoryRecordBufferSize());
    std::memset(rec.data(), 0xEE, static_cast<std::size_t>(rec.size));  // an earlier record's bytes
    // The four low bits are one per field, so all four start as NULL.
    rec.data()[0] = 0x0F;                                               // all four fields NULL
    t.mgr.ApplyDefaultValuesToRecordBuffer(nullptr, rec.data());
    EXPECT_EQ(IsFieldNull(rec.data(), c.field), c.isNull);
    const TNRDFieldDef& f = t.F(c.field);
    // Exactly the expected number of bytes are compared, starting at the field's memory offset.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data()) + f.FMemoryOffset, c.bytes.size()), c.bytes);
    // Other fields are untouched.
    for (int i = 0; i < 4; ++i)
      if (i != c.field) {
        // Defaults touch only the field that has one; every other field keeps its NULL bit.
        EXPECT_TRUE(IsFieldNull(rec.data(), i));
      }
  }
}

// One sequence case: step, initial value, lower and upper bounds, whether values wrap, and the
// values expected from successive calls.
struct AutoincCase {
  const char* what;
  TNRDAdvancedFieldType type;
  std::int64_t increment, initial, min, max;
  bool cycled;
  std::vector<std::optional<std::int64_t>> expected;  // nullopt: 20160
};

TEST(NRDFieldManager, AutoincrementSequences) {
  // Worked traces. With maximum 10 and step 5, the values are 5 and 10, and 15 then fails. When
  // cycled from minimum 1, 15 wraps to 1, then 6, then 11 wraps to 1. Shortint fails at 128 and
  // Byte wraps 255 to 0. A step of -1 from 1 gives 0, and -1 then fails below Byte's range. Cycled
  // Largeint goes INT64_MAX - 2 + 2 = INT64_MAX, then wraps to -5.
  const AutoincCase table[] = {
      {"defaults", aftAutoInc, 1, 0, 0, INT64_MAX, false, {1, 2, 3}},
      {"increment 5", aftAutoInc, 5, 0, 0, INT64_MAX, false, {5, 10, 15}},
      {"increment 0 counts as 1", aftAutoInc, 0, 7, 0, INT64_MAX, false, {8, 9}},
      {"maximum 10", aftAutoInc, 5, 0, 0, 10, false, {5, 10, std::nullopt, std::nullopt}},
      {"cycled from minimum 1", aftAutoInc, 5, 0, 1, 10, true, {5, 10, 1, 6, 1}},
      {"maximum 0 means none", aftAutoIncLargeint, 1000, 0, 0, 0, false, {1000, 2000}},
      {"Shortint stops at 127", aftAutoIncShortint, 1, 125, 0, INT64_MAX, false, {126, 127, std::nullopt}},
      {"Byte cycles at 255", aftAutoIncByte, 1, 254, 0, INT64_MAX, true, {255, 0, 1}},
      {"Word stops at 65535", aftAutoIncWord, 100, 65400, 0, INT64_MAX, false, {65500, std::nullopt}},
      {"Cardinal passes 2^31", aftAutoIncCardinal, 1, 2147483647, 0, INT64_MAX, false, {2147483648LL}},
      {"Integer stops at 2^31-1", aftAutoIncInteger, 1, 2147483646, 0, INT64_MAX, false, {2147483647, std::nullopt}},
      {"negative step below a Byte's 0", aftAutoIncByte, -1, 1, 0, INT64_MAX, false, {0, std::nullopt}},
      {"Largeint at the top", aftAutoIncLargeint, 1, INT64_MAX - 1, 0, 0, false, {INT64_MAX, std::nullopt}},
      {"Largeint cycled at the top", aftAutoIncLargeint, 2, INT64_MAX - 2, -5, 0, true, {INT64_MAX, -5}},
  };
  for (const AutoincCase& c : table) {
    SCOPED_TRACE(c.what);
    TNRDBaseFieldManager mgr(nullptr);
    // Counters are kept per field, so slot 0 belongs to the text field N. That is why it stays 0
    // while field 1 counts.
    DefineFields(mgr.FFieldDefs, {{"N", aftString, 3}, {"ID", c.type, 0}});
    TNRDFieldDef* f = mgr.FFieldDefs.GetFieldDef(1);
    f->FAutoincIncrement = c.increment;
    f->FAutoincInitialValue = c.initial;
    f->FAutoincMinValue = c.min;
    f->FAutoincMaxValue = c.max;
    f->FAutoincCycled = c.cycled;
    mgr.InitLastAutoIncValues();
    EXPECT_EQ(mgr.FLastAutoIncValues[0], 0);
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      // Each call returns the next value for field 1. A nullopt entry instead expects error 20160.
      if (c.expected[k])
        EXPECT_EQ(mgr.IncrementLastAutoinc(1), *c.expected[k]) << k;
      else
        EXPECT_EQ(CodeOf([&] { mgr.IncrementLastAutoinc(1); }), 20160) << k;
    }
  }
  // Here InitLastAutoIncValues is never called.
  TNRDBaseFieldManager mgr(nullptr);
  DefineFields(mgr.FFieldDefs, {{"ID", aftAutoInc, 0}});
  // Index 1 is past the only field defined, and the call fails with 30402.
  EXPECT_EQ(CodeOf([&] { mgr.IncrementLastAutoinc(1); }), 30402);
  EXPECT_EQ(CodeOf([&] { mgr.IncrementLastAutoinc(0); }), 30403);  // counters not set up
}

TEST(NRDFieldManager, PostedValuesRaiseTheCounterAndSessionsRememberTheirValues) {
  TNRDBaseFieldManager mgr(nullptr);
  DefineFields(mgr.FFieldDefs, {{"ID", aftAutoInc, 0}, {"SMALL", aftAutoIncShortint, 0}, {"NAME", aftString, 4}});
  // Both autoinc fields get object IDs. The session checks below expect one sequence object per
  // field.
  mgr.FFieldDefs.GetFieldDef(0)->FObjectID = 7;
  mgr.FFieldDefs.GetFieldDef(1)->FObjectID = 8;
  mgr.RecalcFieldOffsets();
  mgr.InitLastAutoIncValues();
  TNRDBaseSession session;
  RecordBuffer rec(mgr.FFieldDefs.GetMemoryRecordBufferSize());
  // post clears the record and sets the null bits from the optionals (NAME is always NULL). It
  // writes any given values, applies autoincs and reads both fields back. Both autoinc fields must
  // come out non-NULL. small is widened to int, so -5 compares as a signed value.
  auto post = [&](std::optional<std::int32_t> id, std::optional<std::int8_t> small) {
    std::memset(rec.data(), 0, static_cast<std::size_t>(rec.size));
    SetFieldNull(rec.data(), 0, !id);
    SetFieldNull(rec.data(), 1, !small);
    SetFieldNull(rec.data(), 2, true);
    if (id) std::memcpy(rec.data() + mgr.FFieldDefs.GetFieldDef(0)->FMemoryOffset, &*id, 4);
    if (small) std::memcpy(rec.data() + mgr.FFieldDefs.GetFieldDef(1)->FMemoryOffset, &*small, 1);
    mgr.ApplyAutoincsToRecordBuffer(&session, rec.data());
    std::int32_t outId;
    std::int8_t outSmall;
    std::memcpy(&outId, rec.data() + mgr.FFieldDefs.GetFieldDef(0)->FMemoryOffset, 4);
    std::memcpy(&outSmall, rec.data() + mgr.FFieldDefs.GetFieldDef(1)->FMemoryOffset, 1);
    EXPECT_FALSE(IsFieldNull(rec.data(), 0));
    EXPECT_FALSE(IsFieldNull(rec.data(), 1));
    EXPECT_TRUE(IsFieldNull(rec.data(), 2));
    return std::pair<std::int32_t, int>(outId, outSmall);
  };
  // With both fields NULL, each counter produces its first value, 1.
  EXPECT_EQ(post(std::nullopt, std::nullopt), (std::pair<std::int32_t, int>(1, 1)));
  EXPECT_EQ(mgr.GetLastAutoinc(&session, 0), 1);
  // A user value of 100 moves the counter on; -5 in a signed field is -5, not 251.
  EXPECT_EQ(post(100, -5), (std::pair<std::int32_t, int>(100, -5)));
  // The posted 100 moved ID's counter to 100, so 101 comes next. The -5 did not raise SMALL's
  // counter of 1, so SMALL goes on at 2.
  EXPECT_EQ(post(std::nullopt, std::nullopt), (std::pair<std::int32_t, int>(101, 2)));
  // A posted 50 is kept as given. It is below 101, so the counter stays at 101, as the next check
  // shows.
  EXPECT_EQ(post(50, std::nullopt), (std::pair<std::int32_t, int>(50, 3)));
  EXPECT_EQ(mgr.FLastAutoIncValues[0], 101);
  // One sequence object per field, holding the latest value.
  EXPECT_EQ(session.ObjectCount(), 2);
  // The session returns 101, not the 50 posted last.
  EXPECT_EQ(mgr.GetLastAutoinc(&session, 0), 101);
  EXPECT_EQ(mgr.GetLastAutoinc(&session, 1), 3);
  // Without a value in the session: the table's counter, or 30012 for a multi-user session.
  TNRDBaseSession other;
  // This session has no value of its own, so it gets the table counter (101). NAME's slot gives 0.
  EXPECT_EQ(mgr.GetLastAutoinc(&other, 0), 101);
  EXPECT_EQ(mgr.GetLastAutoinc(&other, 2), 0);
  other.SetMultiUser(true);
  ExpectNRD([&] { mgr.GetLastAutoinc(&other, 0); }, 30012, "sequence 'ID'");
  // The most-updated data keeps the counters.
  std::vector<std::uint8_t> saved(static_cast<std::size_t>(mgr.MostUpdatedSize()) + 3);
  std::int32_t offset = 3;
  mgr.SaveMostUpdated(saved.data(), static_cast<std::int32_t>(saved.size()), offset);
  // The save writes a 4-byte count and then 8 bytes for each of the three per-field counters,
  // moving the offset by 28.
  EXPECT_EQ(offset, 3 + 4 + 3 * 8);
  TNRDBaseFieldManager loaded(nullptr);
  offset = 3;
  loaded.LoadMostUpdated(saved.data(), static_cast<std::int32_t>(saved.size()), offset);
  EXPECT_EQ(loaded.FLastAutoIncValues, mgr.FLastAutoIncValues);
  // Byte 3 is the low byte of the stored count. 0xFF there claims more counters than the buffer
  // holds, and the load fails with 10159.
  saved[3] = 0xFF;  // a count far beyond the data
  offset = 3;
  EXPECT_EQ(CodeOf([&] { loaded.LoadMostUpdated(saved.data(), static_cast<std::int32_t>(saved.size()), offset); }), 10159);
  // Starting at 10 leaves 7 bytes fewer than the save had at offset 3, and the save fails with
  // 10158.
  offset = 10;
  EXPECT_EQ(CodeOf([&] { mgr.SaveMostUpdated(saved.data(), static_cast<std::int32_t>(saved.size()), offset); }), 10158);
  // Metadata load sets the counters up from the initial values.
  mgr.FFieldDefs.GetFieldDef(0)->FAutoincInitialValue = 40;
  TNRDMemoryStream s;
  mgr.SaveMetadata(s);
  // The stream is rewound so the load reads from the start.
  s.SetPosition(0);
  TNRDBaseFieldManager fromStream(nullptr);
  fromStream.LoadMetadata(s);
  // After a metadata load, each counter starts at its field's initial value: 40 for ID and 0 for
  // the rest.
  EXPECT_EQ(fromStream.FLastAutoIncValues, (std::vector<std::int64_t>{40, 0, 0}));
  // Offsets are recomputed on load: 1 bitmap byte + 4 for ID + 1 for the Shortint gives 6.
  EXPECT_EQ(fromStream.FFieldDefs.GetFieldDef(2)->FMemoryOffset, 1 + 4 + 1);
}

TEST(NRDFieldManager, FieldValuesTravelInTheCallersForm) {
  TNRDFieldDefs defs;
  // The caller's values use wider C++ types than the fields store: int16 for a Shortint, double
  // for Single and Extended, uint64 when reading a Cardinal, and char16_t for wide text.
  DefineFields(defs, {{"S", aftShortint, 0}, {"C", aftCardinal, 0}, {"F", aftSingle, 0}, {"E", aftExtended, 0},
                      {"T", aftString, 4}, {"W", aftWideString, 3}, {"B", aftBlob, 0}, {"I", aftInteger, 0}});
  defs.RecalcFieldOffsets();
  RecordBuffer rec(defs.GetMemoryRecordBufferSize());
  const std::int16_t s = -3;
  const std::uint32_t c = 4000000000u;
  const double single = 1.5, extended = -2.25;
  const char text[5] = "abcd";
  const char16_t wide[4] = u"xyz";
  const std::int32_t i = 77;
  SetFieldDataToBuffer(0, defs, &s, rec.data());
  SetFieldDataToBuffer(1, defs, &c, rec.data());
  SetFieldDataToBuffer(2, defs, &single, rec.data());
  SetFieldDataToBuffer(3, defs, &extended, rec.data());
  SetFieldDataToBuffer(4, defs, text, rec.data());
  SetFieldDataToBuffer(5, defs, wide, rec.data());
  SetFieldDataToBuffer(7, defs, &i, rec.data());
  // -3 is stored in the Shortint's single byte as 0xFD.
  EXPECT_EQ(rec.data()[defs.GetFieldDef(0)->FMemoryOffset], 0xFD);
  // The Extended field holds a 10-byte value, and GetExtended reads it back exactly.
  EXPECT_EQ(GetExtended(rec.data() + defs.GetFieldDef(3)->FMemoryOffset), -2.25L);
  std::int16_t s2 = 0;
  std::uint64_t c2 = 0;
  double f2 = 0, e2 = 0;
  char t2[5] = {};
  EXPECT_TRUE(GetFieldDataFromBuffer(0, defs, &s2, rec.data()));
  EXPECT_TRUE(GetFieldDataFromBuffer(1, defs, &c2, rec.data()));
  EXPECT_TRUE(GetFieldDataFromBuffer(2, defs, &f2, rec.data()));
  EXPECT_TRUE(GetFieldDataFromBuffer(3, defs, &e2, rec.data()));
  EXPECT_TRUE(GetFieldDataFromBuffer(4, defs, t2, rec.data()));
  EXPECT_EQ(s2, -3);
  EXPECT_EQ(c2, 4000000000u);
  EXPECT_EQ(f2, 1.5);
  EXPECT_EQ(e2, -2.25);
  EXPECT_STREQ(t2, "abcd");
  // A BLOB column reports a value but copies nothing; NULL reports false.
  char blob[16];
  std::memset(blob, 0x5A, sizeof blob);
  SetFieldNull(rec.data(), 6, false);
  EXPECT_TRUE(GetFieldDataFromBuffer(6, defs, blob, rec.data()));
  EXPECT_EQ(blob[0], 0x5A);
  // Empty texts and missing buffers store NULL and keep the bytes.
  const char empty[5] = "";
  const char16_t emptyWide[4] = u"";
  // Empty texts and a null pointer set the NULL bit. The stored bytes stay as they were: field 4
  // still starts with 'a'.
  SetFieldDataToBuffer(4, defs, empty, rec.data());
  SetFieldDataToBuffer(5, defs, emptyWide, rec.data());
  SetFieldDataToBuffer(7, defs, nullptr, rec.data());
  EXPECT_TRUE(IsFieldNull(rec.data(), 4));
  EXPECT_TRUE(IsFieldNull(rec.data(), 5));
  EXPECT_TRUE(IsFieldNull(rec.data(), 7));
  EXPECT_FALSE(GetFieldDataFromBuffer(4, defs, t2, rec.data()));
  EXPECT_EQ(rec.data()[defs.GetFieldDef(4)->FMemoryOffset], 'a');
  // Index 8 is one past the eight fields and fails with 10000. A null record gives 10003 and index
  // -1 gives 10004.
  EXPECT_EQ(CodeOf([&] { GetFieldDataFromBuffer(8, defs, t2, rec.data()); }), 10000);
  EXPECT_EQ(CodeOf([&] { GetFieldDataFromBuffer(0, defs, t2, nullptr); }), 10003);
  EXPECT_EQ(CodeOf([&] { SetFieldDataToBuffer(-1, defs, t2, rec.data()); }), 10004);
  // Only the first n bytes are compared: "ab" matches, while the third byte differs.
  EXPECT_TRUE(BuffersEqual("abc", "abd", 2));
  EXPECT_FALSE(BuffersEqual("abc", "abd", 3));
  // A null buffer on either side raises its own code.
  EXPECT_EQ(CodeOf([&] { BuffersEqual(nullptr, "a", 1); }), 10122);
  EXPECT_EQ(CodeOf([&] { BuffersEqual("a", nullptr, 1); }), 10123);
}

}  // namespace

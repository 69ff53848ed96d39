// Integer fields never store a number their type cannot hold: a field setter, AppendRecord, SQL
// INSERT and a restructure that retypes a column all refuse it (the restructure's copy logs the
// record and keeps the old table), where each once stored the number cut to the field's width
// (5000000000 as 705032704, Byte 300 as 44, Smallint 70000 as 4464). The ends of each range store
// exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "ComponentsFixture.h"
#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/statements/NRDSQLDML.h"

using namespace nrd;

namespace {

struct RangeCase {
  TNRDAdvancedFieldType type;
  const char* name;
  std::int64_t lo, hi;
};

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

const RangeCase kCases[] = {
    {aftShortint, "Shortint", -128, 127},
    {aftSmallint, "Smallint", -32768, 32767},
    {aftInteger, "Integer", kI32Min, kI32Max},
    {aftLargeint, "Largeint", kI64Min, kI64Max},
    {aftByte, "Byte", 0, 255},
    {aftWord, "Word", 0, 65535},
    {aftCardinal, "Cardinal", 0, 4294967295LL},
    {aftAutoInc, "AutoInc", kI32Min, kI32Max},
    {aftAutoIncShortint, "AutoIncShortint", -128, 127},
    {aftAutoIncSmallint, "AutoIncSmallint", -32768, 32767},
    {aftAutoIncInteger, "AutoIncInteger", kI32Min, kI32Max},
    {aftAutoIncLargeint, "AutoIncLargeint", kI64Min, kI64Max},
    {aftAutoIncByte, "AutoIncByte", 0, 255},
    {aftAutoIncWord, "AutoIncWord", 0, 65535},
    {aftAutoIncCardinal, "AutoIncCardinal", 0, 4294967295LL},
};

bool Refused(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const std::exception& e) {
    if (message != nullptr) *message = e.what();
    return true;
  }
  return false;
}

class IntegerRange : public ComponentsTest {
 protected:
  // A refused UPDATE is run again as a failed batch is; its retries need not wait the program's tenth
  // of a second apart (they happen all the same).
  void SetUp() override {
    ComponentsTest::SetUp();
    Database("Family", file_);
    savedRetries_ = sql::SQLLockRetries();
    sql::SQLLockRetries().UpdateRetryDelayMs = 1;
  }
  void TearDown() override {
    sql::SQLLockRetries() = savedRetries_;
    ComponentsTest::TearDown();
  }
  sql::TNRDSQLLockRetries savedRetries_;
  // Table `name`: k Integer (primary key), v of the type.
  std::unique_ptr<TNRDTable> Make(const std::string& name, TNRDAdvancedFieldType type) {
    auto t = Table("Family", name);
    t->AdvFieldDefs().Add("k", aftInteger, 0, true);
    t->AdvFieldDefs().Add("v", type, 0, false);
    t->AdvIndexDefs().Add("pk", "k", ixPrimary);
    t->CreateTable();
    return t;
  }
  // "k=v" per record in key order.
  static std::string Rows(TNRDTable& t) {
    std::string out;
    for (t.First(); !t.Eof(); t.Next())
      out += t.FieldByName("k").AsString() + "=" + t.FieldByName("v").AsString() + " ";
    return out;
  }
  void Exec(const std::string& text) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetSQL(text);
    q.ExecSQL();
  }
};

TEST_F(IntegerRange, OutOfRangeValuesAreRefusedOnEveryPath) {
  int n = 0;
  for (const RangeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool wide = c.hi == kI64Max;  // no int64 lies outside: texts and floats only
    const std::string table = "T" + std::to_string(++n);
    auto t = Make(table, c.type);
    t->Open();
    // The ends of the range store exactly.
    t->Append();
    t->FieldByName("k").SetAsInteger(1);
    t->FieldByName("v").SetAsLargeInt(c.lo);
    t->Post();
    t->AppendRecord({IntValue(2), IntValue(c.hi)});
    const std::string stored = "1=" + std::to_string(c.lo) + " 2=" + std::to_string(c.hi) + " ";
    ASSERT_EQ(Rows(*t), stored);

    // Field setters.
    struct Setter {
      const char* what;
      std::function<void(TField&)> set;
      bool forWide;
    };
    const std::string aboveText = wide ? "9223372036854775808" : std::to_string(c.hi + 1);
    const Setter setters[] = {
        {"SetAsLargeInt above", [&](TField& f) { f.SetAsLargeInt(c.hi + (wide ? 0 : 1)); }, false},
        {"SetAsLargeInt below", [&](TField& f) { f.SetAsLargeInt(c.lo - (wide ? 0 : 1)); }, false},
        {"SetAsString above", [&](TField& f) { f.SetAsString(aboveText); }, true},
        {"SetAsFloat above", [&](TField& f) { f.SetAsFloat(wide ? 1e19 : static_cast<double>(c.hi) + 1); }, true},
        {"SetAsFloat below", [&](TField& f) { f.SetAsFloat(wide ? -1e19 : static_cast<double>(c.lo) - 1); }, true},
        {"SetAsVariant above", [&](TField& f) { f.SetAsVariant(IntValue(c.hi + (wide ? 0 : 1))); }, false},
    };
    for (const Setter& s : setters) {
      if (wide && !s.forWide) continue;
      SCOPED_TRACE(s.what);
      t->Append();
      t->FieldByName("k").SetAsInteger(3);
      EXPECT_TRUE(Refused([&] {
        s.set(t->FieldByName("v"));
        t->Post();
      }));
      t->Cancel();
    }
    // AppendRecord.
    if (!wide) {
      EXPECT_TRUE(Refused([&] { t->AppendRecord({IntValue(4), IntValue(c.hi + 1)}); }));
      if (t->State() != dsBrowse) t->Cancel();
      EXPECT_TRUE(Refused([&] { t->AppendRecord({IntValue(5), IntValue(c.lo - 1)}); }));
      if (t->State() != dsBrowse) t->Cancel();
    }
    EXPECT_EQ(Rows(*t), stored);
    t->Close();

    // SQL INSERT and UPDATE.
    const std::string over = wide ? "1e19" : std::to_string(c.hi + 1);
    const std::string under = wide ? "-1e19" : std::to_string(c.lo - 1);
    EXPECT_TRUE(Refused([&] { Exec("INSERT INTO " + table + " (k, v) VALUES (6, " + over + ")"); }));
    EXPECT_TRUE(Refused([&] { Exec("INSERT INTO " + table + " (k, v) VALUES (7, " + under + ")"); }));
    EXPECT_TRUE(Refused([&] { Exec("UPDATE " + table + " SET v = " + over + " WHERE k = 1"); }));
    t->Open();
    EXPECT_EQ(Rows(*t), stored);
    t->Close();
  }
}

// A restructure that retypes a Largeint column to a narrower integer type: a value that does not
// fit stops the copy with the record logged, and the table stays as it was.
TEST_F(IntegerRange, RestructureRetypeRefusesValuesTheNewTypeCannotHold) {
  int n = 0;
  for (const RangeCase& c : kCases) {
    if (c.hi == kI64Max) continue;
    SCOPED_TRACE(c.name);
    for (const std::int64_t bad : {c.hi + 1, c.lo - 1}) {
      const std::string table = "R" + std::to_string(++n);
      auto t = Make(table, aftLargeint);
      t->Open();
      t->AppendRecord({IntValue(1), IntValue(c.hi)});
      t->AppendRecord({IntValue(2), IntValue(bad)});
      t->Close();
      const std::string before = "1=" + std::to_string(c.hi) + " 2=" + std::to_string(bad) + " ";
      t->UpdateIndexDefs();
      t->RestructureFieldDefs().Find("v")->FDataType = c.type;
      std::string log;
      bool ok = true;
      std::string message;
      const bool raised = Refused([&] { ok = t->RestructureTable(log); }, &message);
      EXPECT_TRUE(raised || !ok) << "restructured; log: " << log;
      EXPECT_NE(log.find("Record #2, field 'v' was copied with Null value due to error"), std::string::npos)
          << log << message;
      EXPECT_EQ(t->TableName(), table);
      t->Open();
      EXPECT_EQ(Rows(*t), before);
      EXPECT_EQ(t->FieldByName("v").DataType(), ftLargeint);
      t->Close();
    }
  }
}

// A search through an index for a number the column cannot hold finds what the comparison finds
// (nothing equal, everything smaller or greater), never the rows of the number cut to the
// column's width (70000 as a Smallint key is 4464).
TEST_F(IntegerRange, IndexSearchForANumberTheColumnCannotHold) {
  auto t = Make("S", aftSmallint);
  t->Open();
  t->AppendRecord({IntValue(1), IntValue(4464)});
  t->AppendRecord({IntValue(2), IntValue(-5)});
  t->Close();
  Exec("CREATE INDEX byV ON S (v)");
  const std::pair<const char*, const char*> cases[] = {
      {"v = 70000", ""}, {"v < 70000", "1 2 "}, {"v > -70000", "1 2 "}, {"v > 70000", ""}, {"v = 4464", "1 "},
  };
  for (const auto& [where, keys] : cases) {
    SCOPED_TRACE(where);
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetSQL(std::string("SELECT k FROM S WHERE ") + where + " ORDER BY k");
    q.Open();
    std::string found;
    for (q.First(); !q.Eof(); q.Next()) found += q.Fields(0).AsString() + " ";
    q.Close();
    EXPECT_EQ(found, keys);
  }
}

}  // namespace

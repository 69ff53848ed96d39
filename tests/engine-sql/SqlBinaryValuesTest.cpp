// Binary values (bytes that hold zero bytes) on every way from a parameter or a variant into a
// BLOB, GRAPHIC, BYTES or VARBYTES column: untyped and typed parameters of INSERT and UPDATE, a
// field's variant copied into a parameter or into another field, a variant set on a field. Each
// keeps every byte, read back by a fresh SELECT; a text column, which ends a text at its first zero
// byte, refuses the value instead of keeping what comes before it (a wide text column reads a
// binary value as its UTF-16 text, as it reads the bytes of a script's MIMETOBIN). Such values were once cut at
// their first zero byte with success.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/NRDField.h"
#include "engine/components/NRDValues.h"
#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;

std::string Hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The head of a PNG file: zero bytes from its ninth byte on.
const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01", 24);
// A value that starts with a zero byte, and one that ends with one.
const std::string kLeadingZero("\0\x01\xff" "abc", 6);
const std::string kTrailingZero("ab\xff\0", 4);

// 300,000 bytes of every value, a zero every 256 bytes.
std::string LargeValue() {
  std::string s(300000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 256);
  return s;
}

struct Column {
  const char* sql;
  std::size_t size;  // the bytes a BYTES column pads its values to; 0 where a value is kept as it is
};

const Column kBinaryColumns[] = {{"BLOB", 0}, {"GRAPHIC", 0}, {"BYTES(32)", 32}, {"VARBYTES(32)", 0}};

class SqlBinaryValues : public SqlStatements {
 protected:
  // The bytes of v in row id, read by a fresh SELECT; "<null>" for NULL, "<none>" for no row.
  std::string Stored(int id) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    q.SetSQL("SELECT v FROM T WHERE id = " + std::to_string(id));
    q.Open();
    if (q.Eof()) return "<none>";
    const TField& f = q.FieldByName("v");
    return f.IsNull() ? "<null>" : f.AsBytes();
  }

  // Runs `sql` with the parameter :v given by `bind`: "ok" or "E<code>".
  std::string Run(const std::string& sql, const std::function<void(TParam&)>& bind) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    try {
      q.SetSQL(sql);
      bind(q.ParamByName("v"));
      q.ExecSQL();
      return "ok";
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  }

  // A value in a column that holds `room` bytes: the value, then zero bytes up to the column's
  // declared width (a BYTES column's value has that width; a VARBYTES value keeps its own length).
  static std::string AsStoredIn(const std::string& value, std::size_t room) {
    if (room == 0) return value;
    std::string s = value;
    s.resize(room, '\0');
    return s;
  }
};

// The ways a value reaches the column: a parameter without a type, typed parameters of each binary
// type, and the variant of a BLOB field holding the value (how a record is copied), as a parameter
// of INSERT and of UPDATE.
struct Way {
  const char* name;
  std::function<void(TParam&, const TVariantValue&)> bind;
};

const std::vector<Way>& Ways() {
  static const std::vector<Way> ways = {
      {"untyped", [](TParam& p, const TVariantValue& v) { p.Value = v; }},
      {"ftBlob", [](TParam& p, const TVariantValue& v) { p.DataType = ftBlob; p.Value = v; }},
      {"ftGraphic", [](TParam& p, const TVariantValue& v) { p.DataType = ftGraphic; p.Value = v; }},
      {"ftBytes", [](TParam& p, const TVariantValue& v) { p.DataType = ftBytes; p.Value = v; }},
      {"ftVarBytes", [](TParam& p, const TVariantValue& v) { p.DataType = ftVarBytes; p.Value = v; }},
  };
  return ways;
}

}  // namespace

TEST_F(SqlBinaryValues, EveryByteOfABinaryValueIsKeptThroughEveryParameter) {
  const std::vector<std::string> values = {kPngHead, kLeadingZero, kTrailingZero};
  int cases = 0;
  for (const Column& column : kBinaryColumns) {
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec(std::string("CREATE TABLE T (id INTEGER, v ") + column.sql + ")"), "rows 0");
    // The source of the field variants: a BLOB column holding each value.
    ASSERT_EQ(Exec("CREATE TABLE S (id INTEGER, v BLOB)"), "rows 0");
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(Run("INSERT INTO S (id, v) VALUES (" + std::to_string(i) + ", :v)",
                    [&](TParam& p) { p.DataType = ftBlob; p.Value = TextValue(values[i]); }),
                "ok");
    auto source = Table("S");
    source->Open();
    int id = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(source->Locate("id", {IntValue(static_cast<std::int64_t>(i))}, {}));
      const std::vector<TVariantValue> given = {TextValue(values[i]), source->FieldByName("v").AsVariant()};
      for (std::size_t g = 0; g < given.size(); ++g)
        for (const Way& way : Ways()) {
          SCOPED_TRACE(std::string(column.sql) + " " + way.name + " " + Hex(values[i]) +
                       (g == 1 ? " (field variant)" : ""));
          const std::string expected = AsStoredIn(values[i], column.size);
          ++id;
          EXPECT_EQ(Run("INSERT INTO T (id, v) VALUES (" + std::to_string(id) + ", :v)",
                        [&](TParam& p) { way.bind(p, given[g]); }),
                    "ok");
          EXPECT_EQ(Hex(Stored(id)), Hex(expected));
          // UPDATE over another value.
          ++id;
          ASSERT_EQ(Exec("INSERT INTO T (id, v) VALUES (" + std::to_string(id) + ", NULL)"), "rows 1");
          EXPECT_EQ(Run("UPDATE T SET v = :v WHERE id = " + std::to_string(id), [&](TParam& p) { way.bind(p, given[g]); }),
                    "ok");
          EXPECT_EQ(Hex(Stored(id)), Hex(expected));
          ++cases;
        }
    }
  }
  EXPECT_EQ(cases, 4 * 3 * 2 * 5);
}

// 300,000 bytes of a BLOB copied as application code copies a record: the field's variant into a
// parameter, and into the field of another table's record.
TEST_F(SqlBinaryValues, ALargeBlobIsCopiedWholeThroughItsVariant) {
  const std::string large = LargeValue();
  ASSERT_EQ(Exec("CREATE TABLE S (id INTEGER, v BLOB)"), "rows 0");
  ASSERT_EQ(Exec("CREATE TABLE T (id INTEGER, v GRAPHIC)"), "rows 0");
  ASSERT_EQ(Run("INSERT INTO S (id, v) VALUES (1, :v)", [&](TParam& p) { p.DataType = ftBlob; p.Value = TextValue(large); }),
            "ok");
  auto source = Table("S");
  source->Open();
  ASSERT_EQ(source->FieldByName("v").AsBytes().size(), large.size());
  EXPECT_EQ(Run("INSERT INTO T (id, v) VALUES (1, :v)", [&](TParam& p) { p.Value = source->FieldByName("v").AsVariant(); }),
            "ok");
  {
    auto target = Table("T");
    target->Open();
    target->Append();
    target->FieldByName("id").SetAsInteger(2);
    target->FieldByName("v").SetAsVariant(source->FieldByName("v").AsVariant());
    target->Post();
    target->Append();
    target->FieldByName("id").SetAsInteger(3);
    TNRDVariant value;
    value.SetAsVariant(source->FieldByName("v").AsVariant());
    target->FieldByName("v").SetValue(value);
    target->Post();
  }
  for (int id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    const std::string stored = Stored(id);
    EXPECT_EQ(stored.size(), large.size());
    EXPECT_TRUE(stored == large);
  }
}

// A binary value set on a field of each binary type through a variant keeps every byte; a text
// field refuses it through every setter and every parameter, leaving the record as it was.
TEST_F(SqlBinaryValues, FieldsKeepEveryByteOrRefuseTheValue) {
  ASSERT_EQ(Exec("CREATE TABLE T (id INTEGER, bl BLOB, gr GRAPHIC, by BYTES(32), vb VARBYTES(32), me MEMO, "
                 "tx VARCHAR(40), ch CHAR(40), wt WIDEVARCHAR(40))"),
            "rows 0");
  auto t = Table("T");
  t->Open();
  t->Append();
  t->FieldByName("id").SetAsInteger(1);
  for (const char* name : {"bl", "gr", "by", "vb", "me"}) t->FieldByName(name).SetAsVariant(TextValue(kPngHead));
  for (const char* name : {"tx", "ch"}) {
    SCOPED_TRACE(name);
    TField& f = t->FieldByName(name);
    f.SetAsString("kept");
    for (const auto& set : std::vector<std::function<void()>>{
             [&] { f.SetAsVariant(TextValue(kPngHead)); },
             [&] { f.SetAsString(kPngHead); },
             [&] { f.SetAsBytes(kPngHead); },
             [&] {
               TNRDVariant v;
               v.SetAsVariant(TextValue(kLeadingZero));
               f.SetValue(v);
             }}) {
      try {
        set();
        ADD_FAILURE() << "stored: " << Hex(f.AsBytes());
      } catch (const ENRDException& e) {
        EXPECT_EQ(e.NativeError, 30052);
      }
      EXPECT_EQ(f.AsString(), "kept");
    }
  }
  t->Post();
  t->Close();
  auto read = Table("T");
  read->Open();
  for (const char* name : {"bl", "gr", "me"}) EXPECT_EQ(Hex(read->FieldByName(name).AsBytes()), Hex(kPngHead)) << name;
  EXPECT_EQ(Hex(read->FieldByName("by").AsBytes()), Hex(AsStoredIn(kPngHead, 32)));
  EXPECT_EQ(Hex(read->FieldByName("vb").AsBytes()), Hex(kPngHead));
  EXPECT_EQ(read->FieldByName("tx").AsString(), "kept");
  read->Close();

  // Parameters into the 8-bit text columns: refused, nothing stored.
  for (const char* name : {"tx", "ch"})
    for (const Way& way : {Ways()[0]}) {
      SCOPED_TRACE(std::string(name) + " " + way.name);
      EXPECT_EQ(Run(std::string("INSERT INTO T (id, ") + name + ") VALUES (2, :v)",
                    [&](TParam& p) { way.bind(p, TextValue(kLeadingZero)); }),
                "E30052");
    }
  for (TFieldType typed : {ftString, ftFixedChar, ftMemo, ftWideMemo, ftWideString})
    EXPECT_EQ(Run("INSERT INTO T (id, tx) VALUES (2, :v)",
                  [&](TParam& p) { p.DataType = typed; p.Value = TextValue(kPngHead); }),
              "E30052")
        << typed;
  EXPECT_EQ(Exec("DELETE FROM T WHERE id = 2"), "rows 0");

  // A BYTES column too small for the value refuses it.
  EXPECT_EQ(Exec("CREATE TABLE Small (id INTEGER, v BYTES(8))"), "rows 0");
  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetSQL("INSERT INTO Small (id, v) VALUES (1, :v)");
  q.ParamByName("v").Value = TextValue(kPngHead);
  EXPECT_THROW(q.ExecSQL(), ENRDException);
  EXPECT_EQ(Exec("DELETE FROM Small"), "rows 0");
}

// BYTES(n) and VARBYTES(n) columns give back what was stored: a BYTES(n) value is n bytes (a shorter one
// zero-padded), a VARBYTES(n) value the bytes it was given, zero bytes at either end included; a value
// longer than n is refused. Every way into such a column is tried (an SQL literal, parameters of every
// binary type, the field setters, UPDATE, INSERT .. SELECT, a table copy and import, ALTER TABLE
// widening and narrowing, the table's SQL script run back into a new file), and every value is read
// back after the file is opened again, through the field and by SELECT in a second process. Both
// once gave back n + 1 bytes, the value zero-padded (a 1-byte value as 7 bytes for BYTES(6)), and
// widening a VARBYTES column lengthened every value to the new width.
// A file written before lengths were kept holds each value zero-padded to the field's room of n + 1
// bytes: it reads as the n bytes of the declared width.
#include "HexBytes.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ComponentsFixture.h"
#include "ToolRun.h"
#include "engine/components/NRDField.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDValues.h"
#include "engine/foundation/NRDDecUtil.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDVariant.h"

using namespace nrd;

namespace {

using ByteStringColumns = ComponentsTest;

std::string Hex(const std::string& s) { return ::Hex(s.data(), static_cast<std::int32_t>(s.size())); }

constexpr std::size_t kWidth = 6;

// The values given: zero bytes at both ends, empty, the VARBYTES end mark alone, exactly the width
// (ending in a zero byte, holding the bytes VARBYTES marks its ends with), one byte past the width.
const std::vector<std::string>& Values() {
  static const std::vector<std::string> values = {
      std::string("\0ab\0", 4), std::string(), std::string("\x80", 1), std::string("\0\x80\x02\x01\xff\0", 6),
      std::string("\0abcde\0", 7)};
  return values;
}

// What a column of `type` ("BYTES" or "VARBYTES") of width `width` reads `value` as; "E20056" when the
// value does not fit. An empty value is stored as NULL, as an empty text is.
std::string Expected(const std::string& type, std::size_t width, const std::string& value) {
  if (value.size() > width) return "E20056";
  if (value.empty()) return "<null>";
  if (type == "BYTES") return Hex(value + std::string(width - value.size(), '\0'));
  return Hex(value);
}

std::string CodeOf(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const ENRDException& e) {
    return "E" + std::to_string(e.NativeError);
  } catch (const std::exception& e) {
    return std::string("not an engine error: ") + e.what();
  }
}

void Exec(const std::string& db, const std::string& sql, const std::function<void(TNRDQuery&)>& bind = nullptr) {
  TNRDQuery q(nullptr);
  q.SetDatabaseName(db);
  q.SetSQL(sql);
  if (bind) bind(q);
  q.ExecSQL();
}

std::string Mime(const std::string& bytes) {
  return "MIMETOBIN('" + TStringFormat_MIME64::Class()->StrTo(bytes.data(), static_cast<int>(bytes.size())) + "')";
}

// A field of nrd-sql's output back to its bytes (it writes \\, \t, \n, \r for those four).
std::string Unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The lines of nrd-sql's answer to `select` on `file`, header left out, each split at its tabs.
std::vector<std::vector<std::string>> SelectBySecondProcess(const std::string& file, const std::string& select) {
  const ToolRun r = RunTool(NRD_SQL_PATH, "'" + file + "' \"" + select + "\"");
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::vector<std::string>> rows;
  std::size_t start = r.out.find('\n');  // past the header
  while (start != std::string::npos && start + 1 < r.out.size()) {
    const std::size_t end = r.out.find('\n', start + 1);
    const std::string line = r.out.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// Column v of table `table` per id, read by nrd-sql in a second process: hex, "<null>" for NULL
// (nrd-sql writes NULL and an empty value alike, so the NULLs are asked for on their own).
std::map<int, std::string> ReadBySecondProcess(const std::string& file, const std::string& table) {
  std::map<int, std::string> out;
  for (const auto& row : SelectBySecondProcess(file, "SELECT id, v FROM " + table)) {
    if (row.size() != 2) {
      ADD_FAILURE() << "unexpected line of " << row.size() << " fields";
      continue;
    }
    out[std::stoi(row[0])] = Hex(Unescaped(row[1]));
  }
  for (const auto& row : SelectBySecondProcess(file, "SELECT id FROM " + table + " WHERE v IS NULL"))
    out[std::stoi(row.at(0))] = "<null>";
  return out;
}

}  // namespace

// Every way into each column type with each value, read back through the field after the file is
// opened again and by SELECT in a second process; then the whole table through the ways that move
// values from one column to another.
TEST_F(ByteStringColumns, EveryWayInGivesBackTheStoredBytes) {
  struct Way {
    std::string name;
    // Stores `value` in row `id` of table T (columns id, v) of database "Family".
    std::function<void(int id, const std::string& value)> store;
  };
  auto param = [](const std::string& name, std::function<void(TParam&, const std::string&)> bind) {
    return std::vector<Way>{
        {name + " INSERT",
         [bind](int id, const std::string& value) {
           Exec("Family", "INSERT INTO T (id, v) VALUES (" + std::to_string(id) + ", :v)",
                [&](TNRDQuery& q) { bind(q.ParamByName("v"), value); });
         }},
        {name + " UPDATE", [bind](int id, const std::string& value) {
           Exec("Family", "INSERT INTO T (id, v) VALUES (" + std::to_string(id) + ", MIMETOBIN('eHl6'))");
           Exec("Family", "UPDATE T SET v = :v WHERE id = " + std::to_string(id),
                [&](TNRDQuery& q) { bind(q.ParamByName("v"), value); });
         }}};
  };
  auto setter = [this](const std::string& name, std::function<void(TField&, const std::string&)> set) {
    return Way{name, [this, set](int id, const std::string& value) {
                 auto t = Table("Family", "T");
                 t->Open();
                 t->Append();
                 t->FieldByName("id").SetAsInteger(id);
                 try {
                   set(t->FieldByName("v"), value);
                 } catch (...) {
                   t->Cancel();
                   throw;
                 }
                 t->Post();
               }};
  };
  std::vector<Way> ways = {
      {"literal INSERT",
       [](int id, const std::string& value) {
         Exec("Family", "INSERT INTO T (id, v) VALUES (" + std::to_string(id) + ", " + Mime(value) + ")");
       }},
      {"literal UPDATE",
       [](int id, const std::string& value) {
         Exec("Family", "INSERT INTO T (id, v) VALUES (" + std::to_string(id) + ", NULL)");
         Exec("Family", "UPDATE T SET v = " + Mime(value) + " WHERE id = " + std::to_string(id));
       }},
      setter("SetAsBytes", [](TField& f, const std::string& v) { f.SetAsBytes(v); }),
      setter("SetAsVariant", [](TField& f, const std::string& v) { f.SetAsVariant(TextValue(v)); }),
      setter("SetValue", [](TField& f, const std::string& v) {
        TNRDVariant value;
        value.SetData(v.data(), static_cast<std::int32_t>(v.size()), bftBlob, true);
        f.SetValue(value);
      }),
  };
  for (auto& w : param("untyped", [](TParam& p, const std::string& v) { p.Value = TextValue(v); })) ways.push_back(w);
  for (TFieldType typed : {ftBytes, ftVarBytes, ftBlob}) {
    const std::string name = typed == ftBytes ? "ftBytes" : typed == ftVarBytes ? "ftVarBytes" : "ftBlob";
    for (auto& w : param(name, [typed](TParam& p, const std::string& v) {
           p.DataType = typed;
           p.Value = TextValue(v);
         }))
      ways.push_back(w);
  }

  for (const std::string type : {"BYTES", "VARBYTES"}) {
    SCOPED_TRACE(type);
    TNRDDatabase& db = Database("Family", file_);
    const std::string column = type + "(" + std::to_string(kWidth) + ")";
    Exec("Family", "CREATE TABLE T (id INTEGER, v " + column + ")");
    // expected[id]: the value's hex, or "<none>" where it was refused (the row is then not there).
    std::map<int, std::string> expected;
    std::map<int, std::string> given;
    int id = 0;
    for (const Way& way : ways)
      for (const std::string& value : Values()) {
        ++id;
        SCOPED_TRACE(way.name + " " + Hex(value));
        const std::string want = Expected(type, kWidth, value);
        const std::string got = CodeOf([&] { way.store(id, value); });
        if (want[0] == 'E') {
          EXPECT_EQ(got, want);
          Exec("Family", "DELETE FROM T WHERE id = " + std::to_string(id));
          continue;
        }
        EXPECT_EQ(got, "ok");
        expected[id] = want;
        given[id] = value;
      }
    db.Close();

    // Read back after the file is opened again, by the field and by a second process.
    auto read = [&](const std::string& file, const std::string& table, const std::string& how,
                    const std::map<int, std::string>& want) {
      SCOPED_TRACE(how);
      TNRDDatabase& again = Database("Again", file, false);
      {
        auto t = Table("Again", table);
        t->Open();
        std::map<int, std::string> seen;
        for (t->First(); !t->Eof(); t->Next())
          seen[t->FieldByName("id").AsInteger()] =
              t->FieldByName("v").IsNull() ? "<null>" : Hex(t->FieldByName("v").AsBytes());
        EXPECT_EQ(seen, want) << "through AsBytes";
      }
      again.Close();
      dbs_.pop_back();
      EXPECT_EQ(ReadBySecondProcess(file, table), want) << "through nrd-sql";
    };
    read(file_, "T", "stored", expected);

    db.Open();
    // INSERT .. SELECT into a column of the same type, a table copy and an import: the same values.
    Exec("Family", "CREATE TABLE S (id INTEGER, v " + column + ")");
    Exec("Family", "INSERT INTO S (id, v) SELECT id, v FROM T");
    {
      auto t = Table("Family", "T");
      ASSERT_TRUE(t->CopyTable("C"));
      Exec("Family", "CREATE TABLE I (id INTEGER, v " + column + ")");
      auto imported = Table("Family", "I");
      t->Open();
      std::string log;
      EXPECT_TRUE(imported->ImportTable(*t, log)) << log;
    }
    // Widening: the values stay as they were, a BYTES value padded to the new width.
    Exec("Family", "CREATE TABLE W (id INTEGER, v " + column + ")");
    Exec("Family", "INSERT INTO W (id, v) SELECT id, v FROM T");
    Exec("Family", "ALTER TABLE W MODIFY (v " + type + "(" + std::to_string(kWidth + 4) + "))");
    std::map<int, std::string> widened;
    for (const auto& [row, value] : given) {
      // A BYTES value is its padded width.
      const std::string was = type == "BYTES" && !value.empty() ? value + std::string(kWidth - value.size(), '\0') : value;
      widened[row] = Expected(type, kWidth + 4, was);
    }
    // Narrowing to a width every value fits: the values stay; to one some value does not fit: refused,
    // the table as it was.
    std::size_t longest = 0;
    for (const auto& [row, value] : given)
      longest = std::max(longest, type == "BYTES" ? kWidth : value.size());
    Exec("Family", "CREATE TABLE N (id INTEGER, v " + column + ")");
    Exec("Family", "INSERT INTO N (id, v) SELECT id, v FROM T");
    EXPECT_EQ(CodeOf([&] { Exec("Family", "ALTER TABLE N MODIFY (v " + type + "(" + std::to_string(longest - 1) + "))"); }),
              "E30265");
    std::map<int, std::string> narrowed;
    for (const auto& [row, value] : given)
      if (value.size() <= 3) narrowed[row] = Expected(type, 3, value);
    Exec("Family", "CREATE TABLE M (id INTEGER, v " + column + ")");
    for (const auto& [row, value] : narrowed)
      Exec("Family", "INSERT INTO M (id, v) SELECT id, v FROM T WHERE id = " + std::to_string(row));
    if (type == "BYTES") {
      EXPECT_EQ(CodeOf([&] { Exec("Family", "ALTER TABLE M MODIFY (v BYTES(3))"); }), "E30265");
      narrowed.clear();
      for (const auto& [row, value] : given)
        if (value.size() <= 3) narrowed[row] = Expected(type, kWidth, value);
    } else {
      Exec("Family", "ALTER TABLE M MODIFY (v VARBYTES(3))");
    }
    // The table's SQL script, run back into a new file by nrd-sql.
    {
      auto t = Table("Family", "T");
      t->ExportToSqlOptions().Data = true;
      const std::string script = (dir_ / (type + ".sql")).string();
      t->ExportToSQL(script);
      const std::string fresh = (dir_ / (type + ".at4")).string();
      const ToolRun load = RunTool(NRD_SQL_PATH, "'" + fresh + "' --create < '" + script + "'");
      ASSERT_EQ(load.code, 0) << load.out;
      db.Close();
      read(fresh, "T", "script run back", expected);
    }
    read(file_, "T", "stored, after the copies", expected);
    read(file_, "S", "INSERT .. SELECT", expected);
    read(file_, "C", "CopyTable", expected);
    read(file_, "I", "ImportTable", expected);
    read(file_, "W", "widened", widened);
    read(file_, "N", "narrowing refused", expected);
    read(file_, "M", "narrowed", narrowed);

    dbs_.clear();
    std::filesystem::remove(file_);
  }
}

// Values as a file written before lengths were kept holds them (each zero-padded to the field's room
// of n + 1 bytes, written straight into the record, one of them a value one byte too long, as was once
// taken): read as the n bytes of the declared width, by the field and by a second process, as they
// were written, after maintenance and after a restructure of the table.
TEST_F(ByteStringColumns, ValuesOfAFileWrittenBeforeStillRead) {
  TNRDDatabase& db = Database("Family", file_);
  Exec("Family", "CREATE TABLE T (id INTEGER, v BYTES(6))");
  Exec("Family", "CREATE TABLE U (id INTEGER, v VARBYTES(6))");
  // (room as stored, value read)
  const std::vector<std::pair<std::string, std::string>> rooms = {
      {std::string("ab\0\0\0\0\0", 7), std::string("ab\0\0\0\0", 6)},
      {std::string("\0\0\0\0\0\0\0", 7), std::string(6, '\0')},
      {std::string("\0abcd\0\0", 7), std::string("\0abcd\0", 6)},
      {std::string("\0abcde\x07", 7), std::string("\0abcde", 6)},
      // The bytes VARBYTES marks its ends with, in a value written before: not taken for marks.
      {std::string("\x80\0\0\0\0\0\x01", 7), std::string("\x80\0\0\0\0\0", 6)},
      {std::string("\x80\0\0\0\0\0\0", 7), std::string("\x80\0\0\0\0\0", 6)},
  };
  std::map<int, std::string> expected;
  for (const char* table : {"T", "U"}) {
    auto t = Table("Family", table);
    t->Open();
    int id = 0;
    for (const auto& [room, value] : rooms) {
      t->Append();
      t->FieldByName("id").SetAsInteger(++id);
      t->Cursor()->SetFieldData(t->FieldByName("v").FieldNo() - 1, room.data(), t->ActiveRecordBuffer());
      t->Post();
      expected[id] = Hex(value);
    }
  }
  db.Close();
  auto read = [&](const std::string& how) {
    for (const std::string table : {"T", "U"}) {
      SCOPED_TRACE(how + " " + table);
      db.Open();
      {
        auto t = Table("Family", table);
        t->Open();
        std::map<int, std::string> seen;
        for (t->First(); !t->Eof(); t->Next())
          seen[t->FieldByName("id").AsInteger()] = Hex(t->FieldByName("v").AsBytes());
        EXPECT_EQ(seen, expected) << "through AsBytes";
      }
      db.Close();
      EXPECT_EQ(ReadBySecondProcess(file_, table), expected) << "through nrd-sql";
    }
  };
  read("as written");
  const std::string f = "'" + file_ + "'";
  for (const std::string& args : {f + " --compact", f + " --repair"}) {
    const ToolRun r = RunTool(NRD_CHECK_PATH, args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.out;
    read(args);
  }
  db.Open();
  Exec("Family", "ALTER TABLE T ADD (w INTEGER)");
  Exec("Family", "ALTER TABLE U ADD (w INTEGER)");
  db.Close();
  read("after a column was added");
}

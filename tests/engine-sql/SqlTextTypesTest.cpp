// Texts moved between the text column types: every statement and table operation that carries a
// value from one text column into another converts it as text (an 8-bit text is Windows-1251, a
// wide one UTF-16), and a text with a character the code page lacks is refused (20343) wherever it
// would go into an 8-bit column, leaving the table as it was.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/NRDField.h"
#include "engine/components/NRDValues.h"
#include "engine/foundation/NRDText.h"
#include "tests/engine-sql/SqlStatementsFixture.h"

namespace {

using namespace nrd;

struct TextType {
  const char* sql;  // as a column definition says it
  TNRDAdvancedFieldType type;
  std::int32_t size;
  bool wide;
};

// Every text column type (CLOB is MEMO under another name).
const TextType kTextTypes[] = {
    {"CHAR(20)", aftChar, 20, false},         {"VARCHAR(20)", aftString, 20, false},
    {"WIDECHAR(20)", aftWideChar, 20, true},  {"WIDEVARCHAR(20)", aftWideString, 20, true},
    {"MEMO", aftMemo, 0, false},              {"FORMATTEDMEMO", aftFormattedMemo, 0, false},
    {"WIDEMEMO", aftWideMemo, 0, true},
};

// "Привет" as the query text writes it (Windows-1251).
const char* const kCyrillicAnsi = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::u16string kCyrillic = u"\u041F\u0440\u0438\u0432\u0435\u0442";

class SqlTextTypes : public SqlStatements {
 protected:
  // The column v of the table, row by row in its stored order, as wide text; "<null>" for NULL.
  std::vector<std::u16string> Texts(const std::string& table) {
    auto t = Table(table);
    t->Open();
    std::vector<std::u16string> out;
    for (t->First(); !t->Eof(); t->Next()) {
      const TField& f = t->FieldByName("v");
      out.push_back(f.IsNull() ? u"<null>" : f.AsWideString());
    }
    t->Close();
    return out;
  }

  // The column type of v in the stored table.
  TNRDAdvancedFieldType ColumnType(const std::string& table) {
    auto t = Table(table);
    t->UpdateFieldDefs();
    const TNRDAdvFieldDef* v = t->AdvFieldDefs().Find("v");
    return v != nullptr ? v->FDataType : aftUnknown;
  }

  // Runs the statement with the wide text as its parameter :p.
  std::string ExecWithText(const std::string& sql, const std::u16string& text) {
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    try {
      q.SetSQL(sql);
      q.ParamByName("p").Value = WideValue(text);
      q.ExecSQL();
      return "rows " + std::to_string(q.RowsAffected());
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
  }

  // Each record of `from` into a new record of `to`, the value of v read and set as the engine's value.
  void CopyValues(const std::string& from, const std::string& to) {
    auto source = Table(from);
    auto dest = Table(to);
    source->Open();
    dest->Open();
    for (source->First(); !source->Eof(); source->Next()) {
      dest->Insert();
      TNRDVariant value;
      source->FieldByName("v").GetValue(value);
      dest->FieldByName("v").SetValue(value);
      dest->Post();
    }
    dest->Close();
    source->Close();
  }

  // The records of `from` appended to `to` by the table component's batch move.
  void BatchMoveInto(const std::string& from, const std::string& to) {
    auto source = Table(from);
    auto dest = Table(to);
    source->Open();
    dest->BatchMove(*source, bmtAppend);
    source->Close();
  }
};

std::string Readable(const std::vector<std::u16string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += " | ";
    for (char16_t c : t) {
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char code[12];
        std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
        out += code;
      }
    }
  }
  return out;
}

// Every ordered pair of text types, through every path that carries a column's value into another
// column: the text arrives as the same characters. A raw copy of the bytes made 'abc' from a wide
// column into a MEMO "a\0b\0c\0" and 'abc' from a MEMO into a wide column one character.
TEST_F(SqlTextTypes, EveryPairOfTextTypesKeepsTheText) {
  const std::vector<std::u16string> want = {kCyrillic, u"abc"};
  const std::vector<std::string> paths = {"INSERT .. SELECT", "UPDATE .. SET v = (SELECT ..)", "ALTER TABLE .. MODIFY",
                                          "batch move", "field value"};
  for (const TextType& from : kTextTypes) {
    ASSERT_EQ(Exec(std::string("CREATE TABLE s (id INTEGER, v ") + from.sql + ")"), "rows 0");
    ASSERT_EQ(Exec(std::string("INSERT INTO s VALUES (1, '") + kCyrillicAnsi + "'), (2, 'abc')"), "rows 2");
    ASSERT_EQ(Texts("s"), want) << from.sql;
    for (const TextType& to : kTextTypes) {
      const std::string column = std::string("(id INTEGER, v ") + to.sql + ")";
      for (const std::string& path : paths) {
        SCOPED_TRACE(std::string(from.sql) + " -> " + to.sql + " through " + path);
        if (path == "INSERT .. SELECT") {
          EXPECT_EQ(Exec("CREATE TABLE d " + column), "rows 0");
          EXPECT_EQ(Exec("INSERT INTO d (id, v) SELECT id, v FROM s"), "rows 2");
        } else if (path == "UPDATE .. SET v = (SELECT ..)") {
          EXPECT_EQ(Exec("CREATE TABLE d " + column), "rows 0");
          EXPECT_EQ(Exec("INSERT INTO d (id) VALUES (1), (2)"), "rows 2");
          EXPECT_EQ(Exec("UPDATE d SET v = (SELECT v FROM s WHERE id = 1) WHERE id = 1"), "rows 1");
          EXPECT_EQ(Exec("UPDATE d SET v = (SELECT v FROM s WHERE id = 2) WHERE id = 2"), "rows 1");
        } else if (path == "ALTER TABLE .. MODIFY") {
          EXPECT_EQ(Exec(std::string("CREATE TABLE d (id INTEGER, v ") + from.sql + ")"), "rows 0");
          EXPECT_EQ(Exec("INSERT INTO d SELECT id, v FROM s"), "rows 2");
          EXPECT_EQ(Exec(std::string("ALTER TABLE d MODIFY (v ") + to.sql + ")"), "rows 0");
        } else if (path == "batch move") {
          EXPECT_EQ(Exec("CREATE TABLE d (id INTEGER NOT NULL, v " + std::string(to.sql) + ", PRIMARY KEY (id))"),
                    "rows 0");
          BatchMoveInto("s", "d");
        } else {
          // A program's own copy: the value as the engine reads it, given to the other field.
          EXPECT_EQ(Exec("CREATE TABLE d " + column), "rows 0");
          CopyValues("s", "d");
        }
        const std::vector<std::u16string> got = Texts("d");
        EXPECT_EQ(got, want) << Readable(got);
        EXPECT_EQ(ColumnType("d"), to.type);
        ASSERT_EQ(Exec("DROP TABLE d"), "rows 0");
      }
    }
    ASSERT_EQ(Exec("DROP TABLE s"), "rows 0");
  }
}

// Every path that would store a wide text into an 8-bit text column refuses a text with a
// character the code page lacks, as a literal into a VARCHAR is refused (20343), and leaves both
// tables as they were; before, MEMO and FORMATTEDMEMO literals and updates, INSERT .. SELECT and
// UPDATE from a nested SELECT, ALTER TABLE .. MODIFY and the field's own wide-text setter stored
// '?' with success.
TEST_F(SqlTextTypes, CharactersOutsideTheCodePageAreRefused) {
  // A character beyond the first 65,536 (two UTF-16 units) and Chinese after letters the code page has.
  const std::vector<std::u16string> texts = {u"\U0001F600", kCyrillic + u" \u4E2D\u6587"};
  const std::vector<std::string> wideColumns = {"wc", "wv", "wm"};
  const std::vector<std::string> narrowColumns = {"c", "v", "me", "fm", "cl"};
  const std::vector<std::string> narrowTypes = {"CHAR(20)", "VARCHAR(20)", "MEMO", "CLOB", "FORMATTEDMEMO"};
  // Every column of every row as wide text, and the column types: what a refusal must keep.
  auto snapshot = [&](const std::string& table) {
    std::vector<std::u16string> all = {AnsiToWide(Columns(table))};
    auto t = Table(table);
    t->Open();
    for (t->First(); !t->Eof(); t->Next())
      for (std::int32_t i = 0; i < t->FieldCount(); ++i)
        all.push_back(t->Fields(i).IsNull() ? u"<null>" : t->Fields(i).AsWideString());
    t->Close();
    return all;
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(Readable({text}));
    SetUpDatabaseAgain();
    ASSERT_EQ(Exec("CREATE TABLE w (id INTEGER, wc WIDECHAR(20), wv WIDEVARCHAR(20), wm WIDEMEMO)"), "rows 0");
    ASSERT_EQ(ExecWithText("INSERT INTO w (id, wc) VALUES (1, :p)", text), "rows 1");
    ASSERT_EQ(ExecWithText("UPDATE w SET wv = :p", text), "rows 1");
    ASSERT_EQ(ExecWithText("UPDATE w SET wm = :p", text), "rows 1");
    ASSERT_EQ(Exec("CREATE TABLE n (id INTEGER, c CHAR(20), v VARCHAR(20), me MEMO, fm FORMATTEDMEMO, cl CLOB)"),
              "rows 0");
    ASSERT_EQ(Exec("INSERT INTO n VALUES (1, 'a', 'b', 'c', 'd', 'e')"), "rows 1");
    const auto wideBefore = snapshot("w");
    const auto narrowBefore = snapshot("n");
    ASSERT_EQ(wideBefore, std::vector<std::u16string>({wideBefore[0], u"1", text, text, text}));

    // Each refusal: its code (ALTER TABLE gives its own, 30265, with the cause in its message),
    // and both tables as they were.
    auto refused = [&](const std::string& what, const std::function<std::string()>& run) {
      SCOPED_TRACE(what);
      std::string message;
      try {
        message = run();
      } catch (const std::exception& e) {
        message = e.what();
      }
      EXPECT_NE(message.find("Native error: 20343"), std::string::npos) << message;
      EXPECT_NE(message.find("has no place in the database's code page"), std::string::npos) << message;
      EXPECT_EQ(snapshot("w"), wideBefore);
      EXPECT_EQ(snapshot("n"), narrowBefore);
    };
    auto sqlMessage = [&](const std::string& sql, bool withText) {
      TNRDQuery q(nullptr);
      q.SetDatabaseName("Family");
      q.SetSQL(sql);
      if (withText) q.ParamByName("p").Value = WideValue(text);
      q.ExecSQL();
      return std::string("ran: rows ") + std::to_string(q.RowsAffected());
    };
    for (std::size_t k = 0; k < narrowColumns.size(); ++k) {
      const std::string& n = narrowColumns[k];
      refused("INSERT literal into " + n, [&] { return sqlMessage("INSERT INTO n (id, " + n + ") VALUES (2, :p)", true); });
      refused("UPDATE literal into " + n, [&] { return sqlMessage("UPDATE n SET " + n + " = :p", true); });
      for (const std::string& w : wideColumns) {
        refused("INSERT .. SELECT " + w + " into " + n,
                [&] { return sqlMessage("INSERT INTO n (id, " + n + ") SELECT id, " + w + " FROM w", false); });
        refused("UPDATE " + n + " = (SELECT " + w + ")",
                [&] { return sqlMessage("UPDATE n SET " + n + " = (SELECT " + w + " FROM w)", false); });
        refused("ALTER TABLE MODIFY " + w + " to " + narrowTypes[k],
                [&] { return sqlMessage("ALTER TABLE w MODIFY (" + w + " " + narrowTypes[k] + ")", false); });
      }
      // The field's setter, on a record being edited and on a new one: the field keeps its value.
      for (const bool insert : {false, true}) {
        refused(std::string("SetAsWideString on ") + n + (insert ? " of a new record" : ""), [&] {
          auto t = Table("n");
          t->Open();
          if (insert) t->Insert();
          else t->Edit();
          const std::u16string was = t->FieldByName(n).AsWideString();
          std::string message = "ran";
          try {
            t->FieldByName(n).SetAsWideString(text);
          } catch (const std::exception& e) {
            message = e.what();
          }
          EXPECT_EQ(t->FieldByName(n).AsWideString(), was);
          // The engine's own wide value given to the field.
          TNRDVariant wide;
          wide.SetAsWideString(text);
          std::string viaValue = "ran";
          try {
            t->FieldByName(n).SetValue(wide);
          } catch (const std::exception& e) {
            viaValue = e.what();
          }
          EXPECT_EQ(t->FieldByName(n).AsWideString(), was);
          t->Cancel();
          t->Close();
          return message.find("20343") != std::string::npos ? viaValue : message;
        });
      }
    }
  }
}

}  // namespace

// Moving records: import, export, copy (also into another file), batch move in every mode,
// restructure, and the SQL script of a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ComponentsFixture.h"
#include "FileSound.h"
#include "engine/components/NRDExportToSQL.h"
#include "engine/foundation/NRDExcept.h"
#include "tests/support/ForkedChildren.h"

using namespace nrd;

namespace {

int NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ENRDException& e) {
    return e.NativeError;
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

class TableTransfer : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    Database("Family", file_);
  }
  std::unique_ptr<TNRDTable> Make(const std::string& name, const std::vector<std::pair<int, std::string>>& rows) {
    auto t = Table("Family", name);
    t->AdvFieldDefs().Add("id", aftInteger, 0, true);
    t->AdvFieldDefs().Add("name", aftString, 20, false);
    t->AdvIndexDefs().Add("pk", "id", ixPrimary);
    t->CreateTable();
    t->Open();
    for (const auto& [id, text] : rows) t->AppendRecord({IntValue(id), TextValue(text)});
    t->Close();
    return t;
  }
  static std::string Rows(TNRDTable& t) {
    const bool was = t.Active();
    if (!was) t.Open();
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) {
      for (std::int32_t i = 0; i < t.FieldCount(); ++i)
        out += (i ? "|" : "") + (t.Fields(i).IsNull() ? std::string("-") : t.Fields(i).AsString());
      out += "\n";
    }
    if (!was) t.Close();
    return out;
  }
};

}  // namespace

TEST_F(TableTransfer, CopyWithinAndIntoAnotherFile) {
  auto src = Make("Src", {{1, "a"}, {2, "b"}, {3, "c"}});
  // Same database, same name in other letters: refused.
  EXPECT_EQ(NativeError([&] { src->CopyTable("SRC"); }), 30447);
  // The same file reached by another path is the same database.
  const std::string otherPath = (dir_ / "." / "family.at4").string();
  EXPECT_EQ(NativeError([&] { src->CopyTable("src", otherPath, ""); }), 30447);

  ASSERT_TRUE(src->CopyTable("Dst"));
  auto dst = Table("Family", "Dst");
  EXPECT_EQ(Rows(*dst), "1|a\n2|b\n3|c\n");
  EXPECT_EQ(NativeError([&] { src->CopyTable("Dst"); }), 30448) << "exists already";

  const std::string other = (dir_ / "other.at4").string();
  Database("Other", other);
  ASSERT_TRUE(src->CopyTable("Copied", other, ""));
  auto copied = Table("Other", "Copied");
  EXPECT_EQ(Rows(*copied), "1|a\n2|b\n3|c\n");
  copied->UpdateIndexDefs();
  EXPECT_NE(copied->IndexDefs().IndexOf("pk"), -1) << "indexes come along";

  // Stopped through the progress handler.
  std::string log;
  bool cont = true;
  src->OnCopyProgress = [](TComponent&, std::int32_t, bool& c) { c = false; };
  src->CopyTable("Stopped", log, cont, "", "", false, false, true, 0, 100);
  EXPECT_NE(log.find("Terminated by User.\r\n"), std::string::npos);
}

TEST_F(TableTransfer, ImportAndExport) {
  auto src = Make("Src", {{1, "a"}, {2, "b"}});
  auto imported = Table("Family", "Imported");
  std::string log;
  EXPECT_TRUE(imported->ImportTable(*src, log, nullptr)) << log;
  EXPECT_EQ(Rows(*imported), "1|a\n2|b\n");

  auto exported = Table("Family", "Exported");
  log.clear();
  EXPECT_TRUE(src->ExportTable(*exported, [&] { exported->CreateTable(); }, log)) << log;
  EXPECT_EQ(Rows(*exported), "1|a\n2|b\n");

  log.clear();
  EXPECT_FALSE(src->ExportTable(*exported, [&] { throw std::runtime_error("no room"); }, log));
  EXPECT_EQ(log, "Error exporting table. Cannot create table due to error: no room\r\n");
}

TEST_F(TableTransfer, BatchMoveModes) {
  struct Case {
    TNRDBatchMoveType type;
    std::string expected;
  };
  // Destination 1:a 2:b 4:d; source 2:B 3:C 4:D.
  const std::vector<Case> cases = {
      {bmtAppend, "1|a\n2|b\n3|C\n4|d\n"},
      {bmtAppendUpdate, "1|a\n2|B\n3|C\n4|D\n"},
      {bmtUpdate, "1|a\n2|B\n4|D\n"},
      {bmtDelete, "1|a\n"},
      {bmtCopy, "2|B\n3|C\n4|D\n"},
      {bmtSynchronize, "2|B\n3|C\n4|D\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string n = std::to_string(k++);
    auto dst = Make("Dst" + n, {{1, "a"}, {2, "b"}, {4, "d"}});
    auto src = Make("Src" + n, {{2, "B"}, {3, "C"}, {4, "D"}});
    dst->BatchMove(*src, c.type);
    dst->SetIndexName("pk");
    EXPECT_EQ(Rows(*dst), c.expected) << "mode " << static_cast<int>(c.type);
  }
}

TEST_F(TableTransfer, RestructureAddsDropsAndRetypes) {
  auto t = Make("T", {{1, "10"}, {2, "20"}});
  t->UpdateIndexDefs();
  TNRDAdvFieldDefs& defs = t->RestructureFieldDefs();
  defs.Add("extra", aftString, 10, false);
  // name becomes an integer column; id stays.
  defs.Find("name")->FDataType = aftInteger;
  defs.Find("name")->FSize = 0;
  t->RestructureIndexDefs().Add("byName", "name", 0);
  std::string log;
  ASSERT_TRUE(t->RestructureTable(log)) << log;
  EXPECT_EQ(t->TableName(), "T");
  t->Open();
  EXPECT_EQ(t->FieldByName("name").DataType(), ftInteger);
  EXPECT_EQ(Rows(*t), "1|10|-\n2|20|-\n");
  t->Close();
  t->UpdateIndexDefs();
  EXPECT_NE(t->IndexDefs().IndexOf("byName"), -1);

  // A dropped column.
  t->RestructureFieldDefs().DeleteFieldDef("extra");
  ASSERT_TRUE(t->RestructureTable(log)) << log;
  EXPECT_EQ(Rows(*t), "1|10\n2|20\n");
  std::vector<std::string> tables;
  dbs_[0]->GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<std::string>{"T"}) << "no old table left behind";

  // A copy error (a value that does not fit the new type) leaves the old table under its name.
  auto u = Make("U", {{1, "not a number"}});
  u->UpdateIndexDefs();
  u->RestructureFieldDefs().Find("name")->FDataType = aftInteger;
  u->RestructureFieldDefs().Find("name")->FSize = 0;
  EXPECT_ANY_THROW(u->RestructureTable(log));
  EXPECT_EQ(u->TableName(), "U");
  EXPECT_EQ(Rows(*u), "1|not a number\n");
  tables.clear();
  dbs_[0]->GetTablesList(tables);
  EXPECT_EQ(tables.size(), 2u);
}

TEST_F(TableTransfer, SQLScriptGoldenText) {
  auto t = Table("Family", "My Table");
  t->AdvFieldDefs().Add("id", aftInteger, 0, true);
  TNRDAdvFieldDef& name = t->AdvFieldDefs().Add("name", aftString, 20, false);
  name.FDefaultValue.SetAsAnsiString("it's");
  t->AdvFieldDefs().Add("Date", aftDate, 0, false);
  t->AdvFieldDefs().Add("ok", aftBoolean, 0, false);
  t->AdvFieldDefs().Add("raw", aftBlob, 0, false);
  t->AdvIndexDefs().Add("pk", "id", ixPrimary);
  t->AdvIndexDefs().Add("byName", "name;id", 0, false, "id", "name");
  t->CreateTable();
  t->Open();
  t->AppendRecord({IntValue(1), TextValue("O'Neil"), DateTimeValue(45351), BoolValue(true), TextValue("hi")});
  t->AppendRecord({IntValue(2), NullValue(), NullValue(), BoolValue(false), NullValue()});
  t->Close();
  t->ExportToSqlOptions().Data = true;
  EXPECT_EQ(t->ExportToSQL(),
            "DROP TABLE 'My Table';\r\n"
            "CREATE TABLE 'My Table' (\r\n"
            "  id INTEGER NOT NULL,\r\n"
            "  name VARCHAR(20) DEFAULT 'it''s',\r\n"
            "  'Date' DATE,\r\n"
            "  ok LOGICAL,\r\n"
            "  raw BLOB, \r\n"
            "  PRIMARY KEY pk (id), \r\n"
            "  INDEX byName (name NOCASE, id DESC)\r\n"
            ");\r\n"
            "INSERT INTO 'My Table' values (1, 'O''Neil', '2024-02-29', True, MIMETOBIN('aGk='));\r\n"
            "INSERT INTO 'My Table' values (2, NULL, NULL, False, NULL);\r\n"
            "\r\n");
}

// The script file is renamed over its target: a target that is an open database file, reached by
// any path, is refused and left whole; any other file is written.
TEST_F(TableTransfer, ScriptIsNeverWrittenOverAnOpenDatabase) {
  auto t = Make("T", {{1, "a"}, {2, "b"}});
  std::vector<std::pair<int, std::string>> many;
  for (int i = 3; i < 300; ++i) many.push_back({i, "row " + std::to_string(i)});
  Make("U", many);
  const std::string other = (dir_ / "other.at4").string();
  TNRDDatabase& otherDb = Database("Other", other);
  otherDb.Open();
  const std::string symlink = (dir_ / "symlink.at4").string();
  const std::string hardlink = (dir_ / "hardlink.at4").string();
  std::filesystem::create_symlink(file_, symlink);
  std::filesystem::create_hard_link(file_, hardlink);
  const std::string dotted = (dir_ / "." / "family.at4").string();
  const auto size = std::filesystem::file_size(file_);
  const auto otherSize = std::filesystem::file_size(other);
  for (const std::string& target : {file_, dotted, symlink, hardlink, other}) {
    EXPECT_EQ(NativeError([&] { t->ExportToSQL(target); }), 20331) << target;
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp")) << target;
  }
  // This table's database, closed while the script is made, is refused all the same.
  DefaultSession().FindDatabase("Family")->Close();
  EXPECT_EQ(NativeError([&] { t->ExportToSQL(symlink); }), 20331);
  EXPECT_EQ(std::filesystem::file_size(file_), size);
  EXPECT_EQ(std::filesystem::file_size(other), otherSize);
  EXPECT_TRUE(std::filesystem::is_symlink(symlink));
  auto u = Table("Family", "U");
  u->Open();
  EXPECT_EQ(u->RecordCount(), 297);
  u->Close();

  const std::string script = (dir_ / "t.sql").string();
  t->ExportToSQL(script);
  EXPECT_GT(std::filesystem::file_size(script), 0u);
}

namespace {

// The rows of `t` in the order of its index `indexName`.
std::string RowsBy(TNRDTable& t, const std::string& indexName) {
  t.Open();
  t.SetIndexName(indexName);
  std::string out;
  for (t.First(); !t.Eof(); t.Next()) {
    for (std::int32_t i = 0; i < t.FieldCount(); ++i)
      out += (i ? "|" : "") + (t.Fields(i).IsNull() ? std::string("-") : t.Fields(i).AsString());
    out += "\n";
  }
  t.Close();
  t.SetIndexName("");
  return out;
}

}  // namespace

// A table copied into a new file gets its indexes built in one pass once every record is in. Each
// index then reads as the one a copy that inserts record by record builds (the repair's way, which
// logs and goes on), over keys in scrambled order, repeated keys, NULLs and texts equal but for
// case; the rows are the source's, and both files are sound.
TEST_F(TableTransfer, CopyIntoANewFileBuildsIndexesAsInsertsWould) {
  auto src = Table("Family", "Src");
  src->AdvFieldDefs().Add("id", aftInteger, 0, true);
  src->AdvFieldDefs().Add("name", aftString, 30, false);
  src->AdvFieldDefs().Add("born", aftInteger, 0, false);
  src->AdvFieldDefs().Add("place", aftString, 8, false);
  src->AdvIndexDefs().Add("pk", "id", ixPrimary);
  src->AdvIndexDefs().Add("byBorn", "born", 0);
  src->AdvIndexDefs().Add("byPlace", "place", ixCaseInsensitive);
  src->AdvIndexDefs().Add("byBornDown", "born", ixDescending);
  src->AdvIndexDefs().Add("byName", "name", ixUnique);
  src->CreateTable();
  src->Open();
  const char* places[] = {"Kiev", "KIEV", "Riga", "riga", "Minsk"};
  src->Cursor()->BeginBatchUpdate();  // one commit
  for (int i = 0; i < 1200; ++i) {
    const int id = i * 787 % 1201 + 1;  // every number of 1..1201 but one, scrambled
    src->AppendRecord({IntValue(id), TextValue("person " + std::to_string(id)),
                       i % 11 == 0 ? NullValue() : IntValue(1800 + i * 37 % 97), TextValue(places[i % 5])});
  }
  src->Cursor()->EndBatchUpdate();
  src->Close();

  const std::string bulk = (dir_ / "bulk.at4").string();
  const std::string each = (dir_ / "each.at4").string();
  Database("Bulk", bulk);
  Database("Each", each);
  ASSERT_TRUE(src->CopyTable("T", bulk, ""));
  std::string log;
  bool cont = true;
  ASSERT_TRUE(src->CopyTable("T", log, cont, each, "", true, false, true, 0, 100)) << log;
  EXPECT_EQ(log, "");
  auto a = Table("Bulk", "T");
  auto b = Table("Each", "T");
  for (const char* index : {"pk", "byBorn", "byPlace", "byBornDown", "byName"}) {
    SCOPED_TRACE(index);
    const std::string rows = RowsBy(*src, index);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1200);
    EXPECT_EQ(RowsBy(*a, index), rows);
    EXPECT_EQ(RowsBy(*b, index), rows);
  }
  EXPECT_EQ(Rows(*a), Rows(*src));
  a.reset();
  b.reset();
  dbs_.clear();
  EXPECT_TRUE(FileSound(bulk, ""));
  EXPECT_TRUE(FileSound(each, ""));
}

// A source whose primary key repeats behind its index (a record's key changed in the file): the
// copy into a new file refuses the second record of that key as its own insert would, with the same
// error and log line, and leaves the copy empty; the copy that logs and goes on (a repair) skips
// that record with the same message.
TEST_F(TableTransfer, CopyIntoANewFileRefusesARepeatedPrimaryKeyAsItsInsertWould) {
  {
    auto src = Make("Src", {});
    src->Open();
    src->Cursor()->BeginBatchUpdate();
    for (int id = 1; id <= 300; ++id) {
      char name[16];
      std::snprintf(name, sizeof name, "row%03d", id);
      src->AppendRecord({IntValue(id), TextValue(name)});
    }
    src->Cursor()->EndBatchUpdate();
    src->Close();
  }
  dbs_.clear();
  // The record "row151" gets the key 150 in the file; its index entry still says 151.
  {
    std::vector<char> bytes;
    {
      std::ifstream in(file_, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string name = "row151";
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    ASSERT_EQ(std::search(at + 1, bytes.end(), name.begin(), name.end()), bytes.end());
    const char key[4] = {static_cast<char>(151), 0, 0, 0};
    auto k = std::find_end(bytes.begin(), at, std::begin(key), std::end(key));
    ASSERT_NE(k, at);
    ASSERT_LT(at - k, 16);
    *k = static_cast<char>(150);
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Database("Family", file_, false);
  auto src = Table("Family", "Src");

  const std::string copy = (dir_ / "copy.at4").string();
  Database("Copy", copy);
  std::string log;
  bool cont = true;
  std::string thrown;
  try {
    src->CopyTable("T", log, cont, copy, "", false, false, true, 0, 100);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  ASSERT_NE(thrown, "");
  EXPECT_NE(thrown.find("Primary Key constraint '"), std::string::npos) << thrown;
  EXPECT_EQ(log, "Error copying table \"Src\". Record #151 was not imported due to error: " + thrown + "\r\n");
  EXPECT_EQ(Rows(*Table("Copy", "T")), "");

  // The copy that logs and goes on meets the same error at the same record.
  const std::string repaired = (dir_ / "repaired.at4").string();
  Database("Repaired", repaired);
  std::string repairLog;
  EXPECT_TRUE(src->CopyTable("T", repairLog, cont, repaired, "", true, false, true, 0, 100));
  EXPECT_EQ(repairLog, log);
  const std::string rows = Rows(*Table("Repaired", "T"));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 299);
  EXPECT_EQ(rows.find("row151"), std::string::npos);
}

// A copy into a file of its own goes to that file in parts while it runs (here past a budget of
// 64 KB of changed pages) and is committed once: every row arrives, with its index, and the file
// is sound. Killed at any point before the commit, the copy leaves that file as it was before the
// copy began (the new table there, empty), and sound.
TEST_F(TableTransfer, CopyIntoANewFileGoesThereInPartsAndAKillLeavesItAsBefore) {
  struct Budget {
    Budget() { SetDefaultSpillBudget(64 << 10); }
    ~Budget() { SetDefaultSpillBudget(0); }
  } budget;
  auto src = Table("Family", "Src");
  src->AdvFieldDefs().Add("id", aftInteger, 0, true);
  src->AdvFieldDefs().Add("note", aftString, 60, false);
  src->AdvIndexDefs().Add("pk", "id", ixPrimary);
  src->AdvIndexDefs().Add("byNote", "note", 0);
  src->CreateTable();
  src->Open();
  src->Cursor()->BeginBatchUpdate();
  for (int i = 0; i < 4000; ++i)
    src->AppendRecord({IntValue(i * 7 % 4001), TextValue("note " + std::to_string(i % 97) + std::string(40, 'x'))});
  src->Cursor()->EndBatchUpdate();
  src->Close();
  const std::string expected = Rows(*src);
  const std::string expectedByNote = RowsBy(*src, "byNote");

  const std::string copy = (dir_ / "copy.at4").string();
  Database("Copy", copy);
  const auto copyStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(src->CopyTable("T", copy, ""));
  const auto copyTime = std::chrono::steady_clock::now() - copyStart;
  {
    auto t = Table("Copy", "T");
    EXPECT_EQ(Rows(*t), expected);
    EXPECT_EQ(RowsBy(*t, "byNote"), expectedByNote);
  }
  dbs_.clear();
  EXPECT_TRUE(FileSound(copy, ""));
  EXPECT_GT(std::filesystem::file_size(copy), std::uintmax_t{256} << 10) << "the copy was too small to need parts";

  // Each kill comes at a random moment of the child's first copy: the child says when it begins,
  // and the delay is drawn from the time the same copy took here. Where a kill lands decides
  // nothing the test checks (every moment must leave the file as before); drawn so, the kills
  // fall inside the copy's writing rather than before it or among later rounds of the loop.
  const long copyMs = std::max<long>(
      20, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(copyTime).count()));
  std::mt19937 random(4242);
  int inTheWrite = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::string target = (dir_ / ("killed" + std::to_string(round) + ".at4")).string();
    Database("Target" + std::to_string(round), target);
    dbs_.clear();
    const std::uintmax_t sizeBefore = std::filesystem::file_size(target);
    int begins[2];
    ASSERT_EQ(::pipe(begins), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(begins[0]);
      int code = 0;
      try {
        const auto child = ChildProcessDatabase("Child", file_);
        TNRDTable from(nullptr);
        from.SetDatabaseName("Child");
        from.SetTableName("Src");
        const char c = 'b';
        if (::write(begins[1], &c, 1) != 1) ::_exit(3);
        for (int k = 0; k < 200; ++k) {
          from.CopyTable("T", target, "");
          TNRDDatabase again(nullptr);
          again.SetDatabaseName("Again");
          again.SetDatabaseFileName(target);
          again.SetSilentMode(true);
          TNRDTable t(nullptr);
          t.SetDatabaseName("Again");
          t.SetTableName("T");
          t.DeleteTable();
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    ::close(begins[1]);
    char began = 0;
    const bool childBegan = forkedchildren::Read(begins[0], &began, 1) == 1;
    ::close(begins[0]);
    std::uniform_int_distribution<long> delay(0, copyMs);
    if (childBegan) ::usleep(static_cast<useconds_t>(delay(random) * 1000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(childBegan) << "the child could not open the source";
    EXPECT_TRUE(WIFSIGNALED(status)) << "the copies ended before the kill";
    if (std::filesystem::file_size(target) > sizeBefore) ++inTheWrite;
    // The first opener rolls back what the killed copy left unfinished.
    Database("Check", target, false).Open();
    auto t = Table("Check", "T");
    if (t->Exists()) {
      const std::string rows = Rows(*t);
      EXPECT_TRUE(rows.empty() || rows == expected) << "a part of the copy stayed";
    }
    t.reset();
    dbs_.clear();
    EXPECT_TRUE(FileSound(target, ""));
  }
  std::printf("%d of 6 kills came after the copy had written to the file\n", inTheWrite);
}

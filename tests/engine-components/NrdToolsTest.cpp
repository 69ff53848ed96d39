// The engine tools run as separate processes on real files. They take a password argument alike
// (UTF-8 on the command line, the engine's Windows-1251 inside): a Cyrillic password set by
// nrd-check opens the file with nrd-sql and the other way round (nrd-check once passed the
// argument's bytes unconverted, so neither tool opened what the other had protected). nrd-check
// says that its verdict on a file without a password covers no BLOB contents.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "ComponentsFixture.h"
#include "ToolRun.h"
#include "engine/components/NRDQuery.h"

namespace {

// No tool here reads a script: an empty input, so that none waits on the test's own.
ToolRun RunWithoutInput(const std::string& tool, const std::string& args) { return RunTool(tool, args + " </dev/null"); }

struct Step {
  const char* tool;
  std::string args;
  int code;
  const char* says;
};

using NrdTools = ComponentsTest;

TEST_F(NrdTools, CyrillicPasswordSetByOneToolOpensWithTheOther) {
  const std::string f = "'" + file_ + "'";
  const std::string first = "'пароль'", second = "'Ёжик в тумане'";
  const Step steps[] = {
      // nrd-sql makes the file with a password; nrd-check opens it with the same one.
      {NRD_SQL_PATH, f + " --create --password " + first + " 'CREATE TABLE t (a INTEGER)' 'INSERT INTO t VALUES (7)'",
       0, "rows 1"},
      {NRD_CHECK_PATH, f + " --password " + first, 0, "ok"},
      // nrd-check sets another; nrd-sql opens with it and not with the old one.
      {NRD_CHECK_PATH, f + " --password " + first + " --set-password " + second, 0, "password set"},
      {NRD_SQL_PATH, f + " --password " + second + " 'SELECT a FROM t'", 0, "7"},
      {NRD_SQL_PATH, f + " --password " + first + " 'SELECT a FROM t'", 1, "incorrect password"},
      {NRD_CHECK_PATH, f + " --password " + second, 0, "ok"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    const ToolRun r = RunWithoutInput(s.tool, s.args);
    EXPECT_EQ(r.code, s.code) << r.out;
    EXPECT_NE(r.out.find(s.says), std::string::npos) << r.out;
  }
}

// A password with a character the engine's code page lacks would be kept as '?' each, so that
// '密码' and '中文' (and '??') all opened the same file: both tools refuse it, for opening, creating
// and setting alike, and change nothing. A byte that is no UTF-8 is refused too.
TEST_F(NrdTools, APasswordOutsideTheCodePageIsRefusedByBothTools) {
  const std::string f = "'" + file_ + "'";
  const std::string refused = "the database's code page";
  for (const char* password : {"'密码'", "'pa\xC3\x9F'", "\"$(printf '\\377')\""}) {
    SCOPED_TRACE(password);
    const ToolRun create = RunWithoutInput(NRD_SQL_PATH, f + " --create --password " + std::string(password) + " 'CREATE TABLE t (a INTEGER)'");
    EXPECT_EQ(create.code, 1) << create.out;
    EXPECT_NE(create.out.find(refused), std::string::npos) << create.out;
    EXPECT_FALSE(std::filesystem::exists(file_));
  }
  ASSERT_EQ(RunWithoutInput(NRD_SQL_PATH, f + " --create --password 'пароль' 'CREATE TABLE t (a INTEGER)'").code, 0);
  const auto size = std::filesystem::file_size(file_);
  const Step steps[] = {
      {NRD_CHECK_PATH, f + " --password '密码'", 2, "the database's code page"},
      {NRD_CHECK_PATH, f + " --password 'пароль' --set-password '中文'", 2, "the database's code page"},
      {NRD_SQL_PATH, f + " --password '密码' 'SELECT a FROM t'", 1, "the database's code page"},
      {NRD_CHECK_PATH, f + " --password 'пароль'", 0, "ok"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    const ToolRun r = RunWithoutInput(s.tool, s.args);
    EXPECT_EQ(r.code, s.code) << r.out;
    EXPECT_NE(r.out.find(s.says), std::string::npos) << r.out;
  }
  EXPECT_EQ(std::filesystem::file_size(file_), size);
}

// Pages of a file without a password carry no checksum: the check reads every BLOB value back
// but cannot tell a changed byte, nor one in a value that no index holds, and says so; with a
// password every page read is checked.
TEST_F(NrdTools, CheckSaysItsVerdictCoversNoBlobContentsWithoutAPassword) {
  // The two files are made in this process, as nrd-sql --create would make them: the case is
  // about what nrd-check says.
  for (const auto& [name, password] : {std::pair<std::string, std::string>{"plain", ""}, {"locked", "pw"}}) {
    nrd::TNRDDatabase& db = Database(name, (dir_ / (name + ".at4")).string(), true, password);
    for (const char* sql : {"CREATE TABLE t (a INTEGER, b BLOB)", "INSERT INTO t (a) VALUES (1)"}) {
      nrd::TNRDQuery q(nullptr);
      q.SetDatabaseName(name);
      q.SetSQL(sql);
      q.ExecSQL();
    }
    db.Close();
  }
  const std::string plain = "'" + (dir_ / "plain.at4").string() + "'";
  const std::string locked = "'" + (dir_ / "locked.at4").string() + "'";
  const std::string note = "BLOB contents and values outside every index are not checked";
  const ToolRun p = RunWithoutInput(NRD_CHECK_PATH, plain);
  EXPECT_EQ(p.code, 0) << p.out;
  EXPECT_NE(p.out.find(note), std::string::npos) << p.out;
  EXPECT_EQ(p.out.substr(p.out.size() - 3), "ok\n") << p.out;  // the verdict stays the last line
  const ToolRun l = RunWithoutInput(NRD_CHECK_PATH, locked + " --password pw");
  EXPECT_EQ(l.code, 0) << l.out;
  EXPECT_EQ(l.out.find(note), std::string::npos) << l.out;
}

}  // namespace

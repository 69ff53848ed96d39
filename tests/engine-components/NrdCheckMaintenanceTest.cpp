// nrd-check's headless maintenance run as a separate process on a real file: what it says, the
// exit code of the check afterwards, and the file it leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ComponentsFixture.h"

using namespace nrd;

namespace {

struct ToolRun {
  int code;
  std::string out;
};

ToolRun NrdCheck(const std::string& args) {
  const std::string cmd = std::string(NRD_CHECK_PATH) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

using NrdCheckTool = ComponentsTest;

}  // namespace

TEST_F(NrdCheckTool, MaintenanceThenTheCheck) {
  TNRDDatabase& db = Database("Family", file_);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.FieldDefs().Add("id", ftInteger);
    t.FieldDefs().Add("s", ftString, 20);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 20; ++i) t.AppendRecord({IntValue(i), TextValue("x")});
  }
  db.Close();
  const std::string f = "'" + file_ + "'";

  struct Case {
    std::string args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {f + " --compact", 0, "compacted: "},
      {f + " --repair", 0, "repaired: nothing skipped"},
      {f + " --set-password pw", 0, "password set"},
      {f, 2, "incorrect password"},
      {f + " --password wrong --compact", 2, "incorrect password"},
      {f + " --password pw", 0, "ok"},
      {f + " --password pw --set-password ''", 0, "password removed"},
      {f, 0, "ok"},
      {"'" + (dir_ / "missing.at4").string() + "' --compact", 2, "does not exist"},
  };
  for (const Case& c : cases) {
    const ToolRun r = NrdCheck(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
}


// A process commits beside the tool all the while: whatever moment the tool meets the file at, it
// ends with its own exit code (never an uncaught exception), and no row the writer was told it
// stored is missing afterwards.
TEST_F(NrdCheckTool, BesideACommittingProcessEndsWithItsOwnCode) {
  TNRDDatabase& db = Database("Family", file_);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.FieldDefs().Add("id", ftInteger);
    t.FieldDefs().Add("s", ftString, 20);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 50; ++i) t.AppendRecord({IntValue(i), TextValue("x")});
  }
  db.Close();
  const std::string acks = (dir_ / "acks").string();
  const std::string writer = "for i in $(seq 1000 1100); do '" + std::string(NRD_SQL_PATH) + "' '" + file_ +
                             "' \"INSERT INTO T VALUES ($i, 'w')\" >/dev/null 2>&1 && echo $i >> '" + acks + "'; done";
  FILE* w = ::popen(writer.c_str(), "r");
  ASSERT_NE(w, nullptr);
  std::vector<std::string> runs;
  for (int k = 0; k < 20; ++k) {
    const ToolRun r = NrdCheck("'" + file_ + "'" + (k % 5 == 4 ? " --repair" : ""));
    runs.push_back(r.out);
    EXPECT_TRUE(r.code >= 0 && r.code <= 2) << "exit " << r.code << "\n" << r.out;
    if (r.code == 2) {
      EXPECT_FALSE(r.out.empty());
    }
  }
  ::pclose(w);
  std::ifstream in(acks);
  int acknowledged = 0;
  for (std::string line; std::getline(in, line);) ++acknowledged;
  EXPECT_GT(acknowledged, 0);
  TNRDTable t(nullptr);
  t.SetDatabaseName("Family");
  t.SetTableName("T");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 50 + acknowledged);
}

// A password change that runs out of room (here: the file size limit of the process) fails, says
// so, and leaves neither the new file nor the files kept beside it; the database is as it was.
TEST_F(NrdCheckTool, FailedPasswordChangeLeavesNothingBehind) {
  TNRDDatabase& db = Database("Family", file_);
  {
    TNRDTable t(nullptr);
    t.SetDatabaseName("Family");
    t.SetTableName("T");
    t.FieldDefs().Add("id", ftInteger);
    t.FieldDefs().Add("s", ftString, 200);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 1200; ++i) t.AppendRecord({IntValue(i), TextValue(std::string(150, 'p'))});
  }
  db.Close();
  const auto size = std::filesystem::file_size(file_);
  // Blocks of at least 512 bytes: the limit lies between a quarter and a half of the file.
  const std::string limited = "trap '' XFSZ; ulimit -f " + std::to_string(size / 2 / 1024) + "; exec '" +
                              std::string(NRD_CHECK_PATH) + "' '" + file_ + "' --set-password pw 2>&1";
  FILE* p = ::popen(limited.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 2) << out;
  EXPECT_NE(out.find("Native error"), std::string::npos) << out;
  for (const char* leftover : {".tmp", ".tmp-journal", ".tmp-reserves"})
    EXPECT_FALSE(std::filesystem::exists(file_ + leftover)) << leftover << "\n" << out;
  EXPECT_EQ(std::filesystem::file_size(file_), size);
  const ToolRun check = NrdCheck("'" + file_ + "'");
  EXPECT_EQ(check.code, 0) << check.out;
}

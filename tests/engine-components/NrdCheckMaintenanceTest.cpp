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
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The writer: one commit per record, each acknowledged on a line of its own.
    int code = 0;
    try {
      EngineShutdown();
      EngineStartup();
      TNRDDatabase child(nullptr);
      child.SetDatabaseName("Writer");
      child.SetDatabaseFileName(file_);
      child.SetSilentMode(true);
      TNRDTable t(nullptr);
      t.SetDatabaseName("Writer");
      t.SetTableName("T");
      t.Open();
      std::ofstream out(acks);
      for (int i = 1000; i < 1400; ++i) {
        t.AppendRecord({IntValue(i), TextValue("w")});
        out << i << std::endl;
      }
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  for (int k = 0; k < 40 && ::waitpid(pid, &status, WNOHANG) == 0; ++k) {
    const ToolRun r = NrdCheck("'" + file_ + "'");
    EXPECT_TRUE(r.code >= 0 && r.code <= 2) << "exit " << r.code << "\n" << r.out;
    if (r.code == 2) {
      EXPECT_FALSE(r.out.empty());
    }
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(acks);
  int acknowledged = 0;
  for (std::string line; std::getline(in, line);) ++acknowledged;
  EXPECT_EQ(acknowledged, 400);
  TNRDTable t(nullptr);
  t.SetDatabaseName("Family");
  t.SetTableName("T");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 50 + acknowledged);
}

// Who frees what when the engine stops or a session goes while data sets are still open: open
// data sets are closed first, and the engine frees only the sessions it made itself. Run under
// the sanitizers, a use after free fails these tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/components/NRDAdvDefs.h"
#include "engine/components/NRDDataSet.h"
#include "engine/components/NRDLocalCursor.h"
#include "engine/components/NRDSession.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/NRDEngine.h"

using namespace nrd;

namespace {

// A data set whose handle is a local cursor on table "Things" of the given session, built anew by
// CreateHandle on each open, with the in-memory flag handed to the cursor as it was given.
class Table : public TNRDDataSet {
 public:
  Table(TNRDLocalSession& session, bool inMemory) : session_(session), inMemory_(inMemory) {}
  // Closing here also covers a data set the engine or its session has already closed, as in
  // ShutdownClosesOpenDataSetsFirst, where Close runs once more after shutdown and again at
  // destruction.
  ~Table() override { Close(); }

 protected:
  std::unique_ptr<TNRDCursor> CreateHandle() override {
    auto c = std::make_unique<TNRDLocalCursor>();
    c->SetSession(&session_);
    c->SetTableName("Things");
    c->SetInMemory(inMemory_);
    TNRDFieldDefs f;
    TNRDIndexDefs i;
    TNRDConstraintDefs k;
    c->OpenTableByFieldDefs(f, i, k);
    return c;
  }

 private:
  TNRDLocalSession& session_;
  bool inMemory_;
};

// Creates "Things" with a required integer ID and a BLOB Body through a throwaway cursor; the
// table outlives the cursor in the session's database.
void CreateThings(TNRDLocalSession& s) {
  TNRDAdvFieldDefs adv;
  adv.Add("ID", aftInteger, 0, true);
  adv.Add("Body", aftBlob, 0, false);
  TNRDIndexDefs indexes;
  TNRDFieldDefs fields;
  TNRDConstraintDefs constraints;
  AdvFieldDefsToEngineDefs(adv, indexes, false, fields, constraints);
  TNRDLocalCursor c;
  c.SetSession(&s);
  c.SetTableName("Things");
  c.CreateTable(fields, indexes, constraints);
}

// The parameter picks the database: true is a file in a temporary directory, false is the database
// "MEMORY".
class Lifetimes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // The process id in the directory name keeps test processes run side by side off each
      // other's files.
      dir_ = std::filesystem::temp_directory_path() / ("trevolan-lifetimes-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir_);
      file_ = (dir_ / "things.at4").string();
    }
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // On disk a separate session creates the file only when it is missing, so a second Connect in
  // the same test reuses the file the first one made.
  void Connect(TNRDLocalSession& s) {
    if (GetParam()) {
      TNRDLocalSession creator;
      creator.SetDatabaseFileName(file_);
      if (!std::filesystem::exists(file_)) creator.CreateDatabase();
      s.SetDatabaseName("Things");
      s.SetDatabaseFileName(file_);
    } else {
      s.SetDatabaseName("MEMORY");
    }
    s.SetConnected(true);
  }
  std::filesystem::path dir_;
  std::string file_;
};

INSTANTIATE_TEST_SUITE_P(Tables, Lifetimes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

TEST_P(Lifetimes, ShutdownClosesOpenDataSetsFirst) {
  EngineStartup();
  TNRDLocalSession s;
  Connect(s);
  CreateThings(s);
  // In-memory tables for the Memory case, disk tables for the Disk case.
  Table ds(s, !GetParam());
  ds.Open();
  ds.AppendRecord({IntValue(1), TextValue("kept")});
  // The edit with a changed BLOB is left pending, so shutdown has to close a data set in edit
  // state.
  ds.Edit();
  ds.FieldByName("Body").SetAsBytes("pending");
  EngineShutdown();
  EXPECT_FALSE(ds.Active());
  EXPECT_THROW(ds.Open(), Exception);
  ds.Close();
}

TEST_P(Lifetimes, DisconnectingASessionClosesItsDataSets) {
  EngineStartup();
  {
    TNRDLocalSession s, other;
    Connect(s);
    Connect(other);
    CreateThings(s);
    // Both sessions name the same database, so theirs sees the record appended through mine once
    // it refreshes.
    Table mine(s, !GetParam()), theirs(other, !GetParam());
    mine.Open();
    theirs.Open();
    mine.AppendRecord({IntValue(1), TextValue("one")});
    s.SetConnected(false);
    EXPECT_FALSE(mine.Active());
    // The other session's data set is not its business.
    ASSERT_TRUE(theirs.Active());
    theirs.Refresh();
    EXPECT_EQ(theirs.RecordCount(), 1);
    other.SetConnected(false);
    EXPECT_FALSE(theirs.Active());
  }
  EngineShutdown();
}

TEST(EngineLifetime, ShutdownFreesOnlyTheSessionsTheEngineMade) {
  EngineStartup();
  // Neither caller-made session is freed by shutdown; only the one opened through SessionList
  // belongs to the engine.
  TNRDSession onStack(nullptr);
  onStack.SetSessionName("OnStack");
  auto* onHeap = new TNRDSession(nullptr);
  onHeap->SetSessionName("OnHeap");
  onHeap->Open();
  SessionList().OpenSession("MadeByTheEngine");
  EngineShutdown();
  // Both still belong to the caller, who frees them after the engine is gone.
  EXPECT_EQ(onStack.SessionName(), "OnStack");
  EXPECT_FALSE(onHeap->Active());
  delete onHeap;
}

}  // namespace

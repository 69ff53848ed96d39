// A table component kept open by a reader while another program (a forked child with an engine of
// its own, which has the file for writing) restructures the table with ALTER TABLE: the restructure
// makes a new table under the name and deletes the old one, whose pages the kept component still
// describes. The reader's next read must say that the table was changed by another program (20362),
// whatever the ALTER and whatever the read, never take the old pages for a damaged file.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/NRDValues.h"
#include "tests/engine-sql/SqlStatementsFixture.h"
#include "tests/support/ForkedChildren.h"

namespace {

using namespace nrd;

class SqlKeptTableAfterAlter : public SqlStatements {
 protected:
  void TearDown() override {
    StopWriter();
    SqlStatements::TearDown();
  }

  // The writer opens the file first (so that the reader beside it reads what it commits), says 'd',
  // and on 'a' runs `alter` and says 'd' (or 'f').
  void StartWriter(bool multiUser, const std::string& alter) {
    forkedchildren::Start(writer_, [this, multiUser, alter] {
      try {
        EngineShutdown();
        EngineStartup();
        TNRDDatabase db(nullptr);
        db.SetDatabaseName("Writer");
        db.SetDatabaseFileName(file_);
        db.SetMultiUser(multiUser);
        db.SetSilentMode(true);
        db.Open();
        forkedchildren::Say('d');
        if (forkedchildren::Hear() != 'a') _exit(3);
        TNRDQuery q(nullptr);
        q.SetDatabaseName("Writer");
        q.SetParamCheck(false);
        q.SetSQL(alter);
        q.ExecSQL();
        forkedchildren::Say('d');
        if (forkedchildren::Hear() == 0) _exit(0);
        db.Close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the writer failed: %s\n", e.what());
        forkedchildren::Say('f');
        _exit(1);
      }
    });
    ASSERT_EQ(Answer(), 'd') << "the writer did not open the file";
  }
  char Answer() { return forkedchildren::Next(writer_); }
  void StopWriter() {
    if (writer_.pid <= 0) return;
    const char quit = 'q';
    if (write(writer_.toChild, &quit, 1) != 1) {
    }
    forkedchildren::End(writer_, false);
  }

  forkedchildren::Child writer_;
};

TEST_F(SqlKeptTableAfterAlter, AReadOfTheKeptTableSaysAnotherProgramChangedIt) {
  struct Read {
    const char* name;
    std::function<void(TNRDTable&)> read;
  };
  const std::vector<Read> reads = {
      {"First and the fields", [](TNRDTable& t) {
         t.First();
         for (std::int32_t i = 0; i < t.FieldCount(); ++i) (void)t.Fields(i).AsString();
       }},
      {"Next", [](TNRDTable& t) { t.Next(); }},
      {"record count", [](TNRDTable& t) { (void)t.RecordCount(); }},
      {"Locate", [](TNRDTable& t) { (void)t.Locate("a", {IntValue(2)}, 0); }},
      {"record number", [](TNRDTable& t) { t.SetRecNo(2); }},
  };
  // The three kinds of ALTER, and beside them the other ways another program takes the table from
  // under its name.
  struct Change {
    std::string sql;
    bool stillThere;  // a table of the name opens again afterwards
  };
  const std::vector<Change> alters = {
      {"ALTER TABLE t ADD (c INTEGER)", true},
      {"ALTER TABLE t DROP (b)", true},
      {"ALTER TABLE t MODIFY (b VARCHAR(40))", true},
      {"DROP TABLE t", false},
      {"RENAME TABLE t TO t2", false},
  };
  for (const bool writerMultiUser : {false, true}) {
    for (const Change& change : alters) {
      const std::string& alter = change.sql;
      for (const Read& r : reads) {
        SCOPED_TRACE(std::string(writerMultiUser ? "multi-user" : "single-user") + " writer, " + alter + ", " + r.name);
        SetUpDatabaseAgain();
        ASSERT_EQ(Exec("CREATE TABLE t (a INTEGER, b VARCHAR(20))"), "rows 0");
        for (int i = 1; i <= 3; ++i)
          ASSERT_EQ(Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')"), "rows 1");
        db_->Close();
        StartWriter(writerMultiUser, alter);
        if (HasFatalFailure()) return;
        {
          TNRDDatabase reader(nullptr);
          reader.SetDatabaseName("Reader");
          reader.SetDatabaseFileName(file_);
          reader.SetSilentMode(true);
          reader.Open();
          TNRDTable kept(nullptr);
          kept.SetDatabaseName("Reader");
          kept.SetTableName("t");
          kept.Open();
          kept.First();
          EXPECT_EQ(kept.FieldByName("b").AsString(), "v1");
          const char go = 'a';
          ASSERT_EQ(write(writer_.toChild, &go, 1), 1);
          ASSERT_EQ(Answer(), 'd') << "the writer's ALTER";
          std::string outcome = "read";
          try {
            r.read(kept);
          } catch (const std::exception& e) {
            outcome = CodeOf(e);
          }
          EXPECT_EQ(outcome, "E20362");
          try {
            kept.Close();
          } catch (const std::exception& e) {
            ADD_FAILURE() << "closing the kept table: " << e.what();
          }
          // Opened again, the table is the new one.
          if (change.stillThere) {
            kept.Open();
            EXPECT_EQ(kept.RecordCount(), 3);
            kept.Close();
          }
          reader.Close();
        }
        StopWriter();
      }
    }
  }
}

}  // namespace

// A program that installs nothing itself: the engine's start-up (EngineStartup) lets the SQL layer
// install into the hooks below it, so Locate, filters, queries and expression defaults work, and
// a hook taken away raises at once instead of skipping work in silence.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/NRDQuery.h"
#include "engine/foundation/NRDExcept.h"
#include "tests/engine-components/ComponentsFixture.h"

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

class NothingInstalled : public ComponentsTest {
 protected:
  // People(id, name, added DATE default CURRENT_DATE, rank default 5) with three rows that give
  // only id and name.
  std::unique_ptr<TNRDTable> People() {
    Database("Family", file_);
    auto t = Table("Family", "People");
    t->AdvFieldDefs().Add("id", aftInteger, 0, true);
    t->AdvFieldDefs().Add("name", aftString, 20, false);
    t->AdvFieldDefs().Add("added", aftDate, 0, false).FDefaultValue.SetAsAnsiString("CURRENT_DATE");
    t->AdvFieldDefs().Add("rank", aftInteger, 0, false).FDefaultValue.SetAsInteger(5);
    t->AdvIndexDefs().Add("pk", "id", ixPrimary);
    t->CreateTable();
    t->Open();
    t->AppendRecord({IntValue(1), TextValue("Smith")});
    t->AppendRecord({IntValue(2), TextValue("Jones")});
    t->AppendRecord({IntValue(3), TextValue("Smythe")});
    return t;
  }
};

}  // namespace

TEST_F(NothingInstalled, LocateFiltersQueriesAndDefaultsWork) {
  auto t = People();
  for (t->First(); !t->Eof(); t->Next()) {
    EXPECT_FALSE(t->FieldByName("added").IsNull()) << "the CURRENT_DATE default, row " << t->FieldByName("id").AsString();
    EXPECT_EQ(t->FieldByName("rank").AsInteger(), 5);
  }
  ASSERT_TRUE(t->Locate("name", {TextValue("Jones")}, 0));
  EXPECT_EQ(t->FieldByName("id").AsInteger(), 2);
  t->SetFilter("name LIKE 'Sm%'");
  t->SetFiltered(true);
  std::string ids;
  for (t->First(); !t->Eof(); t->Next()) ids += t->FieldByName("id").AsString() + ";";
  EXPECT_EQ(ids, "1;3;");
  t->Close();

  TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  q.SetSQL("SELECT id FROM People WHERE rank = 5 AND added IS NOT NULL ORDER BY id DESC");
  q.Open();
  ids.clear();
  for (q.First(); !q.Eof(); q.Next()) ids += q.Fields(0).AsString() + ";";
  EXPECT_EQ(ids, "3;2;1;");
  q.Close();
}

TEST_F(NothingInstalled, AHookTakenAwayRaisesAtOnce) {
  auto t = People();
  TNRDCursorExpressionFactory* const installed = GetCursorExpressionFactory();
  ASSERT_NE(installed, nullptr) << "EngineStartup installed the cursor's expressions";
  SetCursorExpressionFactory(nullptr);
  const int locate = NativeError([&] { t->Locate("name", {TextValue("Jones")}, 0); });
  const int filter = NativeError([&] {
    t->SetFilter("name = 'Jones'");
    t->SetFiltered(true);
  });
  SetCursorExpressionFactory(installed);
  EXPECT_EQ(locate, 20007);
  EXPECT_EQ(filter, 20007);
}

// A program of the components layer without the SQL layer, which starts only the process-wide
// objects: it links, because no lower layer calls up into the SQL layer, and every piece of work
// that needs a hook of the SQL layer raises 20007 instead of going on without it (a default taken
// as its own text, a script with a reserved word unquoted).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDExportToSQL.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/components/NRDValues.h"
#include "engine/foundation/NRDExcept.h"

namespace {

std::string Outcome(const std::function<void()>& work) {
  try {
    work();
  } catch (const nrd::ENRDException& e) {
    return std::to_string(e.NativeError);
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "done";
}

struct Folder {
  std::filesystem::path path;
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

int main() {
  using namespace nrd;
  StartEngineObjects();
  {
    Folder folder{std::filesystem::temp_directory_path() / ("trevolan-alone-" + std::to_string(::getpid()))};
    std::filesystem::create_directories(folder.path);
    TNRDDatabase db(nullptr);
    db.SetDatabaseName("Family");
    db.SetDatabaseFileName((folder.path / "family.at4").string());
    db.SetSilentMode(true);
    db.CreateDatabase();
    TNRDTable dated(nullptr);
    dated.SetDatabaseName("Family");
    dated.SetTableName("Dated");
    std::printf("default %s\n", Outcome([&] {
                  dated.AdvFieldDefs().Add("id", aftInteger, 0, true);
                  dated.AdvFieldDefs().Add("added", aftDate, 0, false).FDefaultValue.SetAsAnsiString("CURRENT_DATE");
                  dated.CreateTable();
                  dated.Open();
                  dated.AppendRecord({IntValue(1)});
                }).c_str());
    dated.Close();
    TNRDTable people(nullptr);
    people.SetDatabaseName("Family");
    people.SetTableName("People");
    people.AdvFieldDefs().Add("id", aftInteger, 0, true);
    people.AdvFieldDefs().Add("name", aftString, 20, false);
    people.CreateTable();
    people.Open();
    people.AppendRecord({IntValue(1), TextValue("Smith")});
    std::printf("locate %s\n", Outcome([&] { people.Locate("name", {TextValue("Smith")}, 0); }).c_str());
    std::printf("filter %s\n", Outcome([&] {
                  people.SetFilter("name = 'Smith'");
                  people.SetFiltered(true);
                }).c_str());
    people.Close();
    TNRDQuery q(nullptr);
    q.SetDatabaseName("Family");
    std::printf("query %s\n", Outcome([&] {
                  q.SetSQL("SELECT id FROM People");
                  q.Open();
                }).c_str());
    std::printf("identifier %s\n", Outcome([] { SQLIdentifier("select"); }).c_str());
  }
  StopEngineObjects();
  return 0;
}

// A program as an application writes it: it starts the engine, opens a database component on a
// new file, runs statements through a query and returns from main with the component still open,
// with or without the engine's shutdown call (--shutdown). Either way the process must end with
// exit code 0 and nothing freed twice: what the engine made at start-up has one owner.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/sql/NRDEngine.h"

namespace {

// Takes the folder away when main returns, after the component that holds its file.
struct Folder {
  std::filesystem::path path;
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool shutdown = argc > 1 && std::string(argv[1]) == "--shutdown";
  nrd::EngineStartup();
  Folder folder{std::filesystem::temp_directory_path() / ("trevolan-exit-" + std::to_string(::getpid()))};
  std::filesystem::create_directories(folder.path);
  nrd::TNRDDatabase db(nullptr);
  db.SetDatabaseName("Family");
  db.SetDatabaseFileName((folder.path / "family.at4").string());
  db.SetSilentMode(true);
  db.CreateDatabase();
  db.Open();
  nrd::TNRDQuery q(nullptr);
  q.SetDatabaseName("Family");
  for (const char* sql : {"CREATE TABLE t (id INTEGER)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}) {
    q.SetSQL(sql);
    q.ExecSQL();
  }
  q.SetSQL("SELECT COUNT(*) FROM t WHERE id IN (SELECT id FROM t WHERE id > 1)");
  q.Open();
  std::printf("rows %s\n", q.Fields(0).AsString().c_str());
  if (shutdown) nrd::EngineShutdown();
  return 0;
}

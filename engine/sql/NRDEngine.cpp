// The engine's start-up: the one place where the SQL layer installs into the hooks of storage and
// of the components (see engine/sql/NRDEngine.h), before the process-wide objects are made.
#include "engine/sql/NRDEngine.h"

#include "engine/components/NRDExportToSQL.h"
#include "engine/components/NRDSession.h"
#include "engine/sql/lexer/NRDConst.h"
#include "engine/sql/expressions/NRDExpressions.h"

namespace nrd {

void StartEngineLayers() {
  // A function-local static: the first caller installs, concurrent first callers wait for it, and
  // every later call costs one check.
  static const bool started = [] {
    // Column defaults and cursor conditions as expressions; queries through the SQL processor and
    // its SELECT statements.
    sql::InstallExpressionHooks();
    // SQL scripts quote the names that are words of the language.
    SetReservedWordFinder([](std::string_view text) { return FindReservedWord(text); });
    return true;
  }();
  (void)started;
}

void EngineStartup() {
  // The layers above plug into their hooks before anything can need one.
  StartEngineLayers();
  StartEngineObjects();
}

void EngineShutdown() { StopEngineObjects(); }

}  // namespace nrd

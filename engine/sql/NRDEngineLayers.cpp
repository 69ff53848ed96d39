// The engine's start-up of its upper layers: the one place where the SQL layer plugs into the hooks
// of storage and of the components (see engine/storage/NRDEngineLayers.h). It sits at the top of
// the engine because it is the only file that sees every layer.
#include "engine/storage/NRDEngineLayers.h"

#include "engine/components/NRDExportToSQL.h"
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

}  // namespace nrd

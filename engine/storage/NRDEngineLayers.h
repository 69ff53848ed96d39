// The seams of the engine's lower layers. Storage and the components declare hooks (column
// defaults and cursor conditions parsed as expressions, queries prepared by the SQL processor,
// reserved words quoted in SQL scripts) that the SQL layer above them fills: the layer above
// installs into the one below at the engine's start-up (engine/sql/NRDEngine.h), and no lower
// layer calls up into a higher one. A hook read before anything installed it stays empty, and the
// work that needs it raises instead of going on without it.
#pragma once

namespace nrd {

// Raises ENRDException 20007 "Database Engine is not initialized": a hook that the work in hand
// needs is empty (the program did not start the engine, or a test took the hook away). Nothing is
// skipped in silence instead.
[[noreturn]] void MissingEngineLayer();

}  // namespace nrd

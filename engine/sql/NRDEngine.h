// The engine's start-up and shutdown, as programs call them, at the top of the engine because only
// the top sees every layer. The start-up first lets the SQL layer install into the hooks of the
// layers below it (column defaults and cursor conditions as expressions, queries through the SQL
// processor, reserved words of SQL scripts), then makes the process-wide objects (the shared
// databases "MEMORY" and "TEMP", the sessions and "Default"; engine/components/NRDSession.h).
// Calls only go down: storage and the components never call this layer; a hook still empty when
// its work comes raises 20007 "Database Engine is not initialized".
// Start-up and shutdown are counted: only the first start-up creates and only the last shutdown
// frees. A program that returns from main without the shutdown call ends cleanly too.
// Thread safety: both may be called from any thread; the hooks are installed once per process.
#pragma once

namespace nrd {

// Installs every hook of the SQL layer into the layers below; idempotent and cheap after the first
// call. EngineStartup calls it; a program that uses storage or the components without the
// process-wide objects may call it alone.
void StartEngineLayers();

// The hooks, then the process-wide objects (counted).
void EngineStartup();
// Frees the process-wide objects on the last call; the hooks stay.
void EngineShutdown();

}  // namespace nrd

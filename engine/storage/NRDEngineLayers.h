// The engine's start-up of its upper layers. Storage and the components declare hooks (column
// defaults and cursor conditions parsed as expressions, queries prepared by the SQL processor,
// reserved words quoted in SQL scripts) that the layers above them fill. One function, defined at
// the top of the engine (engine/sql), fills every one of them once per process. EngineStartup and
// each hook's reader call it, so that no program, test or tool installs a hook itself and the
// linker keeps that function's object file in every program that uses the engine.
// Thread safety: the first call installs under a function-local static; later calls return at once.
#pragma once

namespace nrd {

// Installs every hook of the upper layers; idempotent and cheap after the first call.
void StartEngineLayers();

// Raises ENRDException 20007 "Database Engine is not initialized": a hook that the work in hand
// needs is empty (a test took it away). Nothing is skipped in silence instead.
[[noreturn]] void MissingEngineLayer();

}  // namespace nrd

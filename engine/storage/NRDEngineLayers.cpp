// What a missing upper layer raises (the start-up itself lives at the top of the engine).
#include "engine/storage/NRDEngineLayers.h"

#include "engine/foundation/NRDExcept.h"

namespace nrd {

void MissingEngineLayer() { throw ENRDException(20007, "Database Engine is not initialized"); }

}  // namespace nrd

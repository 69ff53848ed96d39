// Storage reads text defaults as expressions through the hook the SQL layer fills. These tests use
// storage without the engine's process-wide objects, so they only let the SQL layer install its hooks,
// once, before the first case (a program of the engine does so through EngineStartup).
#include <gtest/gtest.h>

#include "engine/sql/NRDEngine.h"

namespace {

class EngineLayers : public ::testing::Environment {
 public:
  void SetUp() override { nrd::StartEngineLayers(); }
};

[[maybe_unused]] ::testing::Environment* const kEngineLayers = ::testing::AddGlobalTestEnvironment(new EngineLayers);

}  // namespace

// The spill budget of the database files opened from now on, in a unit of its own: the page
// manager's header and the data-set layer's do not meet in one file.
#pragma once

#include <cstdint>

// 0: the engine's default.
void SetDefaultSpillBudget(std::int64_t bytes);

/*
 * Passes the given byte budget unchanged to the disk page manager's static default spill budget.
 */
#include "SpillBudget.h"

#include "engine/storage/file/NRDDiskPageManager.h"

void SetDefaultSpillBudget(std::int64_t bytes) { nrd::TNRDDiskPageManager::SetDefaultSpillBudget(bytes); }

/*
 * Opens a database file read-only with the page manager, checks its tables and closes it again; a
 * file that will not open counts as unsound, and a failing close leaves the verdict unchanged.
 */
#include "FileSound.h"

#include <sstream>

#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/tables/NRDTableCheck.h"

bool FileSound(const std::string& file, const std::string& password) {
  nrd::TNRDDiskPageManager pm;
  nrd::TNRDPassword pw;
  pw.Password = password;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  try {
    pm.OpenDatabase(file, pw, readOnly, repairNeeded, false, multiUser);
  } catch (...) {
    return false;
  }
  // The check's written report is dropped; only its verdict is returned.
  std::ostringstream out;
  const bool sound = nrd::CheckDatabaseTables(pm, out);
  try {
    pm.CloseDatabase();
  } catch (...) {
  }
  return sound;
}

void SetDefaultSpillBudget(std::int64_t bytes) { nrd::TNRDDiskPageManager::SetDefaultSpillBudget(bytes); }

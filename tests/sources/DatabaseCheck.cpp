/*
 * Opens a database file read-only, runs the index check and then the table check over it, and
 * closes it, folding both verdicts and their reports into one string.
 */
#include "DatabaseCheck.h"

#include "engine/storage/btree/NRDBTreeCheck.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/tables/NRDTableCheck.h"

#include <exception>
#include <sstream>

std::string CheckDatabase(const QString& path) {
  nrd::TNRDDiskPageManager pm;
  nrd::TNRDPassword password;
  try {
    bool readOnly = true, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(path.toStdString(), password, readOnly, repairNeeded, false, multiUser);
  } catch (const std::exception& e) {
    return std::string("cannot check: ") + e.what();
  }
  std::ostringstream out;
  bool sound = false;
  try {
    sound = nrd::CheckDatabaseIndexes(pm, out);
    // The table check sits before `&& sound`, so it runs even after the index check failed, and
    // both reports reach out.
    sound = nrd::CheckDatabaseTables(pm, out) && sound;
  } catch (const std::exception& e) {
    return std::string("cannot check: ") + e.what();
  }
  // An error on closing is ignored, so the verdict already reached stands.
  try {
    pm.CloseDatabase();
  } catch (const std::exception&) {
  }
  return sound ? "ok" : out.str();
}

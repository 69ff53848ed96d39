/*
 * Runs the asked maintenance on one database file in a fixed order: repair, then compaction, then
 * the password change. Each later step runs only while every earlier one succeeded. The engine is
 * started before the database component is set up and shut down after it, and any std::exception
 * turns into a line on `err` and a false result.
 */
#include "NrdCheckMaintenance.h"

#include <filesystem>
#include <ostream>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDSession.h"
#include "engine/sql/NRDEngine.h"

bool RunNrdCheckMaintenance(const std::string& file, const std::string& password, const NrdCheckMaintenance& what,
                            std::ostream& out, std::ostream& err, bool& repairSkipped, std::string& keptAs) {
  // The outputs are reset first, so a caller sees no stale values when an early step fails or
  // throws.
  repairSkipped = false;
  keptAs.clear();
  nrd::EngineStartup();
  bool ok = true;
  try {
    nrd::TNRDDatabase db(nullptr);
    db.SetDatabaseName("nrd-check");
    db.SetDatabaseFileName(file);
    db.SetPassword(password);
    db.SetSilentMode(true);
    // A file that was not closed cleanly is what --repair is for; the other operations copy it
    // as it reads.
    db.SetNoRequestAutoRepair(true);
    std::error_code ec;
    if (what.repair) {
      const std::string log = db.RepairDatabase();
      // An empty log means a full repair. A log together with a backup name means the repair
      // finished but left things out. A log without a backup name is taken as a failed repair.
      if (log.empty()) {
        out << "repaired: nothing skipped\n";
      } else if (!db.BackupFileName().empty()) {
        keptAs = db.BackupFileName();
        out << "repaired, the original kept as " << keptAs << "; skipped:\n" << log << "\n";
        repairSkipped = true;
      } else {
        err << "repair failed: " << log << "\n";
        ok = false;
      }
    }
    if (ok && what.compact) {
      // With `ec`, a size that cannot be read does not throw; it shows as uintmax_t(-1).
      const auto before = std::filesystem::file_size(file, ec);
      if (db.CompactDatabase()) {
        out << "compacted: " << before << " -> " << std::filesystem::file_size(file, ec) << " bytes\n";
      } else {
        err << "compaction stopped\n";
        ok = false;
      }
    }
    if (ok && what.setPassword) {
      const std::string log = db.ChangePassword(what.newPassword);
      if (log.empty()) {
        // An empty new password is reported as removing the password.
        out << (what.newPassword.empty() ? "password removed\n" : "password set\n");
      } else {
        err << "password change failed: " << log << "\n";
        ok = false;
      }
    }
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    ok = false;
  }
  // Shutdown comes after the catch, so it also runs when a step threw.
  nrd::EngineShutdown();
  return ok;
}

// nrd-check FILE [--password TEXT] [--repair] [--compact] [--set-password TEXT]: first runs the
// asked maintenance (in that order; see NrdCheckMaintenance.h), then checks the file as it is
// afterwards (with the new password). A maintenance that cannot run exits 2 like a file that
// cannot be opened, and so does a password with a character the engine's code page lacks (the
// engine would keep it as '?', which any such character matches).
// The check: opens a database read-only and runs the B-tree integrity check
// over every index it finds (see engine/storage/btree/NRDBTreeCheck.h for what it sees today), then the
// check of every table: records, BLOB values and pages, free space accounting
// (engine/storage/tables/NRDTableCheck.h).
// Leaked pages (allocated by a transaction that never committed) are reported on their own line
// and are not damage. A table left by a change of structure that never finished (see
// IsRestructureTemporaryName) is named on an "unfinished change:" line, and the verdict is then
// "damaged": the table of that name holds part of its rows. The verdict covers no BLOB contents of a file without a password (its pages
// carry no checksum), and a line before it says so. Opening the file rolls back the unfinished change set of a writer that is
// gone, as every opener does, and the tool says so: that is the only change it makes.
// The check sees the file in one state: it holds the header lock from its first read to its
// verdict, so another process's commits wait for it, and a file whose writer does not let it go
// within seconds (a transaction too big for memory has its pages in the file until it ends) is not
// checked at all. Damage is never inferred from a file that is only busy.
// Exit 0 when all is sound, 1 when damage is found, 2 when the file cannot be opened, is being
// written as said, or the check cannot go on (the message on stderr; also for an error that
// reaches main). A repair that had to leave anything
// out says so in the last line, after the check's verdict, and exits 1 too: the file may be sound, but
// it no longer holds all it held.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/components/NRDTable.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/sql/NRDEngine.h"
#include "engine/storage/btree/NRDBTreeCheck.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/file/NRDSystemFiles.h"
#include "engine/storage/tables/NRDTableCheck.h"
#include "NrdCheckMaintenance.h"
#include "NrdToolArgs.h"
#include "StandardOutput.h"

namespace {

// How long the check waits for a writer to let the file go: 5 seconds.
constexpr int kHoldTries = 250;
constexpr int kHoldDelayMS = 20;
const char* const kInUse = "the file is in use: another process is writing it, so it could not be checked now";

int Run(int argc, char** argv) {
  std::string file;
  nrd::TNRDPassword password;
  NrdCheckMaintenance maintenance;
  bool repairSkipped = false;
  std::string keptAs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--password" && i + 1 < argc) {
      if (!nrdtool::PasswordArgument(argv[++i], password.Password)) {
        std::cerr << nrdtool::kPasswordOutsideCodePage << "\n";
        return 2;
      }
    } else if (arg == "--compact") {
      maintenance.compact = true;
    } else if (arg == "--repair") {
      maintenance.repair = true;
    } else if (arg == "--set-password" && i + 1 < argc) {
      maintenance.setPassword = true;
      if (!nrdtool::PasswordArgument(argv[++i], maintenance.newPassword)) {
        std::cerr << nrdtool::kPasswordOutsideCodePage << "\n";
        return 2;
      }
    } else if (file.empty() && arg.rfind("--", 0) != 0) {
      file = arg;
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: nrd-check FILE [--password TEXT] [--repair] [--compact] [--set-password TEXT]\n";
    return 2;
  }
  if (maintenance.compact || maintenance.repair || maintenance.setPassword) {
    if (!RunNrdCheckMaintenance(file, password.Password, maintenance, std::cout, std::cerr, repairSkipped, keptAs)) return 2;
    if (maintenance.setPassword) password.Password = maintenance.newPassword;
  }
  // The check reads the tables' definitions through storage alone; their text defaults are read as
  // expressions through the SQL layer's hooks.
  nrd::StartEngineLayers();
  nrd::TNRDDiskPageManager pm;
  // The open waits for the header lock too: seconds, like the hold below, not the engine's minute
  // and a half.
  pm.SetLockRetry(kHoldTries, kHoldDelayMS);
  const bool hadJournal = platform::FileSystem::Native().Exists(nrd::TNRDJournal::JournalPath(file));
  try {
    bool readOnly = true, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(file, password, readOnly, repairNeeded, false, multiUser);
  } catch (const nrd::ENRDException& e) {
    std::cerr << (nrd::IsLockConflict(e.NativeError) ? kInUse : std::string(e.what())) << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  // The check reads the file for a while: with another process writing, what it read first (the
  // table list, an index) and what it reads last (the free space map) would come from different
  // commits, and pages taken or written in between would look like damage. The header lock keeps
  // every commit, page allocation and in-place write of a transaction out until the check ends
  // (other processes' commits wait meanwhile); a writer that holds the lock longer than a moment
  // is in the middle of a transaction whose pages are in the file, which cannot be checked now.
  // The tests of the check beside writers stop the tool between its open and its hold ("open") or
  // between its index and its table check ("tables"), to let a writer in at exactly that moment (no
  // timing could put it there).
  const char* const stopAt = std::getenv("NRD_CHECK_STOP_AT");
  const std::string stopPoint = stopAt != nullptr ? stopAt : "";
  if (stopPoint == "open") ::raise(SIGSTOP);
  if (!pm.HoldFileStill(kHoldTries, kHoldDelayMS)) {
    std::cerr << kInUse << "\n";
    try {
      pm.CloseDatabase();
    } catch (const std::exception&) {
    }
    return 2;
  }
  if (hadJournal && pm.RecoveredChangeSets() > 0) {
    std::cout << "journal: the unfinished change set of a writer that is gone was rolled back\n";
  }
  // The index check ends with its own verdict line; the tool gives one verdict for both checks, last.
  std::ostringstream indexes;
  bool sound = nrd::CheckDatabaseIndexes(pm, indexes);
  std::string indexLines = indexes.str();
  if (!indexLines.empty() && indexLines.back() == '\n') indexLines.pop_back();
  const std::size_t lastLine = indexLines.rfind('\n');
  indexLines = lastLine == std::string::npos ? std::string() : indexLines.substr(0, lastLine + 1);
  std::cout << indexLines;
  if (stopPoint == "tables") ::raise(SIGSTOP);
  sound = nrd::CheckDatabaseTables(pm, std::cout) && sound;
  // A restructure (ALTER TABLE) that never finished, from before its steps were one change set:
  // the table holds part of its rows (or none) and the rest lie in the table renamed for it.
  try {
    nrd::TNRDSystemDirectory dir(&pm);
    dir.LoadDirectory();
    nrd::TNRDTableListFile list(&pm);
    list.OpenFile(dir.GetFileFirstPageNo(nrd::dbftTablesList));
    list.Load();
    for (const nrd::TNRDTableListItem& t : list.Items()) {
      std::string own;
      if (!nrd::IsRestructureTemporaryName(t.TableName, &own)) continue;
      std::cout << "unfinished change: table " << t.TableName << " is table " << own
                << " as it was before a change of its structure that never finished; table " << own
                << " may hold only part of its rows\n";
      sound = false;
    }
  } catch (const std::exception&) {
    // The table check above has reported a table list it could not read.
  }
  // Pages of a file without a password carry no checksum: a BLOB value reads back whole, but a
  // changed byte in it cannot be told, nor a changed value of a record that no index holds.
  if (!pm.Encrypted())
    std::cout << "BLOB contents and values outside every index are not checked: a file without a password keeps no "
                 "checksum of its pages\n";
  std::cout << (sound ? "ok" : "damaged") << "\n";
  if (repairSkipped)
    std::cout << "repair incomplete: what is listed as skipped above is not in the repaired file; the original is kept as "
              << keptAs << "\n";
  pm.UnlockDBHeader();
  try {
    pm.CloseDatabase();
  } catch (const std::exception&) {
  }
  return sound && !repairSkipped ? 0 : 1;
}

}  // namespace

static int Main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const nrd::ENRDException& e) {
    std::cout.flush();
    std::cerr << (nrd::IsLockConflict(e.NativeError) ? kInUse : std::string(e.what())) << "\n";
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << e.what() << "\n";
  } catch (...) {
    std::cout.flush();
    std::cerr << "unknown error\n";
  }
  return 2;
}

int main(int argc, char** argv) {
  // The report of the check is its result: a failed write of it fails the run.
  tools::RouteCoutToStandardOutput();
  return tools::FinishStandardOutput("nrd-check", Main(argc, argv), 2);
}

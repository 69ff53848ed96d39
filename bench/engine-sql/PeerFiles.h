// What the SQL benches that run our engine and SQLite side by side on files share: the two files'
// names in a folder (with the process id, so that runs at once do not meet), stale ones removed before
// and the files removed after, our database component made and opened on its file, and the clock.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/components/NRDDatabase.h"

struct PeerFiles {
  PeerFiles(const std::filesystem::path& folder, const std::string& stem)
      : ours((folder / (stem + "-" + std::to_string(::getpid()) + ".at4")).string()),
        theirs((folder / (stem + "-" + std::to_string(::getpid()) + ".sqlite")).string()) {
    Remove();
  }
  ~PeerFiles() { Remove(); }
  PeerFiles(const PeerFiles&) = delete;
  PeerFiles& operator=(const PeerFiles&) = delete;

  void Remove() const {
    std::error_code ignored;
    std::filesystem::remove(ours, ignored);
    // The engine keeps a register of page reserves beside a database file.
    std::filesystem::remove(ours + "-reserves", ignored);
    std::filesystem::remove(theirs, ignored);
  }

  const std::string ours;
  const std::string theirs;
};

// Creates our database file and opens it as the database "Bench", without dialogs.
inline void OpenBenchDatabase(nrd::TNRDDatabase& db, const std::string& file) {
  db.SetDatabaseName("Bench");
  db.SetDatabaseFileName(file);
  db.SetSilentMode(true);
  db.CreateDatabase();
  db.Open();
}

inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// at4-holder FILE alone|shared|header|header-later: another program that has an ".at4" file open, for the tests of what
// the readers and tools say then. "alone" opens it exclusively (nobody else may open it), "shared" opens it
// for writing as its single user (others may read it, not write it), "header" holds the lock byte of the
// file's header as a writer does through its commit (nobody gets at the header meanwhile), "header-later"
// only has the file open until the command "lock" makes it hold the header (answered "done"). Prints "ready"
// once the file is open and keeps it open until its standard input ends. Exits 2 when the file cannot be
// opened. "shared" takes commands, one a line: "commit" appends " *" to the full name of every person in
// one committed transaction and answers "done" (or "failed" with the error).
#include "platform/NativeFile.h"
#include "sources/Unit2.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "alone") != 0 && std::strcmp(argv[2], "shared") != 0 &&
                    std::strcmp(argv[2], "header") != 0 && std::strcmp(argv[2], "header-later") != 0)) {
    std::fprintf(stderr, "usage: at4-holder FILE alone|shared|header|header-later\n");
    return 2;
  }
  if (std::strcmp(argv[2], "header") == 0 || std::strcmp(argv[2], "header-later") == 0) {
    // The header's lock byte of a file this engine wrote: behind the 76-byte header and the 280-byte
    // crypto header, the fifth byte of the locked-byte area.
    constexpr std::int64_t kHeaderLockByte = 76 + 280 + 4;
    int error = 0;
    auto file = platform::FileSystem::Native().Open(argv[1], platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                                    platform::FileDisposition::OpenExisting, error);
    if (!file || (std::strcmp(argv[2], "header") == 0 && !file->LockRegion(kHeaderLockByte, 1))) {
      std::fprintf(stderr, "at4-holder: cannot hold the header of %s\n", argv[1]);
      return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
      if (line != "lock") continue;
      std::printf(file->LockRegion(kHeaderLockByte, 1) ? "done\n" : "failed\n");
      std::fflush(stdout);
    }
    file->Close();
    return 0;
  }
  TDataModule2 dm;
  try {
    dm.dbAT4.SetReadOnly(false);
    dm.dbAT4.SetExclusive(std::strcmp(argv[2], "alone") == 0);
    // Held until the end, also between the tables a command opens and closes.
    dm.dbAT4.SetKeepConnection(true);
    dm.dbAT4.SetDatabaseFileName(argv[1]);
    dm.dbAT4.Open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "at4-holder: %s\n", e.what());
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "commit") continue;
    try {
      nrd::TNRDTable persons;
      persons.SetDatabaseName(dm.DatabaseName());
      persons.SetTableName("Persons");
      persons.SetReadOnly(false);
      persons.Open();
      dm.dbAT4.StartTransaction();
      for (persons.First(); !persons.Eof(); persons.Next()) {
        persons.Edit();
        nrd::TField& name = persons.FieldByName("fullname");
        name.SetAsWideString(name.AsWideString() + u" *");
        persons.Post();
      }
      dm.dbAT4.Commit(true);
      persons.Close();
      std::printf("done\n");
    } catch (const std::exception& e) {
      std::printf("failed %s\n", e.what());
    }
    std::fflush(stdout);
  }
  dm.CloseAll();
  return 0;
}

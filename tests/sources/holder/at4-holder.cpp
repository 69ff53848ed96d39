// at4-holder FILE alone|shared: another program that has an ".at4" file open, for the tests of what the
// readers and tools say then. "alone" opens it exclusively (nobody else may open it), "shared" opens it
// for writing as its single user (others may read it, not write it). Prints "ready" once the file is
// open and keeps it open until its standard input ends. Exits 2 when the file cannot be opened.
#include "sources/Unit2.h"

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "alone") != 0 && std::strcmp(argv[2], "shared") != 0)) {
    std::fprintf(stderr, "usage: at4-holder FILE alone|shared\n");
    return 2;
  }
  TDataModule2 dm;
  try {
    dm.dbAT4.SetReadOnly(false);
    dm.dbAT4.SetExclusive(std::strcmp(argv[2], "alone") == 0);
    dm.dbAT4.SetDatabaseFileName(argv[1]);
    dm.dbAT4.Open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "at4-holder: %s\n", e.what());
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (int c; (c = std::getchar()) != EOF;) {
  }
  dm.CloseAll();
  return 0;
}

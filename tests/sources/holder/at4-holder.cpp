// at4-holder FILE alone|shared|header|header-later: another program that has an ".at4" file open, for the tests of what
// the readers and tools say then. "alone" opens it exclusively (nobody else may open it), "shared" opens it
// for writing as its single user (others may read it, not write it), "header" holds the lock byte of the
// file's header as a writer does through its commit (nobody gets at the header meanwhile), "header-later"
// only has the file open until the command "lock" makes it hold the header (answered "done"). Prints "ready"
// once the file is open and keeps it open until its standard input ends. Exits 2 when the file cannot be
// opened. "shared" takes commands, one a line: "commit" appends " *" to the full name of every person in
// one committed transaction and answers "done" (or "failed" with the error); "families N" adds N families
// one after another, each in a committed transaction of its own: a father "Added k father", a mother
// "Added k mother" and their child "Added k child" (k counting from 1 over the run of the program) with
// the child's birth and the three roles in it, and answers "done" after the last.
#include "platform/NativeFile.h"
#include "sources/readers/Unit2.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>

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
  int family = 0;
  const auto addFamily = [&] {
    ++family;
    const auto id = [&](char kind) {
      char text[24];  // room for any int: the id is its first 10 characters
      std::snprintf(text, sizeof text, "A%c%08d", kind, family);
      return std::u16string(text, text + 10);
    };
    const auto name = [&](const char* who) {
      const std::string text = "Added " + std::to_string(family) + " " + who;
      return std::u16string(text.begin(), text.end());
    };
    nrd::TNRDTable persons, events, roles;
    for (auto [table, tableName] : {std::pair{&persons, "Persons"}, {&events, "Events"}, {&roles, "EventDetails"}}) {
      table->SetDatabaseName(dm.DatabaseName());
      table->SetTableName(tableName);
      table->SetReadOnly(false);
      table->Open();
    }
    dm.dbAT4.StartTransaction();
    try {
      const std::u16string birth = id('E');
      events.Append();
      events.FieldByName("id").SetAsWideString(birth);
      events.FieldByName("et_id").SetAsWideString(u"1");
      events.Post();
      int role = 0;
      for (auto [kind, who, sex, er] : {std::tuple{'F', "father", u"M", u"2"}, {'M', "mother", u"F", u"3"},
                                        {'C', "child", u"M", u"1"}}) {
        persons.Append();
        persons.FieldByName("id").SetAsWideString(id(kind));
        persons.FieldByName("fullname").SetAsWideString(name(who));
        persons.FieldByName("sex").SetAsWideString(sex);
        if (kind == 'C') persons.FieldByName("birth_id").SetAsWideString(birth);
        persons.Post();
        roles.Append();
        char roleId[24];  // room for any int: the id is its first 10 characters
        std::snprintf(roleId, sizeof roleId, "AR%07d%c", family, "0123456789"[++role]);
        roles.FieldByName("id").SetAsWideString(std::u16string(roleId, roleId + 10));
        roles.FieldByName("p_id").SetAsWideString(id(kind));
        roles.FieldByName("e_id").SetAsWideString(birth);
        roles.FieldByName("er_id").SetAsWideString(er);
        roles.FieldByName("e_ord").SetAsInteger(kind == 'C' ? 0 : 1);
        roles.FieldByName("p_ord").SetAsInteger(0);
        roles.Post();
      }
      dm.dbAT4.Commit(true);
    } catch (...) {
      dm.dbAT4.Rollback();
      throw;
    }
  };
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("families ", 0) == 0) {
      try {
        for (int n = std::stoi(line.substr(9)); n > 0; --n) addFamily();
        std::printf("done\n");
      } catch (const std::exception& e) {
        std::printf("failed %s\n", e.what());
      }
      std::fflush(stdout);
      continue;
    }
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

// Running LibreOffice headless as an independent reader of our files, cheaply. Header only, standard
// library and POSIX only (the chart tests use it beside Qt, the sheet and report tests without).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

// Exit status of a shell command (-1 when it could not run).
inline int RunCommand(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// LibreOffice runs its graphics self-tests (some hundred drawings on 4096-pixel pictures, seconds of
// processor time and some 280,000 page faults) at every start after it finds itself newer than the version
// its profile last ran. A headless conversion never records that version, so without this it runs them at
// every start, on a kept profile too. The profile is told it last ran a version later than any installed
// one; nothing a conversion does depends on it. Creates the profile's settings file when there is none yet
// (LibreOffice then makes the rest of the profile around it); returns false when it cannot write it.
inline bool SkipLibreOfficeSelfTests(const std::filesystem::path& profile) {
  static constexpr char kLastVersion[] =
      "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\">"
      "<value>99.9</value></prop></item>\n";
  const std::filesystem::path file = profile / "user" / "registrymodifications.xcu";
  std::string text;
  if (std::ifstream in{file, std::ios::binary}) text.assign(std::istreambuf_iterator<char>(in), {});
  if (text.find("\"ooSetupLastVersion\"") != std::string::npos) return true;
  const std::size_t end = text.rfind("</oor:items>");
  if (end == std::string::npos) {
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n" +
           std::string(kLastVersion) + "</oor:items>\n";
  } else {
    text.insert(end, kLastVersion);
  }
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// Runs `soffice <arguments>` headless (output and errors discarded) under a time limit of `seconds`;
// returns its exit status (124: it did not finish in time). LibreOffice makes its user profile at its
// first start in a folder, and then starts itself once more: that costs about a fifth of the run. So the
// profile is kept beside the test executable from one run to the next, used under a lock. A second
// process of the executable at the same time runs on a fresh profile in `freshProfile`, and so does a
// run whose kept profile LibreOffice failed with (the kept one is dropped, the next run makes it anew).
inline int RunLibreOffice(const std::string& arguments, const std::filesystem::path& freshProfile, int seconds = 180) {
  const auto convert = [&](const std::filesystem::path& profile) {
    SkipLibreOfficeSelfTests(profile);
    return RunCommand("timeout " + std::to_string(seconds) + " soffice -env:UserInstallation=" +
                      ShellQuote("file://" + profile.string()) + " --headless --norestore " + arguments +
                      " >/dev/null 2>&1");
  };
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  const std::filesystem::path kept =
      self.empty() ? freshProfile : std::filesystem::path(self.string() + ".libreoffice-profile");
  const int lock = self.empty() ? -1 : ::open((kept.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  int rc;
  if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    rc = convert(kept);
    if (rc != 0) {
      std::filesystem::remove_all(kept, ignored);
      if (rc != 124) rc = convert(freshProfile);
    }
  } else {
    rc = convert(freshProfile);
  }
  if (lock >= 0) ::close(lock);
  return rc;
}

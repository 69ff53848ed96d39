// The door for saving a whole file (platform/SaveFile.h) on its own: what a caller may do after a
// failure. The rules every save follows are checked over every kind of save in tests/sources.
#include "platform/SaveFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  while (const dirent* e = d ? ::readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  if (d) ::closedir(d);
  return names;
}

// Fails the n-th content write.
class FailOneWrite : public platform::TSaveCalls {
 public:
  explicit FailOneWrite(int n) : left_(n) {}
  int Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written) override {
    if (--left_ == 0) return ENOSPC;
    return TSaveCalls::Write(fd, data, size, at, written);
  }

 private:
  int left_;
};

TEST(SaveFile, AfterAFailureEveryLaterCallFailsAndNothingIsReplaced) {
  char pattern[] = "/tmp/savefile-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string target = folder + "/file.txt";
  std::ofstream(target) << "old";
  const std::string first(100, 'a'), second(100, 'b');
  {
    FailOneWrite fault(1);
    const platform::TSaveCallsOverride faulty(fault);
    platform::TSaveFile file(target);
    ASSERT_TRUE(file.Open().Ok());
    const platform::TSaveResult failed = file.Write(first.data(), first.size());
    EXPECT_EQ(failed.Stage, platform::TSaveStage::Write);
    EXPECT_EQ(failed.Errno, ENOSPC);
    // A writer that goes on as if nothing happened gets the same failure, and no cut file is renamed.
    const platform::TSaveResult later = file.Write(second.data(), second.size());
    EXPECT_EQ(later.Stage, platform::TSaveStage::Write);
    EXPECT_EQ(later.Errno, ENOSPC);
    const platform::TSaveResult commit = file.Commit();
    EXPECT_EQ(commit.Stage, platform::TSaveStage::Write);
    EXPECT_EQ(Contents(target), "old");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"file.txt"});
  }
  // A committed save is committed once: a second Commit renames nothing.
  platform::TSaveFile file(target);
  ASSERT_TRUE(file.Open().Ok());
  ASSERT_TRUE(file.Write(first.data(), first.size()).Ok());
  ASSERT_TRUE(file.Commit().Ok());
  EXPECT_FALSE(file.Commit().Ok());
  EXPECT_EQ(Contents(target), first);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"file.txt"});
  ::unlink(target.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

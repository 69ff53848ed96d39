// The counter of the "Экспорт" page says how many persons the written file holds: none after an export
// whose file could not be written (a read-only folder, a full disk, each call of the save failed in turn),
// all of them after one that was written, and nothing of an earlier tree once another file is opened.
#include "tests/gui/WindowFixture.h"
#include "app/core/Model.h"
#include "app/window/ExportPage.h"
#include "app/window/Unit1.h"
#include "platform/SaveTemp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const QString kFamily = QStringLiteral(TREVOLAN_SOURCE_DIR "/tests/data/window/family.ged");

enum class Call { Create, Write, Sync, Rename };

// Fails every call of one kind with one errno; the others reach the system. The mark that begins a
// temporary file is a part of its creation: a write fault fails the content.
class FailingCalls : public platform::TSaveCalls {
 public:
  FailingCalls(Call which, int err) : which_(which), err_(err) {}
  int failed = 0;

  int Create(const std::string& path, mode_t mode, int& fd) override {
    return Fails(Call::Create) ? err_ : TSaveCalls::Create(path, mode, fd);
  }
  int Write(int fd, const void* data, std::size_t size, off_t at, std::size_t& written) override {
    if (data != platform::kPartialSaveMark && Fails(Call::Write)) return err_;
    return TSaveCalls::Write(fd, data, size, at, written);
  }
  int Sync(int fd) override { return Fails(Call::Sync) ? err_ : TSaveCalls::Sync(fd); }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    return Fails(Call::Rename) ? err_ : TSaveCalls::Rename(from, to, replace);
  }
  int Link(const std::string& from, const std::string& to) override {
    return Fails(Call::Rename) ? err_ : TSaveCalls::Link(from, to);
  }

 private:
  bool Fails(Call c) {
    if (c != which_) return false;
    ++failed;
    return true;
  }
  Call which_;
  int err_;
};

class ExportCounter : public guitest::WindowFixture {
 protected:
  void SetUp() override {
    MakeWindow();
    ASSERT_NO_FATAL_FAILURE(Open(kFamily, 5));
    page_ = form_->Page<TExportPage>();
    ASSERT_NE(page_, nullptr);
    page_->Button2Click();  // every field
  }
  // Runs the export into `path`, as the user who picked that name in the save dialog.
  void Export(const QString& path) {
    dialogs_->saves.push_back({path, 2});
    page_->Button3->click();
  }
  QString Counter() const { return page_->Label8->text(); }
  QString All() const { return QStringLiteral("%1/%1").arg(TheModel().PersonCount()); }
  QString None() const { return QStringLiteral("0/%1").arg(TheModel().PersonCount()); }

  TExportPage* page_ = nullptr;
};

TEST_F(ExportCounter, AFailedExportClaimsNoPerson) {
  struct Fault {
    const char* what;
    Call call;
    int err;
  };
  const Fault faults[] = {{"a read-only folder", Call::Create, EROFS},
                          {"a folder the user may not write", Call::Create, EACCES},
                          {"a full disk", Call::Write, ENOSPC},
                          {"a disk that fails the sync", Call::Sync, EIO},
                          {"a rename refused", Call::Rename, EXDEV}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    const QString path = dir_.filePath(QStringLiteral("persons.csv"));
    // A good export first: the counter then claims every person, which a failure must not leave standing.
    Export(path);
    ASSERT_EQ(Counter(), All());
    ASSERT_TRUE(QFile::remove(path));
    FailingCalls calls(f.call, f.err);
    {
      const platform::TSaveCallsOverride faulty(calls);
      Export(path);
    }
    EXPECT_GT(calls.failed, 0) << "the export made that call";
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(Counter(), None());
  }
}

// The same with a folder the system itself refuses: a user other than root cannot write it.
TEST_F(ExportCounter, AnExportIntoAReadOnlyFolderClaimsNoPerson) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a folder without write permission; the case with a failing save call is AFailedExportClaimsNoPerson";
  const QString folder = dir_.filePath(QStringLiteral("read-only"));
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("read-only")));
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
  Export(folder + QStringLiteral("/persons.csv"));
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/persons.csv")));
  EXPECT_EQ(Counter(), None());
}

TEST_F(ExportCounter, AnotherTreeStartsWithoutTheFiguresOfTheLast) {
  Export(dir_.filePath(QStringLiteral("persons.csv")));
  ASSERT_EQ(Counter(), All());
  ASSERT_FALSE(page_->Label31->text().isEmpty());
  form_->OpenDataFiles(guitest::kSample);
  ASSERT_NE(TheModel().PersonCount(), 7);
  EXPECT_EQ(Counter(), QString());
  EXPECT_EQ(page_->Label31->text(), QString());
  // The next export counts the tree it wrote.
  Export(dir_.filePath(QStringLiteral("sample.csv")));
  EXPECT_EQ(Counter(), All());
}

}  // namespace

// The window's print command to a PDF file, through the real printer path (no recording sink): a print
// that does not reach its file says so with the system's reason, whatever page prints (rich text, a scheme
// tree, the fan chart), and the next print of the same printer writes its whole file.
#include "tests/gui/WindowFixture.h"

#include "app/window/AncestorsPage.h"
#include "app/window/FanChartPage.h"
#include "app/window/ProblemsPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/PageSink.h"

#include <QFile>
#include <QPrinter>
#include <QSpinBox>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace {

// The system refuses writes beyond a file size, as a full disk refuses them; the signal that would stop
// the process is ignored, so the write itself fails (EFBIG). Restored when the scope ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*previous_)(int) = SIG_DFL;
  bool ok_ = false;
};

class PrintToFile : public guitest::WindowFixture {
 protected:
  void SetUp() override {
    MakeWindow(QSize(1280, 900), /*recordPrinting=*/false);
    ASSERT_NO_FATAL_FAILURE(Open(guitest::kSample, 20));
    ASSERT_TRUE(form_->LocatePerson(guitest::DeepestPerson()));
    sink_ = dynamic_cast<platform::TPrinterSink*>(&form_->Printer());
    ASSERT_NE(sink_, nullptr);
    sink_->Printer().setOutputFormat(QPrinter::PdfFormat);
  }
  // Prints the page to `file`, the print dialog confirmed; returns the messages it gave.
  QStringList Print(TReportPage* page, const QString& file) {
    sink_->Printer().setOutputFileName(file);
    dialogs_->messages.clear();
    dialogs_->prints.push_back(true);
    form_->ShowPage(page->Tab());
    form_->ToolButton1Click();
    return dialogs_->messages;
  }
  platform::TPrinterSink* sink_ = nullptr;
};

TEST_F(PrintToFile, AFailedPrintSaysWhyAndTheNextOneWorks) {
  form_->Page<TFanChartPage>()->SpinEdit1->setValue(3);
  TReportPage* const pages[] = {form_->Page<TProblemsPage>(), form_->Page<TAncestorsPage>(), form_->Page<TFanChartPage>()};
  const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
  for (TReportPage* page : pages) {
    SCOPED_TRACE(page->Tab()->objectName().toStdString());
    form_->ShowPage(page->Tab());
    form_->ToolButton3Click();  // the page's report, so that there is something to print
    const QString limited = dir_.filePath(QStringLiteral("limited.pdf"));
    QStringList messages;
    {
      FileSizeLimit limit(2048);
      ASSERT_TRUE(limit.Ok());
      messages = Print(page, limited);
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Не удалось напечатать: ") + limited + QStringLiteral(": ")))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].endsWith(tooLarge)) << messages[0].toStdString();
    EXPECT_FALSE(QFile::exists(limited));
    // The same printer, the next print: the whole file and no message.
    const QString next = dir_.filePath(QStringLiteral("next.pdf"));
    EXPECT_EQ(Print(page, next), QStringList());
    QFile pdf(next);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    EXPECT_GT(bytes.size(), 2048);
    pdf.close();
    ASSERT_TRUE(QFile::remove(next));
  }
}

}  // namespace

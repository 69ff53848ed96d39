// The group edit tools page: the dry run shows the protocol and leaves the file, the write run writes it
// (with its backup) and reads it again back on the same person, the page's handlers, the question before a
// database is written, and a file type without tools.
#include "tests/gui/WindowFixture.h"
#include "app/core/Model.h"
#include "app/window/ToolsPage.h"
#include "app/window/Unit1.h"
#include "platform/CodePage.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

class ToolsPageTest : public guitest::WindowFixture {
 protected:
  void SetUp() override {
    MakeWindow();
    path_ = dir_.filePath(QStringLiteral("tree.ged"));
    ASSERT_TRUE(QFile::copy(guitest::kSample, path_));
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_NO_FATAL_FAILURE(Open(path_, 5));
  }
  TToolsPage* Page() const { return form_->Page<TToolsPage>(); }
  QByteArray Bytes() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString path_;
};

TEST_F(ToolsPageTest, DryRunThenWriteRun) {
  TToolsPage* p = Page();
  p->ComboBox4->setCurrentIndex(gtSurnameCase);
  EXPECT_EQ(p->PageControl3->currentIndex(), 2);
  const QByteArray before = Bytes();
  const std::int64_t person = form_->CurrentPerson();
  p->Button1->click();
  const QString dry = p->Memo3->toPlainText();
  EXPECT_TRUE(dry.startsWith(QStringLiteral("Эмуляция изменения данных"))) << dry.toStdString();
  EXPECT_EQ(Bytes(), before);
  p->Button5->click();
  const QString wet = p->Memo3->toPlainText();
  EXPECT_TRUE(wet.startsWith(QStringLiteral("Изменение данных в ") + path_));
  EXPECT_EQ(dry.section(u'\n', 1), wet.section(u'\n', 1));
  EXPECT_NE(Bytes(), before);
  EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("tree.ged.~1"))));
  EXPECT_EQ(form_->CurrentPerson(), person);
}

// The warnings the window gives off screen (its error messages).
QStringList gWarnings;
void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) gWarnings << text;
}

TEST_F(ToolsPageTest, AReadOnlyTreeIsRefusedWithAMessage) {
  // Mode 444: the write run says why and leaves the file (root could open it for writing all the same).
  ASSERT_TRUE(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  // Back from the program that changed the mode, the window reads the file again (a run on a file changed
  // since it was read would read it first and be made on the next click).
  form_->FormActivate();
  TToolsPage* p = Page();
  p->ComboBox4->setCurrentIndex(gtSurnameCase);
  const QByteArray before = Bytes();
  gWarnings.clear();
  const QtMessageHandler was = qInstallMessageHandler(KeepWarning);
  p->Button5->click();
  qInstallMessageHandler(was);
  EXPECT_EQ(gWarnings.filter(QStringLiteral("только для чтения")).size(), 1) << gWarnings.join(u'\n').toStdString();
  EXPECT_EQ(Bytes(), before);
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("tree.ged.~1"))));
  QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(ToolsPageTest, APastedLineBreakIsRefusedWithAMessage) {
  // Text pasted into the value of the technical field with a line break in it would add a record of its
  // own to the file; a "/" pasted into a new first name would move part of it into the surname. Both runs
  // refuse and say why; the file stays as it was.
  TToolsPage* p = Page();
  const QByteArray before = Bytes();
  struct Case {
    QLineEdit* edit;
    int tool, page;
    QString pasted, message;
  };
  const Case cases[] = {
      {p->Edit24, gtTechField, 0, QStringLiteral("123\n0 @I99@ INDI\n1 NAME Injected /Person/"),
       QStringLiteral("перевод строки или другой управляющий символ")},
      {p->Edit14, gtNames, 0, QStringLiteral("Ivan\r\n0 @F99@ FAM"), QStringLiteral("перевод строки или другой управляющий символ")},
      {p->Edit14, gtNames, 0, QStringLiteral("Io/ann"), QStringLiteral("Знак \"/\" в части имени")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted.toStdString());
    p->ComboBox4->setCurrentIndex(c.tool);
    p->PageControl4->setCurrentIndex(c.page);
    p->Edit13->setText(QStringLiteral("Ivan"));
    QGuiApplication::clipboard()->setText(c.pasted);
    c.edit->selectAll();
    c.edit->paste();
    ASSERT_EQ(c.edit->text(), c.pasted);  // the line edit keeps what was pasted, breaks and all
    for (QPushButton* run : {p->Button1, p->Button5}) {
      gWarnings.clear();
      const QtMessageHandler was = qInstallMessageHandler(KeepWarning);
      run->click();
      qInstallMessageHandler(was);
      EXPECT_EQ(gWarnings.filter(c.message).size(), 1) << gWarnings.join(u'\n').toStdString();
      EXPECT_EQ(Bytes(), before);
    }
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("tree.ged.~1"))));
    c.edit->clear();
  }
}

// A value the file cannot hold (a Windows-1251 GEDCOM file, an ".at4" file of 8-bit text columns): the dry
// run says so as the write run does, the same message and no protocol, and neither changes the file. The dry
// run promises nothing the write run would refuse.
TEST_F(ToolsPageTest, TheDryRunRefusesAsTheWriteRunDoes) {
  const QString ged = dir_.filePath(QStringLiteral("cp1251.ged"));
  {
    QFile f(ged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string text = platform::Utf16ToCp1251(
        u"0 HEAD\n1 CHAR ANSI\n0 @I1@ INDI\n1 NAME Иван /Иванов/\n1 SEX M\n1 RESI\n2 PHON 12-34\n"
        u"0 @I2@ INDI\n1 NAME Ольга /Иванова/\n1 SEX F\n0 TRLR\n");
    f.write(text.data(), qint64(text.size()));
  }
  const QString at4 = dir_.filePath(QStringLiteral("narrow.at4"));
  {
    TDataModule2 engine;  // keeps the engine started while the file is written
    at4synth::Damage narrow;
    narrow.codePageTexts = true;
    at4synth::WriteAt4(at4synth::MakeTree(12), at4.toStdString(), "at4narrow", narrow);
  }
  const auto bytes = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  form_->SetOffscreenAnswer(true);
  for (const QString& file : {ged, at4}) {
    SCOPED_TRACE(file.toStdString());
    form_->OpenDataFiles(file);
    ASSERT_GT(TheModel().PersonCount(), 1);
    TToolsPage* p = Page();
    p->ComboBox4->setCurrentIndex(gtTechField);
    p->ComboBox5->setCurrentIndex(2);
    p->RadioGroup14->SetItemIndex(0);
    p->Edit24->setText(QStringLiteral("☎ 5"));
    const QByteArray before = bytes(file);
    QStringList shown;
    for (QPushButton* run : {p->Button1, p->Button5}) {
      gWarnings.clear();
      p->Memo3->setPlainText(QStringLiteral("old"));
      const QtMessageHandler was = qInstallMessageHandler(KeepWarning);
      run->click();
      qInstallMessageHandler(was);
      EXPECT_EQ(gWarnings.size(), 1) << gWarnings.join(u'\n').toStdString();
      EXPECT_TRUE(gWarnings.join(u'\n').contains(QStringLiteral("(Windows-1251)"))) << gWarnings.join(u'\n').toStdString();
      EXPECT_EQ(p->Memo3->toPlainText(), QString());
      shown << gWarnings.join(u'\n') + QStringLiteral(" | ") + p->Memo3->toPlainText();
      EXPECT_EQ(bytes(file), before);
    }
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].toStdString(), shown[1].toStdString());
  }
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("cp1251.ged.~1"))));
}

TEST_F(ToolsPageTest, Handlers) {
  TToolsPage* p = Page();
  p->PageControl3->setCurrentIndex(3);
  EXPECT_EQ(p->ComboBox4->currentIndex(), 3);
  EXPECT_TRUE(p->Panel30->isHidden());
  p->ComboBox4->setCurrentIndex(0);
  EXPECT_FALSE(p->Panel30->isHidden());
  for (int i = 0; i <= 8; ++i) {
    p->RadioGroup14->SetItemIndex(i);
    p->RadioGroup14Click();
    EXPECT_EQ(p->CheckBox56->isEnabled(), i == 2 || i == 3 || i == 4 || i == 7) << i;
  }
  EXPECT_EQ(p->ComboBox5->count(), 6);
  p->SpeedButton41Click();
  EXPECT_EQ(p->RadioGroup14->ItemIndex(), 7);
  EXPECT_EQ(p->PageControl3->currentIndex(), 0);
  p->PageControl4->setCurrentIndex(0);
  p->PopupMenu9Popup();
  EXPECT_FALSE(p->N6->menuAction()->isVisible());
  p->PageControl4->setCurrentIndex(2);
  p->PopupMenu9Popup();
  EXPECT_TRUE(p->N6->menuAction()->isVisible());
}

TEST_F(ToolsPageTest, DatabaseWriteAsksFirstAndNoKeepsTheFile) {
  const QString at5 = dir_.filePath(QStringLiteral("tree.at5"));
  at5synth::WriteAt5(at5synth::MakeTree(30), at5.toStdString(), true);
  form_->OpenDataFiles(at5);
  ASSERT_GT(TheModel().PersonCount(), 5);
  TToolsPage* p = Page();
  EXPECT_EQ(p->ComboBox5->count(), 4);
  p->ComboBox4->setCurrentIndex(gtSurnameCase);
  QFile f(at5);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  p->Memo3->setPlainText(QStringLiteral("old"));
  form_->SetOffscreenAnswer(false);
  p->Button5->click();
  EXPECT_EQ(p->Memo3->toPlainText(), QStringLiteral("old"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  f.close();
  form_->SetOffscreenAnswer(true);
  p->Button5->click();
  EXPECT_TRUE(p->Memo3->toPlainText().contains(QStringLiteral("Всего изменений в значениях")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_NE(f.readAll(), before);
}

TEST_F(ToolsPageTest, At4DryRunThenWriteRunAfterTheQuestion) {
  const QString at4 = dir_.filePath(QStringLiteral("tree.at4"));
  {
    TDataModule2 engine;  // keeps the engine started while the file is written
    at4synth::WriteAt4(at4synth::MakeTree(30), at4.toStdString(), "at4page");
  }
  form_->OpenDataFiles(at4);
  ASSERT_GT(TheModel().PersonCount(), 5);
  TToolsPage* p = Page();
  p->ComboBox4->setCurrentIndex(gtSurnameCase);
  const auto bytes = [&at4] {
    QFile f(at4);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = bytes();
  const std::int64_t person = form_->CurrentPerson();
  p->Button1->click();
  const QString dry = p->Memo3->toPlainText();
  EXPECT_TRUE(dry.startsWith(QStringLiteral("Эмуляция изменения данных"))) << dry.toStdString();
  EXPECT_TRUE(dry.contains(QStringLiteral("Всего изменений в значениях"))) << dry.toStdString();
  EXPECT_EQ(bytes(), before);
  form_->SetOffscreenAnswer(false);
  p->Button5->click();
  EXPECT_EQ(p->Memo3->toPlainText(), dry);
  EXPECT_EQ(bytes(), before);
  form_->SetOffscreenAnswer(true);
  p->Button5->click();
  const QString wet = p->Memo3->toPlainText();
  EXPECT_TRUE(wet.startsWith(QStringLiteral("Изменение данных в ") + at4)) << wet.toStdString();
  EXPECT_EQ(dry.section(u'\n', 1), wet.section(u'\n', 1));
  EXPECT_NE(bytes(), before);
  // Read again, on the same person, with the new names.
  EXPECT_EQ(form_->CurrentPerson(), person);
  const TINDI& q = TheModel().aIndi[std::size_t(person)];
  EXPECT_EQ(q.SURN1, q.SURN1.toUpper());
  // The next dry run finds nothing more to change.
  p->Button1->click();
  EXPECT_TRUE(p->Memo3->toPlainText().contains(QStringLiteral("Всего изменений в значениях: 0")));
}

TEST_F(ToolsPageTest, TheProtocolIsInSightAtTheStartSize) {
  // The window at its own start size, on the tools page: the protocol shows a good part of itself
  // without scrolling the page.
  form_ = std::make_unique<TForm1>();
  form_->show();
  TToolsPage* p = Page();
  form_->ShowPage(p->Tab());
  QCoreApplication::processEvents();
  const QRect seen = p->Memo3->visibleRegion().boundingRect();
  EXPECT_GE(seen.height(), 200) << form_->width() << "x" << form_->height();
  EXPECT_GE(seen.width(), 120);
}

// A run works on the tree that is open and only on a regular file. The open tree's file replaced by a FIFO
// (the run would wait at its open for a writer, the window frozen for good) is refused with a message;
// after a read that was stopped (no tree open, the file-name field still naming the file) the run says
// that no tree is open and leaves the file as it is. Dry run and write run alike.
TEST_F(ToolsPageTest, RunsOnlyOnTheOpenTreeInARegularFile) {
  TToolsPage* p = Page();
  p->ComboBox4->setCurrentIndex(gtSurnameCase);
  const QByteArray before = Bytes();
  const auto run = [&](QPushButton* button) {
    gWarnings.clear();
    p->Memo3->setPlainText(QStringLiteral("old"));
    const QtMessageHandler was = qInstallMessageHandler(KeepWarning);
    button->click();
    qInstallMessageHandler(was);
    // No protocol: the run did not begin.
    EXPECT_FALSE(p->Memo3->toPlainText().contains(QStringLiteral("данных"))) << p->Memo3->toPlainText().toStdString();
    return gWarnings.join(u'\n');
  };
  // The tree's file becomes a FIFO.
  const QString saved = dir_.filePath(QStringLiteral("saved.ged"));
  ASSERT_TRUE(QFile::rename(path_, saved));
  ASSERT_EQ(mkfifo(QFile::encodeName(path_).constData(), 0644), 0);
  for (QPushButton* button : {p->Button1, p->Button5})
    EXPECT_TRUE(run(button).contains(QStringLiteral("\"%1\" не обычный файл").arg(path_))) << gWarnings.join(u'|').toStdString();
  ASSERT_TRUE(QFile::remove(path_));
  ASSERT_TRUE(QFile::rename(saved, path_));
  // A stopped read: the field names the file, no tree is open.
  QTimer::singleShot(0, form_.get(), [&] { form_->StopButton()->click(); });
  form_->OpenDataFiles(path_);
  ASSERT_EQ(TheModel().PersonCount(), 0);
  ASSERT_EQ(form_->FileName(), path_);
  for (QPushButton* button : {p->Button1, p->Button5})
    EXPECT_TRUE(run(button).contains(QStringLiteral("Дерево не открыто"))) << gWarnings.join(u'|').toStdString();
  EXPECT_EQ(Bytes(), before);
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("tree.ged.~1"))));
  // Read to its end, the tree is open again and the run works.
  form_->OpenDataFiles(path_);
  p->Button1->click();
  EXPECT_TRUE(p->Memo3->toPlainText().startsWith(QStringLiteral("Эмуляция изменения данных")));
}

// Records whether a button was ever enabled while it is watched.
class TEnabledWatch : public QObject {
 public:
  explicit TEnabledWatch(QWidget* w) : w_(w) { w->installEventFilter(this); }
  ~TEnabledWatch() override { w_->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::EnabledChange && w_->isEnabled()) everEnabled = true;
    return false;
  }
  bool everEnabled = false;

 private:
  QWidget* w_;
};

// "Прервать" and Esc during a write run: the tools do not stop at the abort flag, so the button stays off
// for the whole run, the reading of the written file included, and neither a click nor Esc (the user's
// clicks wait in the queue until the window takes events again, in that reading) takes the tree from
// the window: it shows the whole tree with the tool's change. Each kind of file, each way to stop.
TEST_F(ToolsPageTest, StopDuringAWriteRunLeavesTheWindowWithItsTree) {
  const QString ged = dir_.filePath(QStringLiteral("big.ged"));
  {
    QFile f(ged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(at5synth::Gedcom(at5synth::MakeTree(300, 5)));
  }
  const QString at4 = dir_.filePath(QStringLiteral("stop.at4"));
  {
    TDataModule2 engine;  // keeps the engine started while the file is written
    at4synth::WriteAt4(at4synth::MakeTree(300, 5), at4.toStdString(), "at4stop");
  }
  const QString at5 = dir_.filePath(QStringLiteral("stop.at5"));
  at5synth::WriteAt5(at5synth::MakeTree(300, 5), at5.toStdString(), true);
  form_->SetOffscreenAnswer(true);  // yes to the question before a database is written
  for (const QString& path : {ged, at4, at5})
    for (const bool esc : {false, true}) {
      SCOPED_TRACE((path + (esc ? QStringLiteral(", Esc") : QStringLiteral(", the button"))).toStdString());
      ASSERT_NO_FATAL_FAILURE(Open(path, 100));
      const std::int64_t persons = form_->PersonList()->RecordCount();
      std::int64_t k = 1;
      while (k < TheModel().PersonCount() && TheModel().aIndi[std::size_t(k)].SURN1.str().size() < 2) ++k;
      const QString before = TheModel().aIndi[std::size_t(k)].SURN1;
      ASSERT_TRUE(form_->LocatePerson(k));
      TToolsPage* p = Page();
      p->ComboBox4->setCurrentIndex(gtSurnameCase);
      p->ComboBox11->setCurrentIndex(esc ? 1 : 0);  // a change in each run: upper case, then back
      int stops = 0;
      QTimer user;
      QObject::connect(&user, &QTimer::timeout, [&] {
        if (!form_->Busy()) return;
        ++stops;
        if (esc)
          form_->FormKeyDown(Qt::Key_Escape);
        else
          form_->StopButton()->click();
      });
      const TEnabledWatch watch(form_->StopButton());
      user.start(0);
      p->Button5->click();
      user.stop();
      ASSERT_GT(stops, 0) << "the run let no events run";
      EXPECT_FALSE(watch.everEnabled);
      EXPECT_TRUE(p->Memo3->toPlainText().startsWith(QStringLiteral("Изменение данных в ") + path));
      // The window shows the whole tree as written, on the same person, and names its file.
      EXPECT_EQ(form_->PersonList()->RecordCount(), persons);
      EXPECT_EQ(form_->OpenTree(), path);
      EXPECT_TRUE(form_->windowTitle().endsWith(QStringLiteral(" - ") + path));
      EXPECT_EQ(form_->CurrentPerson(), k);
      const auto& read = TheModel().aIndi;
      const QString after = std::size_t(k) < read.size() ? read[std::size_t(k)].SURN1.str() : QString();
      EXPECT_NE(after, before);
      if (!esc) {
        EXPECT_EQ(after, before.toUpper());
      }
      EXPECT_FALSE(form_->StopButton()->isEnabled());
    }
}

TEST_F(ToolsPageTest, OtherFileTypesDoNothing) {
  form_->FileField()->setText(dir_.filePath(QStringLiteral("tree.txt")));
  Page()->Memo3->setPlainText(QStringLiteral("old"));
  Page()->Button1->click();
  Page()->Button5->click();
  EXPECT_EQ(Page()->Memo3->toPlainText(), QStringLiteral("old"));
}

}  // namespace

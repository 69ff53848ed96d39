// Every key the program asks for exists in each shipped translation file. The window runs through every page
// on the sample tree (each page's run, report-menu item, print and save, and every button of the page) under a
// writable copy of the file; a key the file lacks is written back with its Russian default, so the keys the
// copy gained are the missing ones. The kinship vocabulary ("*" keys, never written back) is checked slot by
// slot: a missing word is empty and silently switches composed names off.
#include "tests/gui/WindowFixture.h"

#include "app/charts/ChartOutput.h"
#include "app/charts/KinshipNaming.h"
#include "app/window/CalendarPage.h"
#include "app/window/FanChartPage.h"
#include "app/window/MarriagesPage.h"
#include "app/window/NRDPasswordDialog.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/IniFile.h"
#include "sources/Unit2.h"
#include "tools/At4Synth.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

class ShippedKeys : public guitest::ShownWindowFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ShownWindowFixture::SetUp());
    QDir(dir_.path()).mkdir(QStringLiteral("LNG"));
    for (const char* name : {"English.lng", "Ukrainian.lng"}) {
      const QString to = dir_.filePath(QStringLiteral("LNG/") + QLatin1String(name));
      ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + QLatin1String(name), to));
      QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
  }
  void TearDown() override {
    ShownWindowFixture::TearDown();
    TheModel().Reset();
  }
};

TEST_P(ShippedKeys, EveryKeyTheWindowAsksForIsInTheFile) {
  const QString file = QLatin1String(GetParam());
  const QStringList shipped =
      platform::TIniFile(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + file).ReadSection(QStringLiteral("Language"));
  TForm1& f = Show();
  f.SetDialogs(std::make_unique<platform::TFakeDialogs>());
  f.LanguageBox()->setCurrentIndex(f.LanguageBox()->findText(file));
  ASSERT_NE(f.LangIni(), nullptr);
  f.OpenDataFiles(guitest::kSample);
  ASSERT_GT(TheModel().PersonCount(), 20);
  f.N1Click(0);
  ASSERT_TRUE(f.LocatePerson(f.RootPerson()));
  // Workbooks go to the program folder and stay there.
  f.Page<TMarriagesPage>()->OpenFile = [](const QString&) { return false; };
  f.Page<TCalendarPage>()->OpenFile = [](const QString&) { return false; };
  // No key depends on the fan chart's size (its zoom stays the fit to the window, which is never too
  // large): three generations instead of the page's eight keep its drawings (the run, the menu item and
  // the page's button) from painting a picture of 6200 x 6200 pixels each.
  f.Page<TFanChartPage>()->SpinEdit1->setValue(3);
  for (const auto& page : f.Pages()) {
    f.ShowPage(page->Tab());
    f.ToolButton3Click();
    page->ReportMenuItem();
    page->Print();
    page->Save();
    for (QAbstractButton* b : page->Tab()->findChildren<QAbstractButton*>()) b->click();
    f.LocatePerson(f.RootPerson());
  }
  for (QAbstractButton* b : f.PersonPanelTabs()->findChildren<QAbstractButton*>()) b->click();

  QStringList missing;
  for (const QString& key : f.LangIni()->ReadSection(QStringLiteral("Language")))
    if (!shipped.contains(key, Qt::CaseInsensitive)) missing << key;
  EXPECT_TRUE(missing.isEmpty()) << file.toStdString() << " lacks: " << missing.join(QLatin1Char(' ')).toStdString();

  // The kinship vocabulary: every word but the two empty slots of the person himself.
  TRelationWords words;
  words.Load();
  for (int degree = 1; degree <= 6; ++degree)
    for (int line = 1; line <= 2; ++line)
      for (int sex = 1; sex <= 2; ++sex)
        if (degree != 3 || line != 1) {
          EXPECT_FALSE(words.At(degree, line, sex).isEmpty()) << degree << "/" << line << "/" << sex;
        }
  // A man and his great-great-great-grandfather: a composed name, not a bare "grandfather".
  TKinshipOptions o;
  o.RelationName = true;
  const QString far = LinkName(0, 5, 1, 1, words, o);
  EXPECT_NE(far, LinkName(0, 2, 1, 1, words, o));
  EXPECT_TRUE(far.contains(QLatin1String("(3)"))) << far.toStdString();
  for (const char* key : {"*A", "*H", "*B", "*W"})
    EXPECT_FALSE(f.LangIni()->ReadString(QStringLiteral("*Language"), QLatin1String(key), QString()).isEmpty()) << key;
}

// A family tree that does not open is told in the chosen language, not in the built-in Russian: an ".at4"
// file whose password was not given (Cancel in the dialog), a damaged one, one that is no database, a
// FIFO given as one, and a ".ged" file that holds no family tree. The file has every key these ask for.
TEST_P(ShippedKeys, FailedOpensAreToldInTheChosenLanguage) {
  TDataModule2 engine;  // keeps the engine started for the test's files
  const QString file = QLatin1String(GetParam());
  const QString shippedPath = QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + file;
  const platform::TIniFile shipped(shippedPath);
  const at4synth::Tree tree = at4synth::MakeTree(30, 2);
  const QString secret = dir_.filePath(QStringLiteral("secret.at4")), damaged = dir_.filePath(QStringLiteral("damaged.at4")),
                text = dir_.filePath(QStringLiteral("text.at4")), fifo = dir_.filePath(QStringLiteral("fifo.at4")),
                empty = dir_.filePath(QStringLiteral("empty.ged"));
  at4synth::WriteAt4(tree, secret.toStdString(), "at4secret", {}, "right");
  at4synth::WriteAt4(tree, damaged.toStdString(), "at4damaged");
  const std::string person = tree.persons[4].id.toStdString();
  ASSERT_TRUE(at4synth::ChangeRecordBytes(damaged.toStdString(), "Values", "f_id", "P_10", "r_id", person, "P_10", person,
                                          "P_19"));
  {
    QFile t(text), e(empty);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly) && e.open(QIODevice::WriteOnly));
    t.write("0 HEAD\n1 CHAR UTF-8\n0 TRLR\n");
  }
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QString path;
    const char* key;
  } cases[] = {{secret, "At4NoPassword"}, {damaged, "At4Damaged"}, {text, "At4NotDatabase"}, {fifo, "FileOpenError"},
               {empty, "GedNotFamilyTree"}};

  TForm1& f = Show();
  f.SetDialogs(std::make_unique<platform::TFakeDialogs>());
  f.LanguageBox()->setCurrentIndex(f.LanguageBox()->findText(file));
  ASSERT_NE(f.LangIni(), nullptr);
  TNRDQtDialogs engineDialogs;
  platform::TEngineDialogs* oldDialogs = platform::SetEngineDialogs(&engineDialogs);
  int asked = 0;
  QStringList dialogTexts;
  TNRDPassDialog::OnShown() = [&](TNRDPassDialog& d) {
    ++asked;
    dialogTexts = {d.windowTitle(), d.Label1->text(), d.cbCancel->text()};
    d.cbCancel->click();
  };
  static QStringList warnings;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& t) { warnings << t; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    warnings.clear();
    f.OpenDataFiles(c.path);
    const QString want = shipped.ReadString(QStringLiteral("Language"), QLatin1String(c.key), QString());
    ASSERT_FALSE(want.isEmpty());
    // The text before the file's name, with the file's line breaks.
    const QString head = QString(want).replace(u';', QStringLiteral("\r\n")).section(QStringLiteral("%s"), 0, 0);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const QString& w) { return w.startsWith(head + c.path); }))
        << warnings.join(u'|').toStdString();
    EXPECT_EQ(f.PersonList()->RecordCount(), 0);
  }
  qInstallMessageHandler(previous);
  TNRDPassDialog::OnShown() = nullptr;
  platform::SetEngineDialogs(oldDialogs);
  EXPECT_EQ(asked, 1);  // the password was asked for once, and the user cancelled
  // The password question is in the chosen language too.
  QStringList want;
  for (const char* key : {"DbAuthentication", "DbPassword", "Cancel"})
    want << shipped.ReadString(QStringLiteral("Language"), QLatin1String(key), QStringLiteral("(none)"));
  EXPECT_EQ(dialogTexts, want);
  QStringList missing;
  const QStringList keys = shipped.ReadSection(QStringLiteral("Language"));
  for (const QString& key : f.LangIni()->ReadSection(QStringLiteral("Language")))
    if (!keys.contains(key, Qt::CaseInsensitive)) missing << key;
  EXPECT_TRUE(missing.isEmpty()) << file.toStdString() << " lacks: " << missing.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedKeys, ::testing::Values("English.lng", "Ukrainian.lng"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

}  // namespace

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
#include "app/window/ExportPage.h"
#include "app/window/NRDPasswordDialog.h"
#include "app/window/ToolsPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/IniFile.h"
#include "platform/qt/MessageFormat.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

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

// The system refuses writes beyond a file size, as a full disk refuses them; the process ignores the
// signal that would otherwise stop it, so the write itself fails (EFBIG). Restored when the scope ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every save that the disk refuses is told in the chosen language, in the frame of its key with the
// system's reason, never in the spreadsheet library's Russian or with a "Zip" for a file that is none:
// the CSV export, the marriage list and the calendar as XLSX and as Excel 2003 XML, the fixed workbook of
// "В Excel", and a write run of the group edit tools on an ".at5" and on an ".at4" database (whose change
// is taken back). Nothing is left under the names asked for, and the databases stay as they were.
TEST_P(ShippedKeys, FailedSavesAreToldInTheChosenLanguage) {
  const QString file = QLatin1String(GetParam());
  const platform::TIniFile shipped(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + file);
  const auto text = [&](const char* key) {
    return shipped.ReadString(QStringLiteral("Language"), QLatin1String(key), QStringLiteral("(none)"))
        .replace(u';', QStringLiteral("\r\n"));
  };
  const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
  TForm1& f = Show();
  auto fake = std::make_unique<platform::TFakeDialogs>();
  platform::TFakeDialogs& dialogs = *fake;
  f.SetDialogs(std::move(fake));
  f.LanguageBox()->setCurrentIndex(f.LanguageBox()->findText(file));
  ASSERT_NE(f.LangIni(), nullptr);
  f.OpenDataFiles(guitest::kSample);
  ASSERT_TRUE(f.LocatePerson(guitest::DeepestPerson()));
  TMarriagesPage& marriages = *f.Page<TMarriagesPage>();
  TCalendarPage& calendar = *f.Page<TCalendarPage>();
  TExportPage& csv = *f.Page<TExportPage>();
  marriages.SpeedButton30Click();
  calendar.SpeedButton42Click();
  ASSERT_GT(marriages.CDS_Marriage->RecordCount(), 0);
  ASSERT_GT(calendar.CDS_Informer->RecordCount(), 0);
  csv.Button2Click();
  int opened = 0;
  marriages.OpenFile = [&](const QString&) { return ++opened, true; };
  static QStringList warnings;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& t) { warnings << t; });
  const QString fixed = f.SettingsFolder() + QLatin1String(kMarriageWorkbook);
  const struct {
    const char* what;
    QString name;
    int filter;
    std::function<void()> save;
  } cases[] = {
      {"CSV", dir_.filePath(QStringLiteral("persons.csv")), 2, [&] { csv.Button3->click(); }},
      {"marriages XLSX", dir_.filePath(QStringLiteral("m.xlsx")), 2, [&] { marriages.MarriageToXLS(QString()); }},
      {"marriages XML", dir_.filePath(QStringLiteral("m.xml")), 1, [&] { marriages.MarriageToXLS(QString()); }},
      {"calendar XLSX", dir_.filePath(QStringLiteral("c.xlsx")), 2, [&] { calendar.SpeedButton7->click(); }},
      {"calendar XML", dir_.filePath(QStringLiteral("c.xml")), 1, [&] { calendar.SpeedButton7->click(); }},
      {"fixed workbook", QString(), 0, [&] { marriages.SpeedButton31->click(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.name.isEmpty()) dialogs.saves.push_back({c.name, c.filter});
    const QString name = c.name.isEmpty() ? fixed : c.name;
    warnings.clear();
    {
      const FileSizeLimit limit(1024);
      c.save();
    }
    EXPECT_TRUE(dialogs.saves.empty());
    EXPECT_FALSE(QFile::exists(name));
    EXPECT_EQ(warnings, QStringList{text("SaveFailed") + QLatin1Char(' ') + name + QStringLiteral(": ") + reason});
  }
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'|').toStdString();

  // The group edit tools' write run on the databases: the change is taken back whole.
  TDataModule2 engine;  // keeps the engine started for the test's files
  const QString at5 = dir_.filePath(QStringLiteral("tree.at5")), at4 = dir_.filePath(QStringLiteral("tree.at4"));
  at5synth::WriteAt5(at5synth::MakeTree(60), at5.toStdString(), true);
  at4synth::WriteAt4(at4synth::MakeTree(60, 1), at4.toStdString(), "at4full");
  f.SetOffscreenAnswer(true);
  for (const QString& db : {at5, at4}) {
    SCOPED_TRACE(db.toStdString());
    f.OpenDataFiles(db);
    ASSERT_GT(TheModel().PersonCount(), 50);
    TToolsPage& tools = *f.Page<TToolsPage>();
    tools.ComboBox4->setCurrentIndex(gtSurnameCase);
    tools.RadioGroup8->SetItemIndex(2);
    const QByteArray before = Bytes(db);
    warnings.clear();
    {
      const FileSizeLimit limit(1024);
      tools.Button5->click();
    }
    EXPECT_EQ(Bytes(db), before);
    ASSERT_EQ(warnings.size(), 1);
    const QString frame = text("DbWriteFailed");
    if (db == at5) {
      EXPECT_EQ(warnings[0], platform::FormatMsg(frame, {db, reason}));
    } else {
      // The engine says its reason in its own words, inside the frame.
      EXPECT_TRUE(warnings[0].startsWith(frame.section(QStringLiteral("%s"), 0, 0) + db +
                                         frame.section(QStringLiteral("%s"), 1, 1)))
          << warnings[0].toStdString();
    }
  }
  qInstallMessageHandler(previous);
  QStringList missing;
  const QStringList keys = shipped.ReadSection(QStringLiteral("Language"));
  for (const QString& key : f.LangIni()->ReadSection(QStringLiteral("Language")))
    if (!keys.contains(key, Qt::CaseInsensitive)) missing << key;
  EXPECT_TRUE(missing.isEmpty()) << file.toStdString() << " lacks: " << missing.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedKeys, ::testing::Values("English.lng", "Ukrainian.lng"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

}  // namespace

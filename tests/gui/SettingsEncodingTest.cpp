// A settings file brought from an older version is in Windows-1251, which lacks most letters of other
// scripts. Whatever the program saves in it afterwards (the recent files, the last file, the root's file,
// name and record, the texts written back into a translation file of the same kind) must come back whole:
// read by a fresh reader and by the window started again, never as "?".
#include "tests/gui/WindowFixture.h"
#include "app/core/Model.h"
#include "app/window/FormSettings.h"
#include "app/window/Unit1.h"
#include "platform/CodePage.h"
#include "platform/qt/ClientDataSet.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/IniFile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

namespace {

const QString kFamily = QStringLiteral(TREVOLAN_SOURCE_DIR "/tests/data/window/family.ged");

using guitest::ByXref;
using guitest::ReadAll;
using guitest::WriteAll;

QByteArray Cp1251(const QString& text) {
  const std::string s = platform::Utf16ToCp1251(text.toStdU16String());
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

class SettingsEncoding : public ::testing::Test {
  // Public: the rows of the table read the window through these.
 public:
  void TearDown() override {
    form_.reset();
    TheModel().Reset();
    TForm1::SetProgramDir(QString());
  }

  void Show() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    QCoreApplication::processEvents();
    form_->SetDialogs(std::make_unique<platform::TFakeDialogs>());
    form_->FormActivate();
  }

  void Close() {
    form_->close();
    form_.reset();
    TheModel().Reset();
  }

  // The title of the name column as the grid shows it.
  QString NameTitle() const { return form_->PersonListModel()->ColumnTitle(0); }

  QString RootRecord() const {
    const std::int64_t r = form_->RootPerson();
    return r > 0 ? QString(TheModel().aIndi[static_cast<std::size_t>(r)].INDI) : QString();
  }

  std::unique_ptr<TForm1> form_;
};

TEST_F(SettingsEncoding, AWindows1251FileKeepsEveryCharacterSavedInItAfterwards) {
  guitest::EnsureApp();
  QTemporaryDir top;
  ASSERT_TRUE(top.isValid());
  // The program's folder and the tree of the older settings have names Windows-1251 can write; the new
  // tree lies under a folder that it cannot.
  const QString program = top.filePath(QStringLiteral("Программа"));
  const QString away = top.filePath(QStringLiteral("Müller Zoë"));
  ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("/LNG")));
  ASSERT_TRUE(QDir().mkpath(away));
  TForm1::SetProgramDir(program);
  const QString oldTree = program + QStringLiteral("/Дерево.ged");
  const QString newTree = away + QStringLiteral("/Zoë Ørsted.ged");
  const QByteArray family = ReadAll(kFamily);
  ASSERT_FALSE(family.isEmpty());
  ASSERT_NO_FATAL_FAILURE(WriteAll(oldTree, family));
  QByteArray renamed = family;
  renamed.replace("1 NAME Ольга Сергеевна /Петрова/", "1 NAME Zoë /Müller/");
  ASSERT_NE(renamed, family);
  ASSERT_NO_FATAL_FAILURE(WriteAll(newTree, renamed));
  // A translation file and the settings as an older version left them, in Windows-1251.
  const QString lng = program + QStringLiteral("/LNG/Старый.lng");
  ASSERT_NO_FATAL_FAILURE(WriteAll(lng, Cp1251(QStringLiteral("[Language]\r\nFormCaption=Тревола\r\n"))));
  const QString ini = TForm1::IniFileName();
  ASSERT_TRUE(ini.startsWith(program)) << ini.toStdString();
  ASSERT_NO_FATAL_FAILURE(WriteAll(ini, Cp1251(QStringLiteral("[Options]\r\nEdit2=%1\r\nEdit18=Петрова Ольга Сергеевна\r\n"
                                                              "ComboBox9=0\r\nRootRecord=@I5@\r\nRootFile=%1\r\n"
                                                              "RootTemplate=14)23\r\nFilesHistory=%1;\r\n")
                                                   .arg(oldTree))));
  ASSERT_EQ(platform::TIniFile(ini).FileEncoding(), platform::TIniFile::Encoding::Cp1251);

  // The older file reads right.
  ASSERT_NO_FATAL_FAILURE(Show());
  EXPECT_EQ(form_->LanguageBox()->currentText(), QStringLiteral("Старый.lng"));
  EXPECT_TRUE(form_->windowTitle().startsWith(QStringLiteral("Тревола - "))) << form_->windowTitle().toStdString();
  EXPECT_EQ(form_->FileField()->text(), oldTree);
  EXPECT_EQ(form_->RecentFiles(), QStringList{oldTree});
  EXPECT_GT(TheModel().PersonCount(), 5);
  EXPECT_EQ(form_->RootField()->text(), QStringLiteral("Петрова Ольга Сергеевна"));
  EXPECT_EQ(RootRecord(), QStringLiteral("@I5@"));
  const QString title = NameTitle();
  EXPECT_EQ(title, QStringLiteral("˅ Полное имя") + QChar(0x202A));

  // The user opens the new tree as the open dialog does, and makes Zoë the root.
  form_->OpenDataFiles(newTree);
  form_->SavePopup(newTree);
  ASSERT_TRUE(form_->LocatePerson(ByXref("@I5@")));
  form_->SpeedButton2Click();
  ASSERT_EQ(form_->RootField()->text(), QStringLiteral("Müller Zoë"));
  ASSERT_NO_FATAL_FAILURE(Close());

  // Each value kind: its key, the file it is in, what a fresh reader must read, and what the window
  // started again shows of it.
  struct Row {
    const char* what;
    QString file, section, key, value;
    std::function<QString(SettingsEncoding&)> seen;
  };
  const Row rows[] = {
      {"recent files", ini, "Options", "FilesHistory", newTree + ';' + oldTree + ';',
       [](SettingsEncoding& t) { return t.form_->RecentFiles().join(';') + ';'; }},
      {"the file open last", ini, "Options", "Edit2", newTree,
       [](SettingsEncoding& t) { return t.form_->FileField()->text(); }},
      // The root's file is what lets its record find it: the root of the tree open, by its record.
      {"the root's file", ini, "Options", "RootFile", newTree,
       [](SettingsEncoding& t) {
         return t.RootRecord() == QLatin1String("@I5@") ? t.form_->LoadedFile() : QString();
       }},
      {"the root's name", ini, "Options", "Edit18", QStringLiteral("Müller Zoë"),
       [](SettingsEncoding& t) { return t.form_->RootField()->text(); }},
      {"the root's record", ini, "Options", "RootRecord", QStringLiteral("@I5@"),
       [](SettingsEncoding& t) { return t.RootRecord(); }},
      {"a text written back into the translation file", lng, "Language", "GridPersons_0",
       QStringLiteral("˅ Полное имя"), [](SettingsEncoding& t) { return t.NameTitle().chopped(1); }},
  };
  for (const QString& path : {ini, lng}) {
    SCOPED_TRACE(path.toStdString());
    const QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(platform::IsValidUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    EXPECT_EQ(platform::TIniFile(path).FileEncoding(), platform::TIniFile::Encoding::Utf8);
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(platform::TIniFile(r.file).ReadString(r.section, r.key, QStringLiteral("(none)")), r.value);
  }
  // What was in the older file and not changed since is still there, whole.
  EXPECT_EQ(platform::TIniFile(lng).ReadString("Language", "FormCaption", QString()), QStringLiteral("Тревола"));

  ASSERT_NO_FATAL_FAILURE(Show());
  EXPECT_GT(TheModel().PersonCount(), 5);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.seen(*this), r.value);
  }
  EXPECT_TRUE(form_->windowTitle().startsWith(QStringLiteral("Тревола - "))) << form_->windowTitle().toStdString();
}

}  // namespace

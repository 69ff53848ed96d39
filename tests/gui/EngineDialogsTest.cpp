// The engine's wait form and password dialog as Qt widgets: the wait form appears only for an
// operation still at most half way after its timer, Abort asks to stop, Close hides it; the
// password dialog hands the typed text back on OK and nothing on Cancel, and a database opened
// with a wrong password asks through it until the right one is typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QFile>
#include <filesystem>

#include "GuiTestApp.h"
#include "app/window/NRDDlgWait.h"
#include "app/window/NRDPasswordDialog.h"
#include "platform/qt/IniFile.h"
#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDSession.h"
#include "engine/components/NRDTable.h"
#include "engine/sql/NRDEngine.h"

namespace {

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Saves a picture of the widget when screenshots are asked for (a real display run).
void Screenshot(QWidget& w, const char* name) {
  const QByteArray dir = qgetenv("FAN_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace

TEST(EngineWaitForm, ShowsOnlyForAnOperationStillAtMostHalfWay) {
  guitest::EnsureApp();
  struct Case {
    int positionBeforeTimer;
    bool shown;
  };
  for (const Case& c : {Case{0, true}, Case{50, true}, Case{60, false}}) {
    TfrmWait form;
    form.SetPosition(0);
    form.Show("Compacting Database...");
    EXPECT_FALSE(form.isVisible()) << "nothing before the timer";
    form.SetPosition(c.positionBeforeTimer);
    Wait(700);
    EXPECT_EQ(form.isVisible(), c.shown) << c.positionBeforeTimer;
    EXPECT_EQ(form.lMessage->text(), "Compacting Database...");
    if (c.shown) Screenshot(form, "wait-form");
    form.Close();
    EXPECT_FALSE(form.isVisible());
  }

  // An operation that ends before the timer never shows the form.
  TfrmWait quick;
  quick.Show("Copy Table...");
  quick.Close();
  Wait(700);
  EXPECT_FALSE(quick.isVisible());
}

TEST(EngineWaitForm, AbortAsksTheOperationToStop) {
  guitest::EnsureApp();
  TfrmWait form;
  form.Show("Repairing Database...");
  Wait(700);
  ASSERT_TRUE(form.isVisible());
  EXPECT_FALSE(form.Terminated());
  form.btnCancel->click();
  EXPECT_TRUE(form.Terminated());
  // A new Show starts a new operation that has not been stopped.
  form.Close();
  form.Show("Copy Table...");
  EXPECT_FALSE(form.Terminated());
  form.Close();
}

TEST(EnginePasswordDialog, OkHandsTheTextBackCancelNothing) {
  guitest::EnsureApp();
  std::string password = "old";
  TNRDPassDialog::OnShown() = [](TNRDPassDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Database authentication");
    EXPECT_EQ(d.Pass->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(d.Pass->text().isEmpty());
    d.Pass->setText(QString::fromUtf8("\xD0\xBF\xD0\xB0\xD1\x80ol"));  // Cyrillic "par" + "ol"
    Screenshot(d, "password-dialog");
    d.cbOk->click();
  };
  EXPECT_TRUE(TNRDPassDialog::ShowPasswordDialog("", password));
  EXPECT_EQ(password, "\xEF\xE0\xF0ol") << "the engine's single-byte code page";

  TNRDPassDialog::OnShown() = [](TNRDPassDialog& d) {
    d.Pass->setText("typed");
    d.cbCancel->click();
  };
  EXPECT_FALSE(TNRDPassDialog::ShowPasswordDialog("", password));
  EXPECT_EQ(password, "\xEF\xE0\xF0ol");
  TNRDPassDialog::OnShown() = nullptr;
}

// A password with characters the engine's code page lacks would be kept as '?' each (and any such
// characters would open the file): OK refuses it with a message and the dialog stays open for
// another; Cyrillic and Latin texts pass.
TEST(EnginePasswordDialog, OkRefusesAPasswordOutsideTheCodePage) {
  guitest::EnsureApp();
  std::string password = "old";
  QStringList messages;
  bool stayedOpen = false;
  TNRDPassDialog::OnShown() = [&](TNRDPassDialog& d) {
    for (const QString& refused : {QString::fromUtf8("\xE5\xAF\x86\xE7\xA0\x81"),  // Chinese "password"
                                   QString::fromUtf8("pa\xC3\x9F"), QString::fromUtf8("\xF0\x9F\x94\x91")}) {
      d.Pass->setText(refused);
      QTimer::singleShot(0, [&messages] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          messages << box->text();
          box->accept();
        }
      });
      d.cbOk->click();
    }
    stayedOpen = d.isVisible() && d.result() != QDialog::Accepted;
    d.Pass->setText(QString::fromUtf8("\xD0\x81\xD0\xB6ik 1"));  // Cyrillic "Yo", "zh" + "ik 1"
    d.cbOk->click();
  };
  EXPECT_TRUE(TNRDPassDialog::ShowPasswordDialog("", password));
  TNRDPassDialog::OnShown() = nullptr;
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(messages.size(), 3);
  for (const QString& m : messages) EXPECT_TRUE(m.contains(QStringLiteral("code page"))) << m.toStdString();
  EXPECT_EQ(password, "\xA8\xE6ik 1");
}

TEST(EnginePasswordDialog, WrongPasswordOfADatabaseAsksThroughTheDialog) {
  guitest::EnsureApp();
  nrd::EngineStartup();
  const auto dir = std::filesystem::temp_directory_path() / ("trevolan-dlg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "secret.at4").string();
  {
    nrd::TNRDDatabase db(nullptr);
    db.SetDatabaseName("Secret");
    db.SetDatabaseFileName(file);
    db.SetPassword("right");
    db.CreateDatabase();
  }
  TNRDQtDialogs dialogs;
  platform::TEngineDialogs* old = platform::SetEngineDialogs(&dialogs);
  int asked = 0;
  TNRDPassDialog::OnShown() = [&asked](TNRDPassDialog& d) {
    d.Pass->setText(++asked == 1 ? "wrong again" : "right");
    d.cbOk->click();
  };
  {
    nrd::TNRDDatabase db(nullptr);
    db.SetDatabaseName("Secret");
    db.SetDatabaseFileName(file);
    db.SetPassword("wrong");
    db.Open();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(db.Password(), "right");
  }
  TNRDPassDialog::OnShown() = nullptr;
  platform::SetEngineDialogs(old);
  nrd::EngineShutdown();
  std::filesystem::remove_all(dir);
}

namespace {

// The password dialog of the window speaks the window's language, its refusal of a password outside the
// code page too: the built-in Russian without a translation file (the Russian interface), else the file's
// texts. (The dialog the engine shows without a window keeps its own English.)
TEST(EnginePasswordDialog, SpeaksTheWindowsLanguage) {
  guitest::EnsureApp();
  QTemporaryDir dir;
  struct Case {
    const char* file;  // null: no translation file
    QString title, label, cancel, warningStart;
  } const cases[] = {
      {nullptr, QStringLiteral("Пароль базы данных"), QStringLiteral("Пароль:"), QStringLiteral("Отмена"),
       QStringLiteral("Пароль содержит символы, которых нет в кодовой странице базы данных.")},
      {"English.lng", QStringLiteral("Database authentication"), QStringLiteral("Password:"), QStringLiteral("Cancel"),
       QStringLiteral("The password holds characters that the database's code page lacks.")},
      {"Ukrainian.lng", QStringLiteral("Автентифікація бази даних"), QStringLiteral("Пароль:"), QStringLiteral("Скасувати"),
       QStringLiteral("Пароль містить символи, яких немає в кодовій сторінці бази даних.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "Russian");
    std::unique_ptr<platform::TIniFile> lang;
    if (c.file) {
      const QString copy = dir.filePath(QLatin1String(c.file));
      ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + QLatin1String(c.file), copy));
      QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      lang = std::make_unique<platform::TIniFile>(copy);
    }
    TNRDPassDialog d;
    d.Translate(lang.get());
    EXPECT_EQ(d.windowTitle(), c.title);
    EXPECT_EQ(d.Label1->text(), c.label);
    EXPECT_EQ(d.cbCancel->text(), c.cancel);
    QString warning;
    QTimer::singleShot(0, [&warning] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        warning = box->text();
        box->accept();
      }
    });
    d.Pass->setText(QString::fromUtf16(u"пароль密码"));
    d.cbOk->click();
    EXPECT_TRUE(warning.startsWith(c.warningStart)) << warning.toStdString();
    EXPECT_NE(d.result(), QDialog::Accepted);
  }
}

}  // namespace

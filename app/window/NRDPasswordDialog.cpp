/*
 * Asks the engine's password question and answers its other questions with Qt dialogs. Strings
 * cross to and from the engine in Windows-1251: names and messages are converted on the way in,
 * the password on the way out, and the dialog refuses a password with characters that code page
 * lacks before converting it. ShowPasswordDialog builds, translates, centres and runs one dialog;
 * TNRDQtDialogs forwards each engine request to it or to a message box on `parent_`.
 */
#include "app/window/NRDPasswordDialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/core/trans.h"
#include "app/window/NRDDlgWait.h"
#include "app/window/Unit1.h"
#include "platform/CodePage.h"

namespace {

// The engine's strings are Windows-1251; these convert them to and from Qt's UTF-16.
QString FromAnsi(const std::string& s) { return QString::fromStdU16String(platform::Cp1251ToUtf16(s)); }
std::string ToAnsi(const QString& s) { return platform::Utf16ToCp1251(s.toStdU16String()); }

bool FitsCodePage(const QString& s) { return platform::FitsCp1251(s.toStdU16String()); }

}  // namespace

// Fixed size and absolute geometry; the labels' widths follow their text through adjustSize.
TNRDPassDialog::TNRDPassDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("NRDPassDialog"));
  setWindowTitle(QStringLiteral("Database authentication"));
  setFixedSize(216, 118);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);

  Label1 = new QLabel(QStringLiteral("Password:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(8, 36);
  Label1->adjustSize();

  Pass = new QLineEdit(this);
  Pass->setObjectName(QStringLiteral("Pass"));
  Pass->setGeometry(72, 32, 130, 21);
  Pass->setEchoMode(QLineEdit::Password);

  cbOk = new QPushButton(QStringLiteral("OK"), this);
  cbOk->setObjectName(QStringLiteral("cbOk"));
  cbOk->setGeometry(8, 72, 75, 25);
  // As default button, Enter in the password field runs cbOkClick and so the code-page check.
  cbOk->setDefault(true);

  cbCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cbCancel->setObjectName(QStringLiteral("cbCancel"));
  cbCancel->setGeometry(128, 72, 75, 25);

  lbName = new QLabel(this);
  lbName->setObjectName(QStringLiteral("lbName"));
  lbName->setGeometry(8, 8, 193, 13);
  lbName->setAlignment(Qt::AlignCenter);

  setTabOrder(Pass, cbOk);
  setTabOrder(cbOk, cbCancel);
  connect(cbOk, &QPushButton::clicked, this, &TNRDPassDialog::cbOkClick);
  connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TNRDPassDialog::cbOkClick() {
  // Refusing here keeps the dialog open with the text selected for retyping; the message is the
  // translated one after Translate, else English.
  if (!FitsCodePage(Pass->text())) {
    static const QString kEnglish = QStringLiteral(
        "The password holds characters that the database's code page lacks. Each of them would be kept as "
        "\"?\", and the database would open with other passwords too. Use Latin or Cyrillic letters, digits "
        "and signs.");
    QMessageBox::warning(
        this, windowTitle(),
        FTranslated ? GetLangString(QStringLiteral("DbPasswordCodePage"), FLang,
                                    QStringLiteral("Пароль содержит символы, которых нет в кодовой странице базы "
                                                   "данных. Каждый из них был бы сохранен как \"?\", и база данных "
                                                   "открывалась бы и другими паролями. Используйте латинские или "
                                                   "русские буквы, цифры и знаки."))
                    : kEnglish);
    Pass->selectAll();
    Pass->setFocus();
    return;
  }
  // Converted only after the check, so the conversion never meets a character it cannot keep.
  FPassword = ToAnsi(Pass->text());
  accept();
}

std::function<void(TNRDPassDialog&)>& TNRDPassDialog::OnShown() {
  // One hook shared by every dialog, empty until a test sets it.
  static std::function<void(TNRDPassDialog&)> hook;
  return hook;
}

void TNRDPassDialog::Translate(platform::TIniFile* lang) {
  FLang = lang;
  FTranslated = true;
  setWindowTitle(GetLangString(QStringLiteral("DbAuthentication"), lang, QStringLiteral("Пароль базы данных")));
  Label1->setText(GetLangString(QStringLiteral("DbPassword"), lang, QStringLiteral("Пароль:")));
  Label1->adjustSize();
  cbCancel->setText(GetLangString(QStringLiteral("Cancel"), lang, QStringLiteral("Отмена")));
}

// The dialog lives on the stack for this call only; `password` changes only after OK.
bool TNRDPassDialog::ShowPasswordDialog(const std::string& name, std::string& password, QWidget* parent) {
  TNRDPassDialog dialog(parent);
  // In the language of the window, which asks for the password while it opens a database.
  if (const TForm1* window = Form1()) dialog.Translate(window->LangIni());
  dialog.Pass->clear();
  dialog.lbName->setText(FromAnsi(name));
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    dialog.move(screen->geometry().center() - dialog.rect().center());
  // Queued with a zero timeout so that the hook runs once exec has shown the dialog and started
  // its loop.
  if (OnShown()) QTimer::singleShot(0, &dialog, [&dialog] { OnShown()(dialog); });
  if (dialog.exec() != QDialog::Accepted) return false;
  password = dialog.FPassword;
  return true;
}

std::unique_ptr<platform::TEngineWaitForm> TNRDQtDialogs::CreateWaitForm() { return std::make_unique<TfrmWait>(nullptr); }

bool TNRDQtDialogs::ShowPasswordDialog(const std::string& name, std::string& password) {
  return TNRDPassDialog::ShowPasswordDialog(name, password, parent_);
}

bool TNRDQtDialogs::Confirm(const std::string& text) {
  // True only for Yes; No or closing the box gives false.
  return QMessageBox::question(parent_, QString(), FromAnsi(text), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// Each kind picks the box with its icon; the title is left empty.
void TNRDQtDialogs::ShowMessage(platform::TEngineMessageKind kind, const std::string& text) {
  switch (kind) {
    case platform::TEngineMessageKind::Information: QMessageBox::information(parent_, QString(), FromAnsi(text)); break;
    case platform::TEngineMessageKind::Warning: QMessageBox::warning(parent_, QString(), FromAnsi(text)); break;
    case platform::TEngineMessageKind::Error: QMessageBox::critical(parent_, QString(), FromAnsi(text)); break;
  }
}

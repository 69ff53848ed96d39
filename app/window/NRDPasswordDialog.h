// The password question of the engine: shown when an encrypted database file refuses the current
// password (TNRDDatabase asks through engine/components/NRDDialogs.h). OK hands the typed text
// back; Cancel leaves the caller's password as it was. A text with a character the engine's code
// page lacks is refused with a message and the dialog stays open: the engine would keep each such
// character as '?', so the file would open with any other password of as many such characters.
//
// TNRDQtDialogs is the application's implementation of the engine's dialogs: this password
// dialog, the wait form (NRDDlgWait.h) and the repair question and messages as message boxes.
// Register one instance with platform::SetEngineDialogs at start-up.
#pragma once

#include <QDialog>
#include <functional>

#include "platform/EngineDialogs.h"

namespace platform {
class TIniFile;
}

class QLabel;
class QLineEdit;
class QPushButton;

class TNRDPassDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TNRDPassDialog(QWidget* parent = nullptr);

  // Shows the dialog modally; true, with `password` set from the edit, when closed with OK.
  static bool ShowPasswordDialog(const std::string& name, std::string& password, QWidget* parent = nullptr);
  // The caption, the label, Cancel and the refusal's message in the window's language: the texts of
  // `lang`, the built-in Russian ones without a file. An untranslated dialog (no window) keeps the
  // engine's own English texts.
  void Translate(platform::TIniFile* lang);
  // Called on the shown dialog before it runs its loop (tests type and press through it).
  static std::function<void(TNRDPassDialog&)>& OnShown();

  QLabel* Label1 = nullptr;
  QLineEdit* Pass = nullptr;
  QPushButton* cbOk = nullptr;
  QPushButton* cbCancel = nullptr;
  QLabel* lbName = nullptr;
  std::string FPassword;  // the text OK hands back, in the engine's code page

 public slots:
  void cbOkClick();

 private:
  platform::TIniFile* FLang = nullptr;  // the language of Translate, for the refusal's message
  bool FTranslated = false;             // Translate was called: the window's language, not the engine's
};

class TNRDQtDialogs : public platform::TEngineDialogs {
 public:
  explicit TNRDQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  std::unique_ptr<platform::TEngineWaitForm> CreateWaitForm() override;
  bool ShowPasswordDialog(const std::string& name, std::string& password) override;
  bool Confirm(const std::string& text) override;
  void ShowMessage(platform::TEngineMessageKind kind, const std::string& text) override;

 private:
  QWidget* parent_;
};

// Translating a window: every control it owns gets its text, hint and item texts from the translation file
// by its "HelpKeyword" (lookup rules in app/core/trans.h). The texts the controls were designed with are
// remembered on the first translation and are the defaults of every later one, so switching languages
// never copies one language's texts into another file. Main thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "platform/qt/IniFile.h"

class QTranslator;

// Replaces `file` by the translation file at `path` and translates `window` and the controls it owns.
// A missing path leaves `file` empty and the window as it is.
void TranslateForm(QWidget* window, const QString& path, std::unique_ptr<platform::TIniFile>& file);

// Qt's own texts (its file, print and message dialogs, the buttons of its message boxes) in the language
// of the translation file `lngPath`: Qt's translation "qtbase_<language>" from the system's Qt
// translations folder, where the system has it. The language is the file's base name as Qt names
// languages ("Ukrainian.lng": uk). No file (an empty or missing path) means the program's built-in
// Russian. English, or a language the system has no translation of, leaves Qt's own English texts.
// Installs the translation in the application in place of the one `translator` held before (none when
// nothing was loaded). Returns the language code loaded, empty when none.
QString InstallQtTranslation(const QString& lngPath, std::unique_ptr<QTranslator>& translator);

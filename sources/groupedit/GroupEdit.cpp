// The group edit tools: the texts they share and the helpers GroupEdit.h offers; see GroupEdit.h.
#include "sources/groupedit/GroupEdit.h"

#include "app/core/trans.h"

#include <cstring>

namespace {

// Each entry pairs a text's key with its Russian default, written as a UTF-16 literal so that
// ToolText can turn it into a QString with QString::fromUtf16.
struct TTextDefault {
  const char* key;
  const char16_t* text;
};

// ToolText scans this table linearly by key, so the order of entries does not matter; a duplicated
// key would only ever yield its first entry's default.
constexpr TTextDefault kTexts[] = {
    {"ChangeDataIn", u"Изменение данных в"},
    {"EmulationData", u"Эмуляция изменения данных (фактически данные не изменились)"},
    {"AllChangePerson", u"Всего изменений у персон"},
    {"AllChangeEvents", u"Всего изменений в событиях"},
    {"AllChangeValues", u"Всего изменений в значениях"},
    {"AllClearSign", u"Всего признак очищен у персон"},
    {"SignClear", u"очищен признак"},
    {"SignChange", u"смена признака \"%s\" на \"%s\""},
    {"SignNoChange", u"признак \"%s\" уже был установлен"},
    {"SignSet", u"установлен признак \"%s\""},
    {"WarningStatic", u""},
    {"WarningWrite", u""},
    {"NoBackupFree", u"Все 500 имен резервных копий \"%s\" заняты: копия не будет сделана"},
    {"NoBackupAsk", u"Резервную копию сделать нельзя: все 500 имен заняты. Записать файл без копии?"},
    {"NoBackupSkip", u"Файл не записан"},
    {"NoTransliteration", u"В файле языка нет таблицы транслитерации"},
    {"NoToolsForFile", u"Для файла \"%s\" групповой правки нет"},
    {"TextTooLong", u"текст длиннее поля %s, оставлен прежним"},
    {"GedNoFile", u"Нет файла \"%s\""},
    {"ToolTreeReread", u"Файл \"%s\" изменила другая программа: он прочитан заново, правка не выполнена. "
                       u"Проверьте выбор персон и запустите ее снова"},
    {"ToolNotRegular", u"\"%s\" не обычный файл: групповая правка открывает только обычные файлы, он не изменен"},
    {"ToolNoTree", u"Дерево не открыто: откройте файл, затем запустите правку"},
    {"GedOpenFailed", u"Не удалось открыть файл \"%s\""},
    {"GedReadFailed", u"Не удалось прочитать файл \"%s\""},
    {"GedReadOnly", u"Файл \"%s\" только для чтения: он не изменен"},
    {"GedBackupFailed", u"Не удалось создать резервную копию \"%s\""},
    {"GedBackupWriteFailed", u"Не удалось записать резервную копию \"%s\""},
    {"GedTempFailed", u"Не удалось создать временный файл рядом с \"%s\""},
    {"GedTempWriteFailed", u"Не удалось записать временный файл рядом с \"%s\""},
    {"GedReplaceFailed", u"Не удалось заменить файл \"%s\""},
    {"GedValueControl", u"Новое значение содержит перевод строки или другой управляющий символ: в строку файла GEDCOM его "
                        u"записать нельзя, файл не изменен"},
    {"GedValueSlash", u"Знак \"/\" в части имени сделал бы ее остаток фамилией: в имени, отчестве и фамилии его быть не "
                      u"может, файл не изменен"},
    {"GedBusy", u"Файл \"%s\" сейчас записывает другая групповая правка: он не изменен"},
    {"GedChanged", u"Файл \"%s\" изменила другая программа после его чтения: он оставлен как есть, запустите правку снова"},
    {"GedNoUtf8", u"Строку нельзя записать в UTF-8: %s"},
    {"GedNoCp1251", u"Строку нельзя записать в кодировке файла (Windows-1251): %s"},
    {"GedUndecodable", u"Строка %d файла \"%s\" не в кодировке файла (UTF-8): ее изменение отклонено, файл не изменен"},
    {"GedUtf8Line", u"Строка %d файла \"%s\" в UTF-8, а файл читается как Windows-1251: ее изменение исказило бы ее "
                    u"буквы, файл не изменен"},
    {"At4NoCodePage", u"Текст нельзя записать в поле %s файла \"%s\": знака %s нет в кодировке файла (Windows-1251), "
                      u"файл не изменен: %s"},
    {"At5Undecodable", u"Значение \"%s\" файла \"%s\" не в UTF-8: его изменение отклонено, файл не изменен"},
    {"GedForeignCharset", u"Файл \"%s\" в кодировке \"%s\", а программа читает его как Windows-1251: знаки вне ASCII "
                          u"групповая правка исказила бы, файл не изменен"},
    {"GedForeignLine", u"Файл \"%s\" в кодировке \"%s\", а программа пишет его как Windows-1251: строку %s со знаками "
                       u"вне ASCII записать в него нельзя, файл не изменен"},
};

}  // namespace

// Compares keys with strcmp and asks the language file for the text, falling back on the table's
// Russian default; a key the table lacks gets a null default, so only the language file can give
// it a text.
QString ToolText(platform::TIniFile* lang, const char* key) {
  for (const TTextDefault& t : kTexts)
    if (std::strcmp(t.key, key) == 0) return GetLangString(QString::fromUtf8(key), lang, QString::fromUtf16(t.text));
  return GetLangString(QString::fromUtf8(key), lang, QString());
}

EToolTreeChanged::EToolTreeChanged(platform::TIniFile* lang, const QString& file)
    : EGroupEdit(QString(ToolText(lang, "ToolTreeReread")).replace(QStringLiteral("%s"), file)) {}

// A null language file, or one whose Transliteration section has no entries, counts as having no
// table.
bool HasTransliteration(const platform::TIniFile* file) {
  return file && !file->ReadSection(QStringLiteral("Transliteration")).isEmpty();
}

namespace {

// isLetterOrNumber covers letters and digits of any script, so Cyrillic names form words as Latin
// ones do.
bool WordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

}  // namespace

QString ReplaceWords(const QString& text, const QString& old, const QString& replacement, bool wholeWord,
                     bool matchCase) {
  // Without this guard an empty `old` would match at `from` every time and, with `from = end` not
  // advancing, the loop would never end.
  if (old.isEmpty()) return text;
  const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
  QString out;
  qsizetype from = 0;
  for (qsizetype at; (at = text.indexOf(old, from, cs)) >= 0;) {
    const qsizetype end = at + old.size();
    const bool whole = (at == 0 || !WordChar(text[at - 1])) && (end >= text.size() || !WordChar(text[end]));
    // A match inside a longer word is passed over by copying text up to its first character and
    // searching again one character on, so a later overlapping occurrence is still found. Example
    // with old "ab": in "xab ab" the match at 1 follows "x" and is kept; the search resumes at 2
    // and the match at 4, between a space and the end, is replaced.
    if (wholeWord && !whole) {
      out += QStringView(text).mid(from, at + 1 - from);
      from = at + 1;
      continue;
    }
    out += QStringView(text).mid(from, at - from);
    out += replacement;
    // The search resumes after the replaced text in the source, so a replacement that itself
    // contains `old` is never replaced again.
    from = end;
  }
  out += QStringView(text).mid(from);
  return out;
}

bool SexPasses(const QString& sex, int filter) {
  // The comparison is exact and case-sensitive, so "m" passes neither filter 0 nor filter 1; any
  // filter other than 0 or 1 lets every person through.
  if (filter == 0) return sex == u"M";
  if (filter == 1) return sex == u"F";
  return true;
}

// Returns the fault of the first offending character found: with namePart, "a/\n" yields
// "GedValueSlash" because the "/" comes before the line break.
const char* GedValueFault(const QString& value, bool namePart) {
  for (const QChar c : value) {
    // Tab, CR and LF fall in Other_Control; U+2028 and U+2029 are separators rather than controls,
    // so they are tested by name.
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      return "GedValueControl";
    if (namePart && c == u'/') return "GedValueSlash";
  }
  return nullptr;
}

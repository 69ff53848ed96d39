#include "app/core/trans.h"

#include <QString>

using platform::TIniFile;

namespace {

const QString kLanguage = QStringLiteral("Language");
const QString kStarLanguage = QStringLiteral("*Language");
const QString kTransliteration = QStringLiteral("Transliteration");
const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

QString StripTitleMark(const QString& title) {
  QString t = title;
  t.remove(QChar(kTitleMark));
  return t;
}

QString GetLangString(const QString& key, TIniFile* file, const QString& def) {
  if (key.isEmpty() || !file) return def;
  if (key.startsWith(QLatin1Char('*'))) return file->ReadString(kStarLanguage, key, QString());
  if (key == QLatin1String("_Hint")) return def;
  const QString v = file->ReadString(kLanguage, key, QString());
  if (!v.isEmpty()) {
    QString r = v;
    r.replace(QLatin1Char(';'), kCrLf);
    return r;
  }
  if (!def.isEmpty()) {
    QString w = def;
    w.replace(kCrLf, QStringLiteral(";"));
    file->WriteString(kLanguage, key, w);  // a read-only file keeps the default
  }
  return def;
}

namespace {

// The code point that ends at position i (a surrogate pair read as one).
char32_t CodePointBefore(const QString& text, qsizetype i) {
  const QChar c = text[i - 1];
  if (c.isLowSurrogate() && i >= 2 && text[i - 2].isHighSurrogate())
    return QChar::surrogateToUcs4(text[i - 2], c);
  return c.unicode();
}

bool IsApostrophe(char32_t c) { return c == u'\'' || c == u'\u2019' || c == u'\u02BC'; }

bool InWord(char32_t c) { return QChar::isLetter(c) || QChar::isMark(c); }

// A name's words are its runs of letters: a slash, a parenthesis, a hyphen, a quote, a blank or any other
// sign before a letter begins a word, so "/Шевченко/" and "Петренко-Шевченко" read as the same surname
// alone does. An apostrophe between letters (Мар'яна) stays inside its word.
bool AtWordStart(const QString& text, qsizetype i) {
  if (i == 0) return true;
  const char32_t before = CodePointBefore(text, i);
  if (InWord(before)) return false;
  if (!IsApostrophe(before)) return true;
  const qsizetype at = i - 1;
  return at == 0 || !InWord(CodePointBefore(text, at));
}

// Whether a letter that begins a word is written as a capital of a word in title case ("Щукин") rather
// than of a word in capitals ("ЩУКИН"): by the letter after it in its word; a word of one letter (an
// initial) follows the text, which is in capitals when one of its words has two capitals in a row.
bool TitleCaseWordAt(const QString& text, qsizetype i) {
  qsizetype next = i + 1;
  while (next < text.size() && text[next].isMark()) ++next;
  if (next < text.size() && text[next].isLetter()) return text[next] == text[next].toLower();
  for (qsizetype k = 1; k < text.size(); ++k) {
    const QChar a = text[k - 1], b = text[k];
    if (a.isLetter() && b.isLetter() && a != a.toLower() && b != b.toLower()) return false;
  }
  return true;
}

}  // namespace

QString Transliterate(TIniFile* file, const QString& text, int variant) {
  QString result;
  if (!file || text.isEmpty()) return result;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool wordStart = AtWordStart(text, i);
    QString v;
    if (wordStart) v = file->ReadString(kTransliteration, QStringLiteral("1") + c, QString());
    if (v.isEmpty()) v = file->ReadString(kTransliteration, QString(c), QString());
    if (v.isEmpty()) {
      result += c;
      continue;
    }
    const QStringList parts = v.split(QLatin1Char(';'));
    QString chosen;
    bool chosenSet = false;
    if (variant == 3 && parts.size() == 3) {
      chosen = parts[2];
      chosenSet = true;
    }
    if (!chosenSet && (variant == 2 || variant == 3) && parts.size() == 2) {
      chosen = parts[1];
      chosenSet = true;
    }
    if (!chosenSet) chosen = parts[0];
    if (c == c.toUpper() && !chosen.isEmpty()) {
      if (wordStart && chosen.size() > 1 && TitleCaseWordAt(text, i))
        chosen = chosen.left(1).toUpper() + chosen.mid(1, 5);
      else
        chosen = chosen.toUpper();
    }
    result += chosen;
  }
  return result;
}

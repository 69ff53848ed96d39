// The GEDCOM reader's line lexer: walks the lines of a decoded Source (CR, LF or CR LF), gives each line's
// trimmed text, and takes a line apart into level, tag (looked up once as a small code) and value. Knows
// nothing of records: the record state lives in GedcomReader.cpp. Internal to the reader.
// Thread safety: stateless but for the cursor and the buffers a caller owns; several threads lex one
// Source at once, each with its own cursor, buffers and decoder.
#pragma once

#include "app/core/GedcomSource.h"

#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <algorithm>
#include <cstdint>

namespace gedcom {

// Whether a character is more than a blank or control character (the trimming of a line's text).
inline bool Visible(char16_t c) { return c > 0x20; }

// Walks the lines of [pos, end) of a source. Lines end at CR, LF or CR LF; pos must be a line start.
class LineCursor {
 public:
  LineCursor(const Source& s, qsizetype pos, qsizetype end) : s_(s), pos_(pos), end_(end) {}

  // The next line, blank or not: its start, its length and whether it holds a visible character.
  bool Next(qsizetype& start, qsizetype& length, bool& text) {
    if (pos_ >= end_) return false;
    start = pos_;
    text = false;
    if (s_.enc == Encoding::Utf16) {
      const char16_t* p = reinterpret_cast<const char16_t*>(s_.text.constData());
      qsizetype i = pos_;
      for (; i < end_ && p[i] != u'\r' && p[i] != u'\n'; ++i) text = text || p[i] > 0x20;
      return Finish(p, i, length);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(s_.bytes.constData());
    qsizetype i = pos_;
    for (; i < end_ && p[i] != '\r' && p[i] != '\n'; ++i) text = text || p[i] > 0x20;
    return Finish(p, i, length);
  }

  // The next line with a visible character; blank lines change no state of any pass.
  bool NextText(qsizetype& start, qsizetype& length) {
    bool text = false;
    while (Next(start, length, text))
      if (text) return true;
    return false;
  }

  qsizetype Position() const { return pos_; }

 private:
  template <typename Unit>
  bool Finish(const Unit* p, qsizetype i, qsizetype& length) {
    length = i - pos_;
    // A line break pair CR LF counts once; the whole source is looked at, so a range that ends between
    // the two never makes the LF a line of its own.
    const qsizetype size = s_.Size();
    if (i < size && p[i] == '\r' && i + 1 < size && p[i + 1] == '\n') ++i;
    pos_ = i < size ? i + 1 : i;
    return true;
  }

  const Source& s_;
  qsizetype pos_, end_;
};

inline bool IsBlankOrCtl(QChar c) { return c.unicode() <= u' '; }

inline QStringView TrimView(QStringView v) {
  qsizetype b = 0;
  qsizetype e = v.size();
  while (b < e && IsBlankOrCtl(v[b])) ++b;
  while (e > b && IsBlankOrCtl(v[e - 1])) --e;
  return v.mid(b, e - b);
}

// The trimmed text of the line at [s, s + n); a view into the source's text or into holder. decodeUtf8:
// the line is UTF-8 (the header's decision); the line is Windows-1251 otherwise.
QStringView LineText(const Source& l, qsizetype s, qsizetype n, QString& holder, bool decodeUtf8,
                     QStringDecoder& decoder);

// The tags the rules name, as small codes: each line's tag is looked up once, then compared as a number.
enum Tag : std::uint8_t {
  tOther,
  tADOP,
  tASSO,
  tBIRT,
  tCAUS,
  tCHAN,
  tCHAR,
  tCHIL,
  tCONC,
  tCONT,
  tDATE,
  tDEAT,
  tEMAIL,
  tEVEN,
  tFAMC,
  tFAMS,
  tFAX,
  tFILE,
  tGIVN,
  tHEAD,
  tHUSB,
  tINDIVIDUALINTERNALHYPERLINK,
  tLAST2,
  tMARR,
  tMIDDLE,
  tNAME,
  tNOTE,
  tNPFX,
  tNSFX,
  tOBJE,
  tPHON,
  tPLAC,
  tPRIM,
  tRELA,
  tRESI,
  tSEX,
  tSOUR,
  tSURN,
  tTIME,
  tTITL,
  tTYPE,
  tUNIONS,
  tWIFE,
  tWWW,
  t_MARNM,
  t_UID,
};
inline constexpr struct {
  const char* text;
  Tag tag;
} kTags[] = {
    {"ADOP", tADOP},
    {"ASSO", tASSO},
    {"BIRT", tBIRT},
    {"CAUS", tCAUS},
    {"CHAN", tCHAN},
    {"CHAR", tCHAR},
    {"CHIL", tCHIL},
    {"CONC", tCONC},
    {"CONT", tCONT},
    {"DATE", tDATE},
    {"DEAT", tDEAT},
    {"EMAIL", tEMAIL},
    {"EVEN", tEVEN},
    {"FAMC", tFAMC},
    {"FAMS", tFAMS},
    {"FAX", tFAX},
    {"FILE", tFILE},
    {"GIVN", tGIVN},
    {"HEAD", tHEAD},
    {"HUSB", tHUSB},
    {"INDIVIDUALINTERNALHYPERLINK", tINDIVIDUALINTERNALHYPERLINK},
    {"LAST2", tLAST2},
    {"MARR", tMARR},
    {"MIDDLE", tMIDDLE},
    {"NAME", tNAME},
    {"NOTE", tNOTE},
    {"NPFX", tNPFX},
    {"NSFX", tNSFX},
    {"OBJE", tOBJE},
    {"PHON", tPHON},
    {"PLAC", tPLAC},
    {"PRIM", tPRIM},
    {"RELA", tRELA},
    {"RESI", tRESI},
    {"SEX", tSEX},
    {"SOUR", tSOUR},
    {"SURN", tSURN},
    {"TIME", tTIME},
    {"TITL", tTITL},
    {"TYPE", tTYPE},
    {"UNIONS", tUNIONS},
    {"WIFE", tWIFE},
    {"WWW", tWWW},
    {"_MARNM", t_MARNM},
    {"_UID", t_UID},
};

inline Tag TagCode(QStringView v) {
  if (v.size() < 3 || v.size() > 27) return tOther;
  for (const auto& t : kTags) {
    const char* p = t.text;
    if (p[0] != v[0].unicode()) continue;
    qsizetype i = 0;
    while (i < v.size() && p[i] && v[i].unicode() == char16_t(static_cast<unsigned char>(p[i]))) ++i;
    if (i == v.size() && p[i] == 0) return t.tag;
  }
  return tOther;
}

// A trimmed line taken apart: level (-1 when the line has no leading digits), tag (the second word),
// value (the text after the tag and one blank) and the third word.
struct Line {
  QStringView text;
  int level = -1;
  QStringView tag;
  Tag code = tOther;
  QStringView value;
  qsizetype tail = 0;  // blanks kept after the value (KeepBlanks)

  explicit Line(QStringView t) : text(t) {
    qsizetype i = 0;
    int lv = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
      if (lv < 1000) lv = lv * 10 + (t[i].unicode() - u'0');
      ++i;
    }
    if (i > 0) level = lv;
    // Second word: skip the first word, then blanks.
    qsizetype k = 0;
    while (k < t.size() && t[k] != u' ') ++k;
    while (k < t.size() && t[k] == u' ') ++k;
    qsizetype e = k;
    while (e < t.size() && t[e] != u' ') ++e;
    tag = t.mid(k, e - k);
    code = TagCode(tag);
    if (e < t.size()) value = t.mid(e + 1);
  }

  // The value cut to max characters. A value that a CONC line continues keeps the blanks it ended with
  // (KeepBlanks): writers often split a text at a blank, which belongs between the two words.
  QString Value(qsizetype max) const {
    QString v = value.left(max).toString();
    if (tail > 0 && v.size() < max) v += QString(std::min(tail, max - v.size()), u' ');
    return v;
  }

  // blanks: the blanks the line's text ended with before it was trimmed. On a line with no value but
  // its tag, the first of them only separates the tag from the value.
  void KeepBlanks(qsizetype blanks) { tail = value.isEmpty() ? std::max<qsizetype>(0, blanks - 1) : blanks; }

  // Word n (1-based) of the line split at blanks, runs of blanks counting as one.
  QString Word(int n) const {
    qsizetype k = 0;
    int w = 0;
    while (k < text.size()) {
      while (k < text.size() && text[k] == u' ') ++k;
      if (k >= text.size()) break;
      qsizetype e = k;
      while (e < text.size() && text[e] != u' ') ++e;
      if (++w == n) return text.mid(k, e - k).toString();
      k = e;
    }
    return QString();
  }
};

// The start of the first line after position p (p itself when it is the end).
inline qsizetype NextLineStart(const Source& src, qsizetype p) {
  const qsizetype n = src.Size();
  while (p < n && src.At(p) != u'\r' && src.At(p) != u'\n') ++p;
  if (p < n && src.At(p) == u'\r' && p + 1 < n && src.At(p + 1) == u'\n') ++p;
  return std::min(n, p + 1);
}

// The blanks (U+0020) among the blanks and control characters that end the line [s, s + n): what a
// value continued by CONC keeps. Control characters (a CR before a LF, a tab) are never kept.
inline qsizetype TrailingBlanks(const Source& src, qsizetype s, qsizetype n) {
  if (src.markAsHead && s == 0) return 0;
  qsizetype blanks = 0;
  for (qsizetype k = s + n; k > s && src.At(k - 1) <= 0x20; --k)
    if (src.At(k - 1) == u' ') ++blanks;
  return blanks;
}

// Whether the first visible unit of a line with text is the digit 0: only such a line can be level 0.
inline bool MayBeLevel0(const Source& src, qsizetype s) {
  if (src.markAsHead && s == 0) return true;
  while (!Visible(src.At(s))) ++s;
  return src.At(s) == u'0';
}

}  // namespace gedcom

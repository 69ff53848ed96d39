// The line lexer's one decoding step: a line's trimmed text.
#include "app/core/GedcomLexer.h"

#include <cstdint>

namespace gedcom {

QStringView LineText(const Source& l, qsizetype s, qsizetype n, QString& holder, bool decodeUtf8,
                     QStringDecoder& decoder) {
  if (l.markAsHead && s == 0) return u"0 HEAD";
  if (l.enc == Encoding::Utf16) return TrimView(QStringView(l.text).mid(s, n));
  if (l.enc == Encoding::Utf8Bom) decodeUtf8 = true;
  QByteArrayView raw = QByteArrayView(l.bytes).sliced(s, n);
  qsizetype b = 0, e = raw.size();
  while (b < e && std::uint8_t(raw[b]) <= 0x20) ++b;
  while (e > b && std::uint8_t(raw[e - 1]) <= 0x20) --e;
  raw = raw.sliced(b, e - b);
  bool ascii = true;
  if (decodeUtf8)
    for (char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (decodeUtf8 && !ascii)
    DecodeUtf8Into(raw, holder, decoder);
  else
    DecodeAnsiInto(raw, holder);  // ASCII reads the same in both decodings
  return TrimView(holder);
}

}  // namespace gedcom

/*
 * Turns a QTextDocument into RTF bytes in one pass over its blocks and fragments. Each block
 * becomes a \pard paragraph with its spacing and centring, each text fragment becomes a braced
 * group of font, size, colour and style controls, and each image fragment becomes an embedded PNG.
 * Tables collects the fonts and colours the body refers to while the body is written, so the
 * header holding both tables is built only after the body and is put in front of it. WriteRtfFile
 * hands the finished bytes to WriteWholeFile.
 */
#include "platform/qt/RtfWriter.h"

#include "platform/qt/TargetFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <vector>

namespace platform {

namespace {

// Font and colour tables, filled while the body is written. The numbers they hand out become the
// \f and \cf/\highlight indexes, so entries are only ever appended and never reordered.
class Tables {
 public:
  int Color(const QColor& c) {
    // Alpha is masked off, so colours that differ only in alpha share one entry. The first colour
    // asked for gets 1 and a second one gets 2; asking for the first again returns 1.
    const QRgb rgb = c.rgb() & 0xFFFFFFu;
    for (size_t i = 0; i < colors_.size(); ++i)
      if (colors_[i] == rgb) return int(i) + 1;  // index 0 is the automatic colour
    colors_.push_back(rgb);
    return int(colors_.size());
  }
  int Font(const QString& face) {
    // An empty family is stored as Arial. The first font asked for becomes \f0, the \deff0
    // default, which is why DocumentToRtf registers the document's default family first.
    const QString f = face.isEmpty() ? QStringLiteral("Arial") : face;
    const int i = fonts_.indexOf(f);
    if (i >= 0) return i;
    fonts_ << f;
    return int(fonts_.size()) - 1;
  }
  QByteArray Header() const {
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1{\\fonttbl";
    for (int i = 0; i < fonts_.size(); ++i) {
      out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset204 ";
      out += Escape(fonts_[i]);
      out += ";}";
    }
    out += "}\r\n{\\colortbl ;";
    for (QRgb c : colors_) {
      out += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
             QByteArray::number(qBlue(c)) + ";";
    }
    out += "}\r\n";
    return out;
  }
  static QByteArray Escape(const QString& text) {
    QByteArray out;
    for (const QChar ch : text) {
      const ushort u = ch.unicode();
      if (u == '\\' || u == '{' || u == '}') {
        out += '\\';
        out += char(u);
      } else if (u == '\t') {
        out += "\\tab ";
      } else if (u == 0x2028 || u == '\n') {
        out += "\\line ";
      } else if (u == 0x2029 || u == '\r') {
        out += "\\par ";
      } else if (u < 0x20) {
        // other control characters carry no text
      } else if (u < 0x80) {
        out += char(u);
      } else {
        // RTF numbers are signed 16-bit; each UTF-16 unit of a surrogate pair is written in turn.
        out += "\\u" + QByteArray::number(int(short(u))) + "?";
      }
    }
    return out;
  }

 private:
  std::vector<QRgb> colors_;
  QStringList fonts_;
};

// A pixel counts as 15 twips, so 20 px gives 300 and 0.5 px (7.5) rounds to 8.
int Twips(double px) { return int(std::lround(px * 15.0)); }

// Returns the image resource named by the format as a \pict group. It returns nothing, so the
// picture is left out, when the resource holds no image or PNG encoding fails. \picw and \pich
// give the PNG's pixel size, while the goal sizes use the format's width and height when set, else
// the image's, in twips.
QByteArray Picture(const QTextDocument& doc, const QTextImageFormat& f) {
  const QVariant res = doc.resource(QTextDocument::ImageResource, QUrl(f.name()));
  QImage image = res.value<QImage>();
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  if (!image.save(&buf, "PNG")) return {};
  const int w = f.width() > 0 ? int(std::lround(f.width())) : image.width();
  const int h = f.height() > 0 ? int(std::lround(f.height())) : image.height();
  QByteArray out = "{\\pict\\pngblip\\picw" + QByteArray::number(image.width()) + "\\pich" +
                   QByteArray::number(image.height()) + "\\picwgoal" + QByteArray::number(Twips(w)) +
                   "\\pichgoal" + QByteArray::number(Twips(h)) + "\r\n";
  const QByteArray hex = png.toHex();
  // The PNG's hex digits are written 128 to a line.
  for (qsizetype i = 0; i < hex.size(); i += 128) out += hex.mid(i, 128) + "\r\n";
  out += "}";
  return out;
}

}  // namespace

QByteArray DocumentToRtf(const QTextDocument& doc) {
  Tables t;
  t.Font(doc.defaultFont().family());
  QByteArray body;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat bf = block.blockFormat();
    body += "\\pard";
    if (bf.topMargin() > 0) body += "\\sb" + QByteArray::number(Twips(bf.topMargin()));
    if (bf.bottomMargin() > 0) body += "\\sa" + QByteArray::number(Twips(bf.bottomMargin()));
    // Only horizontal centring is carried over; any other alignment stays as \pard resets it.
    if (bf.alignment() & Qt::AlignHCenter) body += "\\qc";
    body += ' ';
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      const QTextCharFormat cf = frag.charFormat();
      if (cf.isImageFormat()) {
        body += Picture(doc, cf.toImageFormat());
        continue;
      }
      QByteArray ctl = "{";
      const QFont font = cf.font();
      ctl += "\\f" + QByteArray::number(t.Font(font.family()));
      const double pt = cf.fontPointSize() > 0 ? cf.fontPointSize() : doc.defaultFont().pointSizeF();
      // \fs counts half-points, so 10.5 pt gives 21. A run without its own size takes the default
      // font's size, and when neither is positive no \fs is written.
      if (pt > 0) ctl += "\\fs" + QByteArray::number(int(std::lround(pt * 2)));
      if (cf.hasProperty(QTextFormat::ForegroundBrush))
        ctl += "\\cf" + QByteArray::number(t.Color(cf.foreground().color()));
      // A highlight is written only for a background brush that is set and is not NoBrush.
      if (cf.hasProperty(QTextFormat::BackgroundBrush) && cf.background().style() != Qt::NoBrush)
        ctl += "\\highlight" + QByteArray::number(t.Color(cf.background().color()));
      if (cf.fontWeight() >= QFont::Bold) ctl += "\\b";
      if (cf.fontItalic()) ctl += "\\i";
      if (cf.fontUnderline()) ctl += "\\ul";
      if (cf.fontStrikeOut()) ctl += "\\strike";
      // Each run is its own brace group, so its controls end with it and do not leak into the next
      // run.
      body += ctl + ' ' + Tables::Escape(frag.text()) + "}";
    }
    body += "\\par\r\n";
  }
  // The header can only be built now, after the body has filled both tables.
  return t.Header() + body + "}\r\n";
}

QString WriteRtfFile(const QString& fileName, const QTextDocument& doc, TSaveError* why) {
  return WriteWholeFile(fileName, DocumentToRtf(doc), why);
}

}  // namespace platform

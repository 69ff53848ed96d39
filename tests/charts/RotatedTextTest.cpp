// Radial texts of the fan chart: the lines of a sector in order on both halves of the circle, each along
// its own radius and inside its sector, and drawn at the size the canvas measures them.
#include "app/charts/RotatedText.h"
#include "platform/qt/Canvas.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kSide = 1600;
constexpr double kCentre = kSide / 2.0;
constexpr double kRadius = 560;
// A pixel the text left white (most of them): no ink, whatever its gray.
constexpr QRgb kBlank = 0xFFFFFFFFu;

struct Ink {
  std::vector<double> angles;  // screen angle of every inked pixel about the centre, degrees
  double Mean() const {
    double sum = 0;
    for (double a : angles) sum += a;
    return angles.empty() ? 0 : sum / double(angles.size());
  }
};

// Screen angle in degrees (y down), unwrapped around `around` so that a sector near 0/360 stays whole.
double AngleAt(int x, int y, double around) {
  double a = std::atan2(y - kCentre, x - kCentre) * 180.0 / std::numbers::pi;
  while (a < around - 180) a += 360;
  while (a > around + 180) a -= 360;
  return a;
}

Ink DrawLine(const QString& text, int height, double e, double d, double around) {
  // One picture for every line, whitened each time: a new one per line would be ten megabytes of fresh
  // memory per line.
  static QImage img(kSide, kSide, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.setPen(Qt::black);
    DrawRotatedText(p, QStringLiteral("Arial"), height, 0, 400, text, e, d, kRadius, kCentre, kCentre);
  }
  Ink ink;
  for (int y = 0; y < kSide; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < kSide; ++x)
      if (row[x] != kBlank && qGray(row[x]) < 128) ink.angles.push_back(AngleAt(x, y, around));
  }
  return ink;
}

// A sector of 15 degrees at angle e with three lines, offsets as the fan chart gives them. On the screen
// the sector's middle lies at 180 + e degrees. On the left half the first line is the most clockwise;
// on the right half, where lines are turned over to stay readable, the first line is the most
// counter-clockwise (the mirror image), and on both every line stays inside the sector.
TEST(RotatedText, SectorLinesKeepTheirOrderAndTheirSector) {
  const double span = 15;
  const QStringList lines = {QStringLiteral("Северцев"), QStringLiteral("Яков Григорьевич"),
                             QStringLiteral("1901-1970")};
  for (double e : {30.0, 60.0, 120.0, 200.0, 250.0, 300.0}) {
    SCOPED_TRACE(e);
    const bool turned = e > 90 && e < 270;
    const double middle = 180 + e;
    std::vector<double> means;
    for (int i = 0; i < lines.size(); ++i) {
      const double d = (0.5 - double(i + 1) / double(lines.size() + 1)) * span;
      const Ink ink = DrawLine(lines[i], -18, e, d, middle);
      ASSERT_FALSE(ink.angles.empty()) << i;
      for (double a : ink.angles) ASSERT_LE(std::abs(a - middle), span / 2) << "line " << i << " leaves its sector";
      means.push_back(ink.Mean());
    }
    for (std::size_t i = 1; i < means.size(); ++i) {
      if (turned)
        EXPECT_LT(means[i - 1], means[i]) << "line " << i;
      else
        EXPECT_GT(means[i - 1], means[i]) << "line " << i;
    }
  }
}

// A positive height is a cell height, as on the canvas: the drawn name is as long as the canvas measures it
// (the width the fan chart's line fitting relies on), not about an eighth longer.
TEST(RotatedText, DrawnWidthIsTheMeasuredWidth) {
  const QString name = QStringLiteral("Константинопольский");
  for (int height : {24, -24, 40}) {
    SCOPED_TRACE(height);
    platform::TImageCanvas canvas(10, 10);
    canvas.Font.Name = QStringLiteral("Arial");
    canvas.Font.Height = height;
    const int measured = canvas.TextWidth(name);
    // Drawn along the radius pointing left (e = 0): its length shows as a horizontal extent.
    QImage img(kSide, kSide, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
      QPainter p(&img);
      p.setPen(Qt::black);
      DrawRotatedText(p, QStringLiteral("Arial"), height, 0, 400, name, 0, 0, kRadius, kCentre, kCentre);
    }
    int left = kSide, right = -1;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        if (qGray(img.pixel(x, y)) < 200) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    ASSERT_GE(right, left);
    EXPECT_NEAR(right - left + 1, measured, measured * 0.04);
  }
}

}  // namespace

namespace {

// Whether a text holds half of a character outside the Basic Multilingual Plane.
bool HasLoneSurrogate(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i].isHighSurrogate() && (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())) return true;
    if (s[i].isLowSurrogate() && (i == 0 || !s[i - 1].isHighSurrogate())) return true;
  }
  return false;
}

// Arc text (the fan chart's sectors on the ring) is drawn character by character: a character outside the
// Basic Multilingual Plane, or a letter with its combining accent, is one piece, never two halves drawn as
// boxes (and swapped on the lower half, where the pieces go in reverse order). On both halves the pieces
// read the text in order and share the span evenly, one step per character.
TEST(RotatedText, ArcTextDrawsWholeCharacters) {
  struct Case {
    const char16_t* text;
    int characters;
  } const cases[] = {
      {u"𝔄𝔟𝔤", 3}, {u"𠀀 Ли", 4}, {u"Иван", 4}, {u"e\u0301x", 2}, {u"𝔄", 1},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    for (const double g : {45.0, 225.0}) {
      SCOPED_TRACE(text.toStdString() + " at " + std::to_string(g));
      const std::vector<TArcPiece> pieces = ArcPieces(-20, text, g, kRadius, kCentre, kCentre, 30);
      ASSERT_EQ(int(pieces.size()), c.characters);
      QString read;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const TArcPiece& p = pieces[g >= 180 ? pieces.size() - 1 - i : i];
        EXPECT_FALSE(HasLoneSurrogate(p.text));
        read += p.text;
      }
      EXPECT_EQ(read, text);
      // Evenly spread: the escapements step by span / characters.
      if (pieces.size() > 1) {
        EXPECT_EQ(std::abs(pieces[0].esc - pieces[1].esc), int(std::lround(300.0 / c.characters)));
      }
    }
  }
}

// One character on the arc is drawn whole at the arc's middle, upright to its radius: the same picture
// as the character drawn there as one text. Two halves of it drawn apart are two boxes elsewhere.
TEST(RotatedText, OneCharacterOnTheArcIsDrawnWhole) {
  for (const char16_t* ch : {u"𝔄", u"𠀀", u"Ж"}) {
    const QString text = QString::fromUtf16(ch);
    for (const double g : {60.0, 240.0}) {
      SCOPED_TRACE(text.toStdString() + " at " + std::to_string(g));
      QImage drawn(kSide, kSide, QImage::Format_RGB32), expected(kSide, kSide, QImage::Format_RGB32);
      drawn.fill(Qt::white);
      expected.fill(Qt::white);
      const double span = 20;
      {
        QPainter p(&drawn);
        DrawArcText(p, QStringLiteral("Arial"), -30, 0, 400, text, g, kRadius, kCentre, kCentre, span);
      }
      {
        // The middle of the span on the circle; on the lower half the text is turned over.
        const double start = span / 2.0 + 90.0 - g;
        const double theta = (start - 180.0) * std::numbers::pi / 180.0;
        const int esc = int(std::nearbyint((g >= 180 ? start + 180.0 : start) * 10.0));
        const int height = -30 + int(std::trunc(2.0 / span));
        QPainter p(&expected);
        DrawTextEscaped(p, MakeRotatedFont(QStringLiteral("Arial"), height, 0, esc, 400), esc,
                        int(std::nearbyint(kCentre + kRadius * std::sin(theta))),
                        int(std::nearbyint(kCentre + kRadius * std::cos(theta))), text);
      }
      EXPECT_TRUE(drawn == expected);
    }
  }
}

}  // namespace

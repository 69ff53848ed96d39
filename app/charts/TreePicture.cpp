/*
 * Lays out a scheme tree once, in the constructor: the drawn texts, the picture width, and the
 * connector segments with their vertical extents. Draw can then paint any horizontal band by
 * drawing only the rows and segments that touch it. PaintBand and CutInto serve band-by-band
 * output through an image canvas attached at an offset. TreePageHeight gives page heights in whole
 * rows.
 */
#include "app/charts/TreePicture.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

using platform::TCanvas;

TTreePicture::TTreePicture(std::vector<TTreeRow> rows) : rows_(std::move(rows)) {
  const int n = int(rows_.size());
  height_ = n * kRow + 150;
  const QFontMetrics fm(platform::ToQFont(PictureFont()));
  // lastY holds the y of the last row met at each level, so that a row returning to a shallower
  // level can draw its connector up to its previous sibling.
  std::vector<int> lastY;  // last row of each level
  texts_.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const int L = std::max(0, rows_[size_t(i)].Level);
    if (int(lastY.size()) <= L) lastY.resize(size_t(L) + 1, 0);
    texts_.push_back(DrawnText(rows_[size_t(i)].Text));
    width_ = std::max(width_, fm.horizontalAdvance(texts_.back()) + kRow * L + 100);
    if (i > 0) {
      const int prev = std::max(0, rows_[size_t(i) - 1].Level);
      // Each connector starts at the row's middle (kRow × i + 25), runs 30 pixels left of the
      // indent, and then goes up. It stops just above the row when the previous row is shallower,
      // and 30 pixels higher otherwise. For example, levels 0, 1, 1 make row 2 run up from 125 to
      // 70, across row 1's connector at 75.
      const int x = kRow * L - 30;
      const int y = kRow * i + 25;
      auto add = [&](int x1, int y1, int x2, int y2) {
        segments_.push_back({QLine(x1, y1, x2, y2), std::min(y1, y2), std::max(y1, y2)});
      };
      add(kRow * L, y, x, y);
      const int up = prev < L ? kRow * i - 5 : kRow * i - 30;
      add(x, y, x, up);
      if (prev > L) add(x, up, x, lastY[size_t(L)]);
    }
    lastY[size_t(L)] = kRow * i + 25;
  }
}

platform::TCanvasFont TTreePicture::PictureFont() {
  platform::TCanvasFont f;
  f.Name = QStringLiteral("Arial");
  f.Height = platform::TCanvasFont::HeightFromPoints(32);
  return f;
}

QString TTreePicture::DrawnText(const QString& text) {
  QString t = text;
  for (QChar& ch : t) {
    const char16_t u = ch.unicode();
    if (u == '\r' || u == '\n' || u == '\t' || u == 0x2028 || u == 0x2029) ch = QLatin1Char(' ');
  }
  return t;
}

void TTreePicture::Draw(TCanvas& c, int y0, int y1) const {
  const int n = int(rows_.size());
  // One extra row on each side is included so that text and marks overlapping the band's edges are
  // drawn too; both ends are clamped to 0 .. n.
  const int first = std::clamp(y0 / kRow - 1, 0, n);
  const int last = std::clamp(y1 / kRow + 1, 0, n);
  c.Font = PictureFont();
  c.PenColor = platform::clBlack;
  c.PenWidth = 1;
  c.PenMode = platform::TPenMode::Copy;
  for (int i = first; i < last; ++i) {
    const TTreeRow& r = rows_[size_t(i)];
    const int L = std::max(0, r.Level);
    const int x = kRow * L;
    const int y = kRow * i;
    c.BrushStyle = platform::TBrushStyle::Solid;
    if (r.StateImage == 1) {
      c.BrushColor = platform::clBlue;
      c.Rectangle(x, y + 5, x + 40, y + 45);
    } else if (r.StateImage == 2) {
      c.BrushColor = platform::clRed;
      c.Ellipse(x, y + 5, x + 40, y + 45);
    }
    c.TransparentText = true;
    // StateImage 1 draws a blue square and 2 a red circle. For -1 the text moves in to x + 10; for
    // any other value it starts at x + 50.
    c.TextOut(r.StateImage == -1 ? x + 10 : x + 50, y, texts_[size_t(i)]);
  }
  for (const Segment& s : segments_) {
    // Segments are tested against the band widened by 2 pixels, so lines that end just outside it
    // are still drawn.
    if (s.bottom < y0 - 2 || s.top > y1 + 2) continue;
    c.Line(s.line.x1(), s.line.y1(), s.line.x2(), s.line.y2());
  }
}

void TTreePicture::PaintBand(QImage& band, int y0) const {
  platform::TImageCanvas c;
  c.AttachBand(band, y0);
  Draw(c, y0, y0 + band.height());
}

QImage TTreePicture::Cut(int y0, int h) const {
  QImage page;
  CutInto(page, y0, h);
  return page;
}

void TTreePicture::CutInto(QImage& page, int y0, int h) const {
  const QSize size(width_, std::max(1, h));
  // The page is reallocated only when its size or format differs, so repeated cuts of one size
  // reuse a single image.
  if (page.size() != size || page.format() != QImage::Format_RGB32) page = QImage(size, QImage::Format_RGB32);
  // Nothing is drawn below the picture's last row, so the page is white there.
  page.fill(0xFFFFFFFFu);
  if (y0 < height_) PaintBand(page, y0);
}

int TreePageHeight(int width, bool landscape) {
  const double h = landscape ? width * 70.0 / 99.0 : width * 99.0 / 70.0;
  const int rounded = int(std::nearbyint(h));
  // The height is rounded down to whole rows but is never less than one row. For example, width
  // 1000 in portrait gives 1414 and then 1400.
  return std::max(TTreePicture::kRow, rounded / TTreePicture::kRow * TTreePicture::kRow);
}

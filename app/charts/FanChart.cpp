/*
 * Draws an ancestor or descendant fan chart into a square white image whose side is twice the
 * outer radius of the last generation drawn. fanChart checks the input, sizes the picture from the
 * layout and hands it to TFanDrawer. TFanDrawer walks the entries in list order: it outlines each
 * sector with radial lines and arcs, flood-fills it with a colour and sends its text lines to a
 * text sink. Honeycomb fans shrink each ring and join every sector to an entry stored earlier
 * through a stub, a connector and a short arc, so that entry must come first in the list.
 */
#include "app/charts/FanChart.h"

#include "app/charts/RotatedText.h"
#include "app/core/UnitFunc.h"
#include "platform/qt/LargeImage.h"

#include <QPainter>

#include <algorithm>
#include <functional>
#include <cmath>
#include <numbers>

using platform::TImageCanvas;
using FColor = platform::TColor;

namespace {

// Row: outer radius (running sum), ring width anc./desc., placement anc./desc., lines anc./desc.,
// font size, font weight, wrap width, minimum area.
constexpr std::int32_t kLayout[kFanMaxGenerations][11] = {
    {0, 200, 400, 0, 0, 5, 5, 32, 600, 14, 300000},  {0, 200, 500, 1, 2, 3, 5, 36, 600, 25, 300000},
    {0, 300, 500, 1, 2, 4, 5, 36, 600, 20, 300000},  {0, 300, 500, 1, 2, 4, 5, 36, 600, 20, 300000},
    {0, 500, 500, 2, 2, 5, 5, 36, 600, 20, 253000},  {0, 500, 500, 2, 2, 5, 5, 36, 600, 20, 178000},
    {0, 500, 500, 2, 2, 4, 4, 34, 600, 20, 110000},  {0, 500, 500, 2, 2, 3, 3, 32, 600, 25, 67000},
    {0, 500, 500, 2, 2, 2, 2, 28, 600, 30, 39000},   {0, 500, 500, 2, 2, 2, 2, 20, 0, 35, 23000},
    {0, 500, 500, 2, 2, 1, 1, 18, 0, 40, 13000},     {0, 500, 500, 2, 2, 1, 1, 16, 0, 40, 5600},
    {0, 500, 500, 2, 2, 1, 1, 13, 0, 40, 2500},
};

// The picture starts white, so Fill skips this colour rather than flood-filling a sector that
// already has it.
constexpr FColor kWhite = 0xFFFFFF;
// Sectors drawn between two progress calls: a 13-generation descendant fan has some 10^5 of them.
constexpr int kFanProgressStep = 64;
// Honeycomb rings are shrunk by this much on each side; the connectors cross the gap.
constexpr int kGap = 20;
// A sector narrower than this (pixels, across its middle) is not filled: its seed could miss it.
constexpr double kMinFillWidth = 3.0;

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int Round(double v) { return static_cast<int>(std::nearbyint(v)); }

double Radians(double deg) { return deg * std::numbers::pi / 180.0; }

FColor Blend(FColor a, FColor b, int c, int d) {
  return static_cast<FColor>(BlendColors(static_cast<::TColor>(a), static_cast<::TColor>(b), c, d));
}


// The lines of a sector's text: the name fitted to the row's lines, the dates on a line of their own when
// the name fits the remaining lines at the row's own width.
QStringList SectorLines(const QString& name, const QString& dates, int row, int linesColumn,
                        const TFanLayout& layout) {
  const int lines = layout.At(row, linesColumn);
  const int width = layout.At(row, fcWrapWidth);
  QStringList out;
  // A one-line row joins the name and the dates on that line.
  if (lines == 1) {
    out << TrimCtl(name + QLatin1Char(' ') + dates);
  } else if (dates.size() > 1) {
    const int used = FitTextLines(name, &out, width, lines - 1);
    // Row 1, the centre, always joins name and dates; otherwise a name that misses the spare lines
    // is refitted with the dates appended.
    if (used != width || row == 1) {
      FitTextLines(name + QLatin1Char(' ') + dates, &out, width, lines);
    } else {
      out << dates;
    }
  } else {
    FitTextLines(name, &out, width, lines);
  }
  return out;
}

// Years win over full dates when both options are set, and brackets go only around a nonempty
// result.
QString DatesPart(const TFanOptions& o, const QString& y1, const QString& y2, const QString& d1,
                  const QString& d2) {
  QString dates;
  if (o.Years) {
    dates = y1 + y2;
  } else if (o.Dates) {
    dates = d1 + d2;
  }
  if (o.DateBrackets && !dates.isEmpty()) dates = QLatin1Char('(') + dates + QLatin1Char(')');
  return dates;
}

// The text code compares the angle with 180 after this shift, so orientation 1 puts every angle
// below 540 under 180 and orientation 2 puts every angle from -180 upward at or above it, fixing
// one line order for the whole chart.
double Orient(double theta, int orientation) {
  if (orientation == 1) return theta - 360.0;
  if (orientation == 2) return theta + 360.0;
  return theta;
}

// Holds the canvas centre and the state of one drawing call; Stopped tells the caller whether the
// progress callback cancelled the drawing part way.
class TFanDrawer {
 public:
  TFanDrawer(const TFanOptions& o, const TFanLayout& layout, TImageCanvas& canvas, TFanTextSink& text,
             const TFanProgress& progress)
      : o_(o), layout_(layout), canvas_(canvas), text_(text), progress_(progress) {
    // fanChart makes the canvas 2r square, so the centre is (r, r).
    cx_ = canvas.Width() / 2;
    cy_ = canvas.Height() / 2;
  }

  int DrawAncestors(std::vector<TPers>& aPers, int g);
  int DrawDescendants(const TFanList& list, int g);
  bool Stopped() const { return stopped_; }

 private:
  // Polls the progress callback every kFanProgressStep entries; true once the drawing is to stop.
  bool Stop(int drawn, int most) {
    // A drawn count of 0 always polls, which the grid pass of DrawAncestors uses once per
    // generation; stopped_ is never cleared.
    if (progress_ && drawn % kFanProgressStep == 0 && !progress_(drawn, most)) stopped_ = true;
    return stopped_;
  }
  QPoint P(double phi, double r) const { return platform::ArcPoint(cx_, cy_, r, -phi); }
  void Outline(double start, double end, int rin, int rout);
  // The arc of radius r between two drawing angles, the short way round.
  void ShortArc(double r, double a, double b);
  void Fill(const QPoint& seed, FColor color);
  void FillSector(double start, double end, int rin, int rout, FColor color);
  void Circle(int r) { canvas_.Arc(cx_, cy_, r, 0, 360); }
  void Rings(int g, int& rin, int& rout) const;

  void Sector(std::vector<TPers>& aPers, double start, double end, int index, const QString& place);
  void Sector2(const TFanList& list, int index);
  void AncestorText(const TPers& e, int a, int row, const QStringList& lines);
  void DescendantText(const TCoord& c, int a, int row, const QStringList& lines);
  void RootLines(int a, const QStringList& lines);

  const TFanOptions& o_;
  const TFanLayout& layout_;
  TImageCanvas& canvas_;
  TFanTextSink& text_;
  const TFanProgress& progress_;
  bool stopped_ = false;
  int cx_ = 0;
  int cy_ = 0;
  // Taken from the first ancestor entry and used only for the colour of the centre.
  QString rootSex_;
  // Descendant sectors: connector points and the colour given to each entry.
  std::vector<std::array<QPoint, 2>> points_;
  std::vector<FColor> colors_;
};

void TFanDrawer::Outline(double start, double end, int rin, int rout) {
  // The radial edges run one pixel past both arcs, so they overlap the arcs at the corners.
  canvas_.Line(P(start, rin - 1).x(), P(start, rin - 1).y(), P(start, rout + 1).x(), P(start, rout + 1).y());
  canvas_.Line(P(end, rin - 1).x(), P(end, rin - 1).y(), P(end, rout + 1).x(), P(end, rout + 1).y());
  // Canvas arcs run counter-clockwise from their first angle: from -end to -start is this sector's span.
  canvas_.Arc(cx_, cy_, rout, -end, -start);
  canvas_.Arc(cx_, cy_, rin, -end, -start);
}

void TFanDrawer::ShortArc(double r, double a, double b) {
  // For 350 and 10 the span of 340 exceeds 180, so lo becomes 350 and hi 370 and a 20-degree arc
  // crossing 360 is drawn; equal angles draw nothing.
  double lo = std::min(a, b);
  double hi = std::max(a, b);
  if (hi - lo > 180.0) {
    std::swap(lo, hi);
    hi += 360.0;
  }
  if (hi - lo <= 0) return;
  canvas_.Arc(cx_, cy_, r, -hi, -lo);
}

void TFanDrawer::Fill(const QPoint& seed, FColor color) {
  if (color == kWhite) return;
  canvas_.FloodFill(seed.x(), seed.y(), color);
}

void TFanDrawer::FillSector(double start, double end, int rin, int rout, FColor color) {
  // Width across the middle is the angle in radians times the mid radius: 0.05 degrees at radius
  // 2150 is about 1.9 pixels, so that sector is left unfilled.
  const int mid = (rout + rin) / 2;
  if (Radians(std::fabs(end - start)) * mid < kMinFillWidth) return;
  // The seed lies at the middle angle and middle radius, inside the outline just drawn.
  Fill(P((start + end) / 2.0, mid), color);
}

void TFanDrawer::Rings(int g, int& rin, int& rout) const {
  // The radii are running sums: with the ancestor widths, generation 3 spans 400 to 700, or 420 to
  // 680 in a honeycomb fan, leaving a 40-pixel gap between rings.
  rout = layout_.At(g, fcOuterRadius);
  rin = g > 1 ? layout_.At(g - 1, fcOuterRadius) : 0;
  if (IsHoneycomb(o_.FanType) && g > 1) {
    rout -= kGap;
    rin += kGap;
  }
}

void TFanDrawer::Sector(std::vector<TPers>& aPers, double start, double end, int index, const QString& place) {
  // The place length gives the generation, the root "0" being 1, and BinToInt of the place gives
  // the slot among the 2^(g-1) sectors.
  const int g = int(place.size());
  int rin = 0;
  int rout = 0;
  Rings(g, rin, rout);
  FColor color = kWhite;
  const bool colored = o_.Coloring != 0;
  if (g == 1) {
    Circle(rout);
    if (colored && AncestorSectorColor(o_, place, 0, rootSex_, color)) Fill(QPoint(cx_, cy_), color);
    return;
  }
  const double n = double(std::int64_t(1) << (g - 1));
  const double slot = double(BinToInt(place));
  // Negative angles ask for the slot's even share offset by 180: generation 3, slot 2 of 4 spans
  // 360 to 450.
  if (start < 0 || end < 0) {
    start = slot * 360.0 / n + 180.0;
    end = (slot + 1.0) * 360.0 / n + 180.0;
  }
  Outline(start, end, rin, rout);
  if (IsHoneycomb(o_.FanType)) {
    const double m = (start + end) / 2.0;
    // rin - kGap is the previous generation's unshrunk outer radius, the middle of the 40-pixel
    // gap, where the connectors meet.
    const QPoint stubIn = P(m, rin), stubOut = P(m, rin - kGap);
    canvas_.Line(stubIn.x(), stubIn.y(), stubOut.x(), stubOut.y());
    // The sector stores its outward connector ends and its angles; a later entry whose iPot names
    // this one reads them to join up.
    if (index >= 0 && size_t(index) < aPers.size()) {
      TPers& e = aPers[size_t(index)];
      e.aPoint[0] = P(m, rout + kGap);
      e.aPoint[1] = P(m, rout);
      e.rAn1 = start;
      e.rAn2 = end;
      const int ci = e.iPot;
      // g > 2 because the centre stores no connector points; the arc along rin - kGap links the
      // child's connector end to this stub when the two are more than a pixel apart.
      if (g > 2 && ci >= 0 && size_t(ci) < aPers.size()) {
        const TPers& child = aPers[size_t(ci)];
        canvas_.Line(child.aPoint[1].x(), child.aPoint[1].y(), child.aPoint[0].x(), child.aPoint[0].y());
        if (std::abs(child.aPoint[0].x() - stubOut.x()) > 1 || std::abs(child.aPoint[0].y() - stubOut.y()) > 1)
          ShortArc(rin - kGap, (child.rAn1 + child.rAn2) / 2.0, m);
      }
    }
  }
  if (colored && AncestorSectorColor(o_, place, start, rootSex_, color)) FillSector(start, end, rin, rout, color);
}

void TFanDrawer::Sector2(const TFanList& list, int index) {
  const TPers2& e = list.aPers2[size_t(index)];
  const TCoord& c = list.aCoord[size_t(index)];
  const int g = e.iLevel;
  int rin = 0;
  int rout = 0;
  Rings(g, rin, rout);
  const bool colored = o_.Coloring != 0;
  const std::array<FColor, 4>& C = o_.Colors;
  if (g == 1) {
    Circle(rout);
    if (colored) Fill(QPoint(cx_, cy_), e.sex == QLatin1String("F") ? C[3] : C[0]);
    return;
  }
  // Coordinates carry text angles, so 180 is added only for drawing, matching the offset of the
  // ancestor slots.
  const double start = c.rAn1 + 180.0;
  const double end = c.rAn2 + 180.0;
  Outline(start, end, rin, rout);
  const int parent = e.ID2;
  // The parent must be a valid index other than the entry itself; without one, a deeper entry
  // blends from white.
  const bool parentOk = parent >= 0 && size_t(parent) < list.aPers2.size() && parent != index;
  if (IsHoneycomb(o_.FanType)) {
    const double m = (start + end) / 2.0;
    const QPoint stubIn = P(m, rin), stubOut = P(m, rin - kGap);
    canvas_.Line(stubIn.x(), stubIn.y(), stubOut.x(), stubOut.y());
    points_[size_t(index)] = {P(m, rout + kGap), P(m, rout)};
    // The parent's points are read from points_, so parents must come earlier in the list; the
    // level-1 centre stores none.
    if (parentOk && list.aPers2[size_t(parent)].iLevel > 1) {
      const auto& pp = points_[size_t(parent)];
      canvas_.Line(pp[1].x(), pp[1].y(), pp[0].x(), pp[0].y());
      if (std::abs(pp[0].x() - stubOut.x()) > 1 || std::abs(pp[0].y() - stubOut.y()) > 1) {
        const TCoord& pc = list.aCoord[size_t(parent)];
        ShortArc(rin - kGap, (pc.rAn1 + pc.rAn2) / 2.0 + 180.0, m);
      }
    }
  }
  if (!colored) return;
  FColor color = kWhite;
  // Coloring 1 colours every sector by sex; other settings give second-generation entries a
  // palette colour and each deeper entry a lightened copy of its parent's, kept in colors_ for its
  // own children.
  if (o_.Coloring == 1) {
    color = e.sex == QLatin1String("F") ? C[3] : C[0];
  } else if (g == 2) {
    const int w = index;
    // The list index picks the colour: indexes up to 4 map straight to the palette, a later entry
    // whose next entry is deeper takes C[1], and the rest cycle, so index 6 gives C[1] and index 8
    // gives C[3].
    if (w <= 4) {
      color = C[size_t(w - 1)];
    } else if (size_t(w) + 1 < list.aPers2.size() && list.aPers2[size_t(w) + 1].iLevel > g) {
      color = C[1];
    } else {
      const int k = w % 4 == 0 ? 4 : w % 4;
      color = C[size_t(k - 1)];
    }
    colors_[size_t(index)] = color;
  } else {
    // BlendColors gets the parent's stored colour and white, with weights 1 and 3.
    color = Blend(parentOk ? colors_[size_t(parent)] : kWhite, kWhite, 1, 3);
    colors_[size_t(index)] = color;
  }
  FillSector(start, end, rin, rout, color);
}

void TFanDrawer::RootLines(int a, const QStringList& lines) {
  const int rout = layout_.At(a, fcOuterRadius);
  const int f = layout_.At(a, fcFontSize);
  const int height = platform::TCanvasFont::HeightFromPoints(f);
  const int c = int(lines.size());
  for (int i = 1; i <= c; ++i) {
    // The lines are spread evenly down the circle: radius 200, font 32 and three lines sit at -76,
    // 4 and 84 pixels from the centre.
    const int y = cy_ + Round(-0.7 * rout + i * 1.6 * rout / (c + 1) - f / 2.0);
    // Root text uses weight 700 whatever the row's weight column says.
    text_.RootText(cx_, y, height, 700, lines[i - 1]);
  }
}

void TFanDrawer::AncestorText(const TPers& e, int a, int row, const QStringList& lines) {
  const double n = double(std::int64_t(1) << (a - 1));
  const int rout = layout_.At(a, fcOuterRadius);
  const int place = layout_.At(a, fcPlaceAnc);
  // Place column 0 centres the lines, 1 bends them along arcs, and any other value turns them
  // radially.
  if (place == 0) {
    RootLines(a, lines);
    return;
  }
  const double slot = double(BinToInt(e.Place));
  // Text angles leave out the 180 drawing offset: generation 3, slot 2 gives (720 + 180) / 4 =
  // 225, the middle of its sector 360 to 450 less 180.
  double theta = row == 0 ? (slot * 360.0 + 180.0) / n : (e.rAn1 + e.rAn2) / 2.0 - 180.0;
  theta = Orient(theta, o_.Orientation);
  const int c = int(lines.size());
  if (place == 1) {
    const int f = layout_.At(a, fcFontSize);
    const int w = layout_.At(a, fcFontWeight);
    const int ring = layout_.At(a, fcRingAnc);
    for (int i = 1; i <= c; ++i) {
      const QString& line = lines[i - 1];
      // The arc span grows with the line's TextCharacters count against the wrap width, capped at
      // 333/n degrees: at generation 2 with wrap 25, a 10-character line spans 66.6 degrees.
      const double span =
          std::min(333.0 / n * double(TextCharacters(line).size()) / layout_.At(a, fcWrapWidth), 333.0 / n);
      // Below 180 the first line sits outermost, elsewhere innermost: radius 400, ring 200 and
      // three lines of size 36 give 368, 318, 268 or 232, 282, 332.
      const int radius = theta < 180 ? Round(rout - double(ring) * i / (c + 1) + f / 2.0)
                                     : Round(rout - double(ring) * (c + 1 - i) / (c + 1) - f / 2.0);
      text_.ArcText(-f, w, line, theta, radius, cx_, cy_, span);
    }
    return;
  }
  // Radial text takes the font of the chosen layout row, so a small sector can borrow a deeper
  // row's smaller font.
  const int r = row == 0 ? a : row;
  const int f = layout_.At(r, fcFontSize);
  const int w = layout_.At(r, fcFontWeight);
  const double span = row == 0 ? 360.0 / n : std::min(std::fabs(e.rAn1 - e.rAn2), 15.0);
  const int radius = Round(rout - layout_.At(a, fcRingAnc) / 2.0);
  for (int i = 1; i <= c; ++i) {
    // The lines spread evenly across the span about theta, plus a shift that grows with font size
    // and shrinks with radius; three lines over 15 degrees sit at 3.75, 0 and -3.75 before that
    // shift.
    const double d = (0.5 - double(i) / (c + 1)) * span + f * 130.0 / (std::numbers::pi * rout);
    text_.RotatedText(f, w, lines[i - 1], theta, d, radius, cx_, cy_);
  }
}

void TFanDrawer::DescendantText(const TCoord& co, int a, int row, const QStringList& lines) {
  const int rout = layout_.At(a, fcOuterRadius);
  const int place = layout_.At(a, fcPlaceDesc);
  if (place == 0) {
    RootLines(a, lines);
    return;
  }
  // Raw coordinates are already text angles, with no 180 to remove.
  const double theta = Orient((co.rAn1 + co.rAn2) / 2.0, o_.Orientation);
  const int c = int(lines.size());
  if (place == 1) {
    const int f = layout_.At(a, fcFontSize);
    const int w = layout_.At(a, fcFontWeight);
    const int ring = layout_.At(a, fcRingDesc);
    const double span = std::fabs(co.rAn1 - co.rAn2);
    for (int i = 1; i <= c; ++i) {
      const int radius = theta < 180 ? Round(rout - double(ring) * i / (c + 1) + f / 2.0)
                                     : Round(rout - double(ring) * (c + 1 - i) / (c + 1) - f / 2.0);
      text_.ArcText(-f, w, lines[i - 1], theta, radius, cx_, cy_, span);
    }
    return;
  }
  const int r = row == 0 ? a : row;
  const int f = layout_.At(r, fcFontSize);
  const int w = layout_.At(r, fcFontWeight);
  const double span = std::min(std::fabs(co.rAn1 - co.rAn2), 15.0);
  for (int i = 1; i <= c; ++i) {
    const double d = (0.5 - double(i) / (c + 1)) * span + f * 130.0 / (std::numbers::pi * rout);
    // rout - 250 is the middle of a 500-pixel ring, the width of every default descendant row past
    // the centre.
    text_.RotatedText(f, w, lines[i - 1], theta, d, rout - 250, cx_, cy_);
  }
}

int TFanDrawer::DrawAncestors(std::vector<TPers>& aPers, int g) {
  // front() is the root; fanChart refuses a list whose first place is not "0".
  rootSex_ = aPers.front().sex;
  const int type = o_.FanType;
  if (type == 0) {
    // The empty grid first: every place of every generation, coloured by its position.
    for (int a = 1; a <= g; ++a) {
      const std::int64_t n = std::int64_t(1) << (a - 1);
      for (std::int64_t w = 0; w < n; ++w) Sector(aPers, -1, -1, -1, IntToBin(w, a));
      if (Stop(0, int(aPers.size()))) return 0;
    }
  }
  int k = 0;
  double start = -1;
  double end = -1;
  double step = 0;
  QString group;
  bool haveGroup = false;
  for (size_t i = 0; i < aPers.size(); ++i) {
    TPers& e = aPers[i];
    const int a = int(e.Place.size());
    if (a < 1) continue;
    // From generation 5, types 3 and 4 share out the angles of the sector a group descends from; a
    // group is a run of entries whose places agree once one (type 3) or two (type 4) final
    // characters are dropped.
    if ((type == 3 || type == 4) && a >= 5) {
      // Inside a group each entry moves on by step; a new group resets start below, after this
      // move.
      start += step;
      end += step;
      const QString prefix = e.Place.left(type == 3 ? a - 1 : a - 2);
      if (!haveGroup || prefix != group) {
        haveGroup = true;
        group = prefix;
        int q = 1;
        // q counts the group's entries from this one, stopping at a different prefix or a deeper
        // place.
        while (i + size_t(q) < aPers.size()) {
          const QString& next = aPers[i + size_t(q)].Place;
          if (!next.startsWith(prefix) || next.size() > a) break;
          ++q;
        }
        const int ci = e.iPot;
        if (ci >= 0 && size_t(ci) < aPers.size()) {
          const TPers& c = aPers[size_t(ci)];
          start = c.rAn1;
          if (type == 3) {
            // Type 3 splits the child's span evenly: 400 to 440 with q = 4 gives 400-410, 410-420
            // and so on.
            step = (c.rAn2 - start) / q;
            end = start + step;
          } else if (q == 1) {
            end = c.rAn2;
          } else {
            const size_t ei = size_t(ci) + 1;
            const TPers& ee = ei < aPers.size() && aPers[ei].Place == prefix + QLatin1Char('1') ? aPers[ei] : c;
            step = (ee.rAn2 - start) / q;
            end = start + step;
          }
        }
      }
    }
    // Entries past g still advance the group angles above before they are skipped.
    if (a > g) continue;
    if (Stop(k, int(aPers.size()))) return k;
    ++k;
    int row = 0;
    // Types 1 and 2 draw sectors only up to generation 12; deeper entries, and every entry of type
    // 0 after the grid above, get text only.
    if ((type == 1 || type == 2) && a <= 12) {
      Sector(aPers, -1, -1, int(i), e.Place);
    } else if (type == 3 || type == 4) {
      const double s = a >= 5 ? start : -1;
      const double t = a >= 5 ? end : -1;
      Sector(aPers, s, t, int(i), e.Place);
      // Only types 3 and 4 choose a text row from the sector's area; the other types keep row 0,
      // the entry's own generation.
      row = SelectTextLayoutRow(layout_, a, 0, s, t);
    }
    AncestorText(e, a, row, BuildAncestorSectorText(e, a, row, layout_, o_));
  }
  return k;
}

int TFanDrawer::DrawDescendants(const TFanList& list, int g) {
  const size_t n = list.aPers2.size();
  // Connector points and colours restart with each chart and are indexed like the list.
  points_.assign(n, {});
  colors_.assign(n, kWhite);
  int k = 0;
  // Only positions present in both lists are drawn, and entries outside generations 1 to g are
  // skipped without being counted.
  for (size_t s = 0; s < n && s < list.aCoord.size(); ++s) {
    const TPers2& e = list.aPers2[s];
    const int a = e.iLevel;
    if (a < 1 || a > g) continue;
    if (Stop(k, int(n))) return k;
    ++k;
    Sector2(list, int(s));
    const TCoord& c = list.aCoord[s];
    const int row = SelectTextLayoutRow(layout_, a, 1, c.rAn1, c.rAn2);
    // An entry with a nonempty sSupr keeps its sector but gets no text.
    if (e.sSupr.isEmpty()) DescendantText(c, a, row, BuildDescendantSectorText(e, a, row, layout_, o_));
  }
  return k;
}

}  // namespace

// Row 0 stays zero and column 0 holds the row number; the outer-radius column copies the zero
// first column of kLayout until SetRunningSums fills it.
TFanLayout::TFanLayout() {
  for (int r = 0; r <= kFanMaxGenerations; ++r) FanLayout[size_t(r)].fill(0);
  for (int r = 1; r <= kFanMaxGenerations; ++r) {
    FanLayout[size_t(r)][0] = r;
    for (int c = 1; c <= 11; ++c) FanLayout[size_t(r)][size_t(c)] = kLayout[r - 1][c - 1];
  }
}

void TFanLayout::SetRunningSums(int direction) {
  // Ancestor widths 200, 200, 300, 300, 500 sum to radii 200, 400, 700, 1000, 1500, and descendant
  // widths 400, 500, 500 to 400, 900, 1400; a second call overwrites the radii.
  const int column = direction == 1 ? fcRingDesc : fcRingAnc;
  std::int32_t sum = 0;
  for (int g = 1; g <= kFanMaxGenerations; ++g) {
    sum += FanLayout[size_t(g)][size_t(column)];
    FanLayout[size_t(g)][fcOuterRadius] = sum;
  }
}

// Row 0 means the generation's own row, returned also for unknown angles or a ring not 500 wide;
// the column read is fcRingAnc + direction, so descendants rely on fcRingDesc being the next
// column.
int SelectTextLayoutRow(const TFanLayout& layout, int a, int direction, double start, double end) {
  if (a < 1 || a > kFanMaxGenerations) return 0;
  if (start < 0 || end < 0 || layout.At(a, fcRingAnc + direction) != 500) return 0;
  const double outer = layout.At(a, fcOuterRadius);
  const double inner = a > 1 ? layout.At(a - 1, fcOuterRadius) : 0;
  // The area of the ring sector: generation 6 of the ancestor radii (1500 to 2000) gives about
  // 15,272 per degree, or 305,433 for 20 degrees.
  const double area = (outer * outer - inner * inner) * std::numbers::pi * std::fabs(start - end) / 360.0;
  // From generation 5, the first row from 5 upward whose minimum area fits is taken, so 20 degrees
  // at generation 6 gets row 5; failing that, the deepest row up to 12 whose minimum still exceeds
  // the area is taken, so 1 degree gets row 10.
  if (a >= 5) {
    for (int h = 5; h <= a; ++h)
      if (layout.At(h, fcMinArea) <= area) return h;
  }
  if (a + 1 <= 12) {
    for (int h = 12; h >= a + 1; --h)
      if (layout.At(h, fcMinArea) > area) return h;
  }
  return a;
}

QStringList BuildAncestorSectorText(const TPers& e, int a, int row, const TFanLayout& layout,
                                    const TFanOptions& o) {
  // Every part ends in a space.
  auto form = [&](const QString& s) {
    return o.NameBrackets ? QLatin1Char('(') + s + QStringLiteral(") ") : s + QLatin1Char(' ');
  };
  QString name;
  if (o.Surname) name += e.Fam + QLatin1Char(' ');
  // A man with no birth surname takes his surname in the birth-surname slot when the surname is
  // not shown otherwise.
  if (o.BirthSurname) {
    if (!e.FamR.isEmpty()) {
      name += form(e.FamR);
    } else if (e.sex == QLatin1String("M") && !o.Surname && !e.Fam.isEmpty()) {
      name += form(e.Fam);
    }
  }
  if (o.FirstName) name += e.Im + QLatin1Char(' ');
  if (o.Patronymic) name += e.Ot + QLatin1Char(' ');
  const QString dates = DatesPart(o, e.Year1, e.Year2, e.Date1, e.Date2);
  return SectorLines(name, dates, row == 0 ? a : row, fcLinesAnc, layout);
}

QStringList BuildDescendantSectorText(const TPers2& e, int a, int row, const TFanLayout& layout,
                                      const TFanOptions& o) {
  const QString dates = DatesPart(o, e.Year1, e.Year2, e.Date1, e.Date2);
  return SectorLines(e.Name, dates, row == 0 ? a : row, fcLinesDesc, layout);
}

// Returns false to leave a sector white: colouring off, any colouring other than 2 past generation
// 2, or a start at 540 or beyond.
bool AncestorSectorColor(const TFanOptions& o, const QString& place, double start, const QString& rootSex,
                         FColor& color) {
  const auto& C = o.Colors;
  const int g = int(place.size());
  if (o.Coloring == 0 || g < 1) return false;
  const std::int64_t slot = BinToInt(place);
  if (g == 1) {
    color = rootSex == QLatin1String("F") ? C[3] : C[0];
    return true;
  }
  if (g == 2) {
    color = slot % 2 == 1 ? C[3] : C[0];
    return true;
  }
  if (o.Coloring != 2) return false;
  FColor base = 0;
  // Slot starts run from 180 to 540, and each quarter turn has one base colour.
  if (start < 270) {
    base = C[0];
  } else if (start < 360) {
    base = C[1];
  } else if (start < 450) {
    base = C[2];
  } else if (start < 540) {
    base = C[3];
  } else {
    return false;
  }
  // Generation 4 has 8 slots and d = 2, so slot 5, starting at 405, gets C[2] with BlendColors
  // weights 1 and 2; generation 3 gives d = 1 and weight 0.
  const std::int64_t n = std::int64_t(1) << (g - 1);
  const int d = int(n / 4);
  color = Blend(base, kWhite, int(slot % d), d);
  return true;
}

// Auto reads the level of the last descendant entry or the place length of the last ancestor;
// either way the result is clamped to the allowed range.
int FanGenerations(const TFanOptions& o, const std::vector<TPers>& aPers, const TFanList& list) {
  int g = o.Generations;
  if (o.Auto) {
    if (o.Direction == 1) {
      g = list.aPers2.empty() ? 1 : list.aPers2.back().iLevel;
    } else {
      g = aPers.empty() ? 1 : int(aPers.back().Place.size());
    }
  }
  return std::clamp(g, kFanMinGenerations, kFanMaxGenerations);
}

TFanResult fanChart(int iType, const TFanOptions& o, const TFanLayout& layout, std::vector<TPers>& aPers,
                    const TFanList& list, TImageCanvas& picture, TFanTextSink* text,
                    const TFanProgress& progress) {
  TFanResult result;
  picture.SetSize(0, 0);  // the previous chart goes before the next one is made
  const bool ancestors = iType == 0;
  // Ancestors need the root first with place "0", and descendants need one coordinate per person;
  // otherwise the result is empty and there is no picture.
  if (ancestors ? aPers.empty() || aPers.front().Place != QLatin1String("0")
                : list.aPers2.empty() || list.aCoord.size() != list.aPers2.size())
    return result;
  TFanOptions opt = o;
  opt.Direction = ancestors ? 0 : 1;
  const int g = FanGenerations(opt, aPers, list);
  // The radius column must already hold running sums; with zero radii nothing is drawn.
  const int r = layout.At(g, fcOuterRadius);
  if (r <= 0) return result;
  picture.Assign(platform::NewLargeWhiteImage(2 * r, 2 * r));
  if (picture.Width() != 2 * r) return TFanResult();  // no memory for the picture
  picture.PenColor = platform::clBlack;
  picture.PenWidth = 2;
  picture.PenMode = platform::TPenMode::Copy;
  picture.BrushColor = platform::clWhite;
  picture.BrushStyle = platform::TBrushStyle::Solid;
  // The default text sink paints on the picture itself; a sink from the caller replaces it.
  TFanPictureText painterText(picture.Image());
  TFanDrawer drawer(opt, layout, picture, text ? *text : painterText, progress);
  result.Drawn = true;
  result.Generations = g;
  if (ancestors) {
    result.Count = drawer.DrawAncestors(aPers, g);
    // Total counts every place up to g: g = 5 gives 31, and 20 drawn reads "65% (20/31)".
    result.Total = int((std::int64_t(1) << g) - 1);
    const int p = Round(result.Count * 100.0 / result.Total);
    result.Label = QStringLiteral("%1% (%2/%3)").arg(p).arg(result.Count).arg(result.Total);
  } else {
    result.Count = drawer.DrawDescendants(list, g);
    result.Label = QString::number(result.Count);
  }
  // A cancelled chart keeps neither picture nor counts, only Stopped.
  if (drawer.Stopped()) {
    picture.SetSize(0, 0);
    result = TFanResult();
    result.Stopped = true;
  }
  return result;
}

// ------------------------------------------------------------------ painted text

namespace {
const QString kFace = QStringLiteral("Arial");

// A painter on the picture for black text with no background.
void WithPainter(QImage& picture, const std::function<void(QPainter&)>& paint) {
  // Each call opens and closes its own painter, so no painter stays active on the image between
  // calls.
  if (picture.isNull()) return;
  QPainter p(&picture);
  p.setPen(Qt::black);
  p.setBackgroundMode(Qt::TransparentMode);
  paint(p);
}
}  // namespace

void TFanPictureText::RootText(int x, int y, int height, int weight, const QString& line) {
  // Empty lines return before any painter is opened.
  if (line.isEmpty()) return;
  WithPainter(picture_, [&](QPainter& p) {
    DrawTextEscaped(p, MakeRotatedFont(kFace, height, 0, 0, weight), 0, x, y, line);
  });
}

void TFanPictureText::ArcText(int height, int weight, const QString& line, double g, double radius, double cx,
                              double cy, double span) {
  if (line.isEmpty()) return;
  WithPainter(picture_, [&](QPainter& p) { DrawArcText(p, kFace, height, 0, weight, line, g, radius, cx, cy, span); });
}

void TFanPictureText::RotatedText(int height, int weight, const QString& line, double e, double d, double radius,
                                  double cx, double cy) {
  if (line.isEmpty()) return;
  WithPainter(picture_, [&](QPainter& p) { DrawRotatedText(p, kFace, height, 0, weight, line, e, d, radius, cx, cy); });
}

/*
 * Draws one or more data series as a line or marker graph with axes, error bars and a legend.
 * DrawGraph first finds the range of the finite points, adjusts it by the options and fixes the
 * two mappings from values to pixels. It then paints in layers: grid and labels, frame, markers,
 * clipped data and finally the legend, whose white box covers whatever lies beneath. The pixel
 * positions collected while drawing the data decide the corner for the legend.
 */
#include "report/draw_graph.h"

#include <QPainter>
#include <QPen>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "report/draw_axes.h"
#include "report/draw_canvas.h"

namespace orvo {
namespace {

// Starts inverted, so the first Add sets both ends and Min > Max means that nothing was added.
// DrawGraph assigns it from a braced pair, which relies on Min and Max staying the first two
// members in this order.
struct TRange {
  double Min = std::numeric_limits<double>::infinity();
  double Max = -std::numeric_limits<double>::infinity();

  void Add(double v) {
    Min = std::min(Min, v);
    Max = std::max(Max, v);
  }
  double Span() const { return Max - Min; }
};

// Expects i to lie within X and checks only the length of Y, so surplus X values count as missing
// points.
bool FinitePoint(const TGraphSeries& s, size_t i) {
  return i < s.Y.size() && std::isfinite(s.X[i]) && std::isfinite(s.Y[i]);
}

// A missing or non-finite error counts as 0, so the point itself is still drawn.
double ErrorOf(const TGraphSeries& s, size_t i) {
  return i < s.YErr.size() && std::isfinite(s.YErr[i]) ? s.YErr[i] : 0.0;
}

// Prevents a division by a zero span in AxisPixel: a single point at 5 gets the range 4 .. 6.
void WidenTiny(TRange& r) {
  if (r.Span() < 1e-12) {
    r.Min -= 1;
    r.Max += 1;
  }
}

}  // namespace

TGraphSeries MakeSeries(const TDoubleVector& x, const TDoubleVector& y, QRgb color, int32_t style,
                        const std::string& name) {
  TGraphSeries s;
  s.X = x;
  s.Y = y;
  s.Color = color;
  s.Style = style;
  s.Name = name;
  return s;
}

TGraphOptions MakeGraphOptions(const std::string& title, const std::string& x_label,
                               const std::string& y_label) {
  TGraphOptions o;
  o.Title = title;
  o.XLabel = x_label;
  o.YLabel = y_label;
  o.IncludeZero = true;
  o.ZeroLine = true;
  return o;
}

QImage DrawGraph(QSize size, const TGraphSeriesArray& series, const TGraphOptions& options) {
  TRange xr;
  TRange yr;
  for (const TGraphSeries& s : series) {
    for (size_t i = 0; i < s.X.size(); ++i) {
      if (!FinitePoint(s, i)) continue;
      xr.Add(s.X[i]);
      const double err = ErrorOf(s, i);
      yr.Add(s.Y[i] - err);
      yr.Add(s.Y[i] + err);
    }
  }
  // Without a finite point the range is still inverted, and no axis can be built from it.
  if (!(xr.Min <= xr.Max)) return DrawNoData(size, options.Title);

  if (options.IncludeZero) {
    yr.Min = std::min(yr.Min, 0.0);
    yr.Max = std::max(yr.Max, 0.0);
  }
  // Fixed limits replace both the data range and the zero included above. Widening must come after
  // them, since fixed limits may coincide as well.
  if (options.FixedY) yr = {options.YMin, options.YMax};
  if (options.FixedX) xr = {options.XMin, options.XMax};
  WidenTiny(xr);
  WidenTiny(yr);
  if (!options.FixedY) {
    // Data from 0 to 100 get the axis -6 .. 106, which also puts 0 strictly inside the range, as
    // the zero line requires.
    const double margin = 0.06 * yr.Span();
    yr.Min -= margin;
    yr.Max += margin;
  }

  QImage image = NewPictureBitmap(size);
  QPainter painter(&image);
  SetPictureFont(painter, 8);
  // The margin is measured on a sample label, so the font of the tick labels must be set before
  // this line.
  const int left = TextWidth(painter, "-00000.0") + 14;
  const int right = image.width() - 10;
  const int top = 22;
  const int bottom = image.height() - 34;
  const auto px = [&](double x) { return AxisPixel(x, xr.Min, xr.Span(), left, right); };
  // Bottom and top are passed in this order because pixel rows count downwards while values grow
  // upwards.
  const auto py = [&](double y) { return AxisPixel(y, yr.Min, yr.Span(), bottom, top); };

  SetPictureFont(painter, 8, true);
  TextOut(painter, left, 4, options.Title, 0x000000);
  SetPictureFont(painter, 8);

  const double x_step = NiceStep(xr.Span(), std::max((right - left) / 70, 2));
  for (double v : TickValues(xr.Min, xr.Max, x_step)) {
    const int x = px(v);
    painter.setPen(QColor(0xE8E8E8));
    painter.drawLine(x, top, x, bottom);
    const std::string label = TickLabel(v, x_step);
    TextOut(painter, x - TextWidth(painter, label) / 2, bottom + 3, label, kGrey);
  }
  DrawYTicks(painter, left, right, top, bottom, yr.Min, yr.Max);

  painter.setPen(QColor(kGrey));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(left, top, right - left, bottom - top);
  if (options.ZeroLine && yr.Min < 0 && 0 < yr.Max) painter.drawLine(left, py(0), right, py(0));
  painter.setPen(QPen(QColor(0xC0C0C0), 1, Qt::DotLine));
  for (double m : options.Markers) {
    if (m > xr.Min && m < xr.Max) painter.drawLine(px(m), bottom, px(m), top);
  }

  TextOut(painter, (left + right) / 2 - TextWidth(painter, options.XLabel) / 2, bottom + 17,
          options.XLabel, 0x000000);
  TextOut(painter, right - TextWidth(painter, options.YLabel), 4, options.YLabel, kGrey);

  // The extra pixel keeps the right and bottom frame lines inside the clip area.
  painter.setClipRect(left, top, right - left + 1, bottom - top + 1);
  // Limits far values to ten spans beyond the range. On a fixed axis 0 .. 1 a value of 1000 is
  // drawn at 11, so its line still leaves through the top edge while the coordinates stay
  // moderate.
  const double y_lo = yr.Min - 10 * yr.Span();
  const double y_hi = yr.Max + 10 * yr.Span();
  std::vector<QPoint> drawn;  // every point drawn, for the place of the legend
  for (const TGraphSeries& s : series) {
    const QColor colour(s.Color);
    const bool lines = s.Style != kSeriesMarkers;
    const bool markers = s.Style == kSeriesMarkers || s.Style == kSeriesLineMarkers;
    // Both arrays keep the indices of X, so a non-finite point leaves a gap instead of joining its
    // neighbours.
    std::vector<QPoint> points(s.X.size());
    std::vector<bool> finite(s.X.size(), false);
    for (size_t i = 0; i < s.X.size(); ++i) {
      if (!FinitePoint(s, i)) continue;
      finite[i] = true;
      points[i] = QPoint(px(s.X[i]), py(std::clamp(s.Y[i], y_lo, y_hi)));
      drawn.push_back(points[i]);
    }
    if (lines) {
      // Each unbroken run is one polyline, so that a dash pattern runs on over its points.
      painter.setPen(s.Style == kSeriesDashed ? QPen(colour, 1, Qt::DashLine)
                                              : QPen(colour, 2, Qt::SolidLine));
      size_t begin = 0;
      while (begin < points.size()) {
        if (!finite[begin]) {
          ++begin;
          continue;
        }
        size_t end = begin;
        while (end < points.size() && finite[end]) ++end;
        // A run of one point has no line: with the flags 1 1 0 1 only the first two points are
        // joined, and the last shows up only in a style with markers.
        if (end - begin > 1) painter.drawPolyline(&points[begin], static_cast<int>(end - begin));
        begin = end;
      }
    }
    if (!markers) continue;
    painter.setPen(QPen(colour, 1));
    for (size_t i = 0; i < points.size(); ++i) {
      if (!finite[i]) continue;
      const QPoint& p = points[i];
      painter.setBrush(colour);
      painter.drawEllipse(p.x() - 3, p.y() - 3, 6, 6);
      painter.setBrush(Qt::NoBrush);
      const double err = ErrorOf(s, i);
      if (err > 0) {
        // Bar ends get the same limits as the points, so a huge error runs to the edge of the
        // plot.
        const int y1 = py(std::clamp(s.Y[i] - err, y_lo, y_hi));
        const int y2 = py(std::clamp(s.Y[i] + err, y_lo, y_hi));
        painter.drawLine(p.x(), y1, p.x(), y2);
        painter.drawLine(p.x() - 3, y1, p.x() + 3, y1);
        painter.drawLine(p.x() - 3, y2, p.x() + 3, y2);
      }
    }
  }
  painter.setClipping(false);

  // The pointers refer to elements of the caller's array, which stays unchanged during the call.
  std::vector<const TGraphSeries*> named;
  for (const TGraphSeries& s : series) {
    if (!s.Name.empty()) named.push_back(&s);
  }
  if (!named.empty()) {
    SetPictureFont(painter, 7);
    int widest = 0;
    for (const TGraphSeries* s : named) widest = std::max(widest, TextWidth(painter, s->Name));
    const int n = static_cast<int>(named.size());
    // The legend sits at the top left unless it would hide data there; then it takes the first
    // other corner of the plot that hides fewer points (the first point of the single-image
    // graphs and the start of the MTF lie at the top left).
    const QSize box(widest + 30, 13 * n + 3);
    const QPoint corners[] = {{left + 2, top + 2},
                              {right - 1 - box.width(), top + 2},
                              {left + 2, bottom - 1 - box.height()},
                              {right - 1 - box.width(), bottom - 1 - box.height()}};
    QPoint origin = corners[0];
    // -1 marks that no corner was tried yet, so the top left is always taken first. A later corner
    // must cover strictly fewer points, so ties keep the earlier one.
    long fewest = -1;
    for (const QPoint& corner : corners) {
      const QRect area(corner, box);
      const long covered = std::count_if(drawn.begin(), drawn.end(),
                                         [&](const QPoint& p) { return area.contains(p); });
      if (fewest < 0 || covered < fewest) {
        fewest = covered;
        origin = corner;
      }
      if (covered == 0) break;
    }
    painter.setPen(QColor(0xD0D0D0));
    painter.setBrush(Qt::white);
    // A rectangle outlined with a one-pixel pen comes out one pixel larger than its given size,
    // hence the subtraction.
    painter.drawRect(origin.x(), origin.y(), box.width() - 1, box.height() - 1);
    painter.setBrush(Qt::NoBrush);
    int y = origin.y() + 2;
    for (const TGraphSeries* s : named) {
      painter.setPen(QPen(QColor(s->Color), 2));
      painter.drawLine(origin.x() + 4, y + 6, origin.x() + 20, y + 6);
      TextOut(painter, origin.x() + 24, y, s->Name, s->Color);
      y += 13;
    }
  }
  return image;
}

}  // namespace orvo

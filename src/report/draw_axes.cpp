/*
 * Chooses round tick steps, lists and labels the ticks, and maps values to pixels. DrawYTicks
 * chains these helpers for a y axis, and its labels use the font already set on the painter.
 */
#include "report/draw_axes.h"

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "report/draw_canvas.h"

namespace orvo {

// For span 10 and 4 intervals, raw is 2.5, p is 1 and f is 2.5, so the step is 5.
double NiceStep(double span, int intervals) {
  if (!(span > 0)) return 1;
  const double raw = span / std::max(intervals, 1);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  if (f <= 1) return p;
  if (f <= 2) return 2 * p;
  if (f <= 5) return 5 * p;
  return 10 * p;
}

int TickDecimals(double step) {
  // The small offset keeps a logarithm rounded just below a whole number, as for 0.001, from
  // adding a decimal.
  return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

std::string TickLabel(double value, double step) {
  if (std::abs(value) < step * 1e-6) value = 0;
  return FormatFixed(value, TickDecimals(step));
}

std::vector<double> TickValues(double min, double max, double step) {
  std::vector<double> ticks;
  if (!(step > 0) || !std::isfinite(min) || !std::isfinite(max)) return ticks;
  const double first = std::ceil(min / step);
  for (int k = 0; k < 200; ++k) {
    // Multiplying afresh avoids the rounding error that repeated addition would build up.
    const double v = (first + k) * step;
    if (v > max + step * 1e-9) break;
    ticks.push_back(v);
  }
  return ticks;
}

// from may exceed to, which makes larger values go up the screen.
int AxisPixel(double value, double lo, double span, int from, int to) {
  // Far points are limited so that the pixel stays a representable integer; a range that is no
  // number (fixed limits of NaN) puts everything at the start.
  double offset = (to - from) * (value - lo) / span;
  offset = std::isnan(offset) ? 0.0 : std::clamp(offset, -1e6, 1e6);
  return from + static_cast<int>(RoundHalfEven(offset));
}

void DrawYTicks(QPainter& painter, int left, int right, int top, int bottom, double min,
                double max) {
  const double step = NiceStep(max - min, std::max((bottom - top) / 40, 2));
  for (double v : TickValues(min, max, step)) {
    const int y = AxisPixel(v, min, max - min, bottom, top);
    painter.setPen(QColor(0xE8E8E8));
    painter.drawLine(left, y, right, y);
    const std::string label = TickLabel(v, step);
    TextOut(painter, left - 4 - TextWidth(painter, label), y - 7, label, kGrey);
  }
}

}  // namespace orvo

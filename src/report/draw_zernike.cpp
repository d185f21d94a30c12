/*
 * Turns a result's coefficients into a bar chart with error lines, a value axis and mode labels. A
 * first pass collects the bars and fixes the value range, which has to be complete before any
 * value can be placed on the axis. Removed modes are drawn but do not stretch that range. The plot
 * is clipped while the bars are drawn, and the labels follow once clipping is off.
 */
#include "report/draw_zernike.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numbers.h"
#include "optics/zernike.h"
#include "report/draw_axes.h"
#include "report/draw_canvas.h"

namespace orvo {

QImage DrawZernikeBars(QSize size, const TSHResult& result, const std::string& title) {
  const int n_modes = result.ModeCount;
  // CoefNm must cover all modes because it is indexed unchecked below; CoefSigmaNm and Removed may
  // be shorter.
  if (!result.Valid || n_modes <= 3 || result.CoefNm.size() < static_cast<size_t>(n_modes)) {
    return DrawNoData(size, title);
  }
  struct TBar {
    int J;
    double Value;
    double Sigma;
    bool Removed;
  };
  std::vector<TBar> bars;
  // Starting both limits at 0 keeps the zero line, from which the bars grow, inside the plot.
  double lo = 0;
  double hi = 0;
  for (int j = 3; j < n_modes; ++j) {
    const size_t k = static_cast<size_t>(j);
    // A missing or non-finite sigma becomes 0, which draws no error line.
    const double sigma = k < result.CoefSigmaNm.size() && std::isfinite(result.CoefSigmaNm[k])
                             ? result.CoefSigmaNm[k]
                             : 0.0;
    const bool removed = k < result.Removed.size() && result.Removed[k];
    bars.push_back({j, result.CoefNm[k], sigma, removed});
    if (removed || !std::isfinite(result.CoefNm[k])) continue;
    lo = std::min(lo, result.CoefNm[k] - sigma);
    hi = std::max(hi, result.CoefNm[k] + sigma);
  }
  // Gives nearly flat data a usable axis: all zeros yield -0.5 .. 0.5 before the margin.
  if (hi - lo < 1) {
    lo -= 0.5;
    hi += 0.5;
  }
  // A range of -10 .. 40 gets a margin of 4 and becomes -14 .. 44.
  const double margin = 0.08 * (hi - lo);
  lo -= margin;
  hi += margin;
  const double span = hi - lo;

  QImage image = NewPictureBitmap(size);
  QPainter painter(&image);
  SetPictureFont(painter, 8);
  const int left = TextWidth(painter, "-0000.0") + 12;
  const int right = image.width() - 8;
  const int top = 22;
  const int bottom = image.height() - 32;
  const auto py = [&](double y) { return AxisPixel(y, lo, span, bottom, top); };

  SetPictureFont(painter, 8, true);
  TextOut(painter, left, 4, title, 0x000000);
  SetPictureFont(painter, 8);
  DrawYTicks(painter, left, right, top, bottom, lo, hi);
  painter.setPen(QColor(kGrey));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(left, top, right - left, bottom - top);
  painter.drawLine(left, py(0), right, py(0));

  // At least 1, as results with three modes or fewer have already returned.
  const int m_bars = n_modes - 3;
  const double spacing = static_cast<double>(right - left) / m_bars;
  const int bar_width = std::max(static_cast<int>(RoundHalfEven(0.7 * spacing)), 2);
  const auto centre = [&](int j) {
    // Mode 3 is the first slot, so j - 2.5 gives the middle of a slot. For 12 bars on 600 pixels,
    // mode 3 sits 25 pixels from the left and the bars are 35 wide.
    return left + static_cast<int>(RoundHalfEven((right - left) * (j - 2.5) / m_bars));
  };
  painter.setClipRect(left, top, right - left + 1, bottom - top + 1);
  for (const TBar& bar : bars) {
    if (!std::isfinite(bar.Value)) continue;
    const int x1 = centre(bar.J) - bar_width / 2;
    const int y0 = py(0);
    // A removed mode was left out of the range and may exceed it, so its bar is cut at the limit.
    const int y1 = py(std::clamp(bar.Value, lo, hi));
    const QRgb fill = bar.Removed ? 0xC8C8C8 : bar.Value >= 0 ? 0x3080D0 : 0xD06030;
    // The extra pixel keeps a bar of value 0 visible as a line.
    painter.fillRect(x1, std::min(y0, y1), bar_width, std::abs(y1 - y0) + 1, QColor(fill));
    if (!bar.Removed && bar.Sigma > 0) {
      painter.setPen(QColor(Qt::black));
      painter.drawLine(centre(bar.J), py(bar.Value - bar.Sigma), centre(bar.J),
                       py(bar.Value + bar.Sigma));
    }
  }
  // The labels and the caption lie below the clipped area and would vanish without this.
  painter.setClipping(false);

  SetPictureFont(painter, 7);
  for (const TBar& bar : bars) {
    const TZernikeNM nm = ZernikeNM(bar.J);
    const std::string label = std::to_string(nm.n) + "," + std::to_string(nm.m);
    const int width = TextWidth(painter, label);
    // Labels with m = 0 stay even when the bars are too close for the others, so the axis remains
    // readable.
    if (nm.m == 0 || spacing >= width + 2) {
      TextOut(painter, centre(bar.J) - width / 2, bottom + 3, label, kGrey);
    }
  }
  SetPictureFont(painter, 8);
  // In a narrow picture the caption moves left from the centre so that its end is not cut, or
  // gets its short form when it is wider than the picture.
  std::string axis = "Zernike mode n,m (ANSI order, as Epsilon; grey = removed)";
  if (TextWidth(painter, axis) > image.width() - 4) axis = "Zernike mode n,m (grey = removed)";
  const int axis_width = TextWidth(painter, axis);
  // The outer limit of 2 keeps the start of the caption visible if even the short form is too
  // wide.
  const int axis_x =
      std::max(std::min((left + right) / 2 - axis_width / 2, image.width() - 2 - axis_width), 2);
  TextOut(painter, axis_x, bottom + 16, axis, 0x000000);
  TextOut(painter, right - TextWidth(painter, "nm RMS"), 4, "nm RMS", kGrey);
  return image;
}

}  // namespace orvo

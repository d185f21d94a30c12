/*
 * Renders a masked map of numbers as a colour picture with colour bar and labels, and a PSF as a
 * tinted grey picture. DrawMap first finds the range of the finite values inside the mask, then
 * turns each shown value into a level from 0 to 1 for ColorScale. The bar goes through the same
 * function, so map and bar agree. Both drawing functions write pixels straight into the scan lines
 * and add the text with a painter afterwards.
 */
#include "report/draw_map.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "report/draw_canvas.h"

namespace orvo {
namespace {

int Channel(double value) { return std::clamp(static_cast<int>(RoundHalfEven(value)), 0, 255); }

QRgb Rgb(double r, double g, double b) { return qRgb(Channel(r), Channel(g), Channel(b)); }

}  // namespace

QRgb ColorScale(int32_t scale, double v) {
  // std::clamp lets NaN through, and converting NaN to int in Channel is undefined, so NaN becomes
  // 0 first.
  v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
  if (scale == kScaleDiverging) {
    // Both halves meet in white at v = 0.5. At the ends, v = 0 gives (33, 64, 153) and v = 1 has a
    // red of 166.
    if (v >= 0.5) {
      const double d = 2 * (v - 0.5);
      return Rgb(255 * (1 - 0.35 * d), 255 * (1 - 0.9 * d), 255 * (1 - 0.88 * d));
    }
    const double t = 2 * v;
    return Rgb(255 * (0.13 + 0.87 * t), 255 * (0.25 + 0.75 * t), 255 * (0.6 + 0.4 * t));
  }
  if (scale == kScaleGrey) return Rgb(255 * v, 255 * v, 255 * v);
  // The rainbow changes one channel per quarter: blue at 0, cyan at 0.25, green at 0.5, yellow at
  // 0.75 and red at 1.
  if (v < 0.25) return Rgb(0, 4 * v * 255, 255);
  if (v < 0.5) return Rgb(0, 255, 255 * (1 - 4 * (v - 0.25)));
  if (v < 0.75) return Rgb(4 * (v - 0.5) * 255, 255, 0);
  return Rgb(255, 255 * (1 - 4 * (v - 0.75)), 0);
}

QImage DrawMap(QSize size, const TDoubleImage& map, const TByteMask& mask, const std::string& title,
               int32_t scale, const std::string& unit, bool symmetric) {
  QImage image = NewPictureBitmap(size);
  const int rows = map.height();
  const int columns = map.width();
  if (map.empty() || mask.width() != columns || mask.height() != rows) return image;

  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (int r = 0; r < rows; ++r) {
    const double* values = map.row(r);
    const uint8_t* inside = mask.row(r);
    for (int c = 0; c < columns; ++c) {
      if (inside[c] == 0 || !std::isfinite(values[c])) continue;
      lo = std::min(lo, values[c]);
      hi = std::max(hi, values[c]);
    }
  }
  // The PV is that of the values shown, before the range is widened for the colours.
  const double pv = lo <= hi ? hi - lo : 0.0;
  // With no finite value inside the mask, lo and hi still hold their infinite start values, which
  // no label or span could use.
  if (!(lo <= hi)) {
    lo = -1;
    hi = 1;
  }
  // A range of -3 .. 5 becomes -5 .. 5, which puts 0 at level 0.5, the white of the diverging
  // scale.
  if (symmetric) {
    hi = std::max(std::abs(lo), std::abs(hi));
    lo = -hi;
  }
  // Keeps span away from 0, as it is a divisor below. A constant 2 gets the range 1 .. 3 and so
  // the middle colour.
  if (hi - lo < 1e-9) {
    lo -= 1;
    hi += 1;
  }

  // One scale for both axes keeps the proportions. A 100 x 100 map in a 476 x 442 picture gets s =
  // 4, with 22 pixels left above, 20 below, 6 to the left and 70 to the right for bar and labels.
  const double s = std::max(std::min(static_cast<double>(image.height() - 42) / rows,
                                     static_cast<double>(image.width() - 76) / columns),
                            0.001);
  const int w = std::max(static_cast<int>(RoundHalfEven(columns * s)), 10);
  const int h = std::max(static_cast<int>(RoundHalfEven(rows * s)), 10);
  const double span = hi - lo;
  const int x0 = 6 + w + 8;
  // The minimum of 10 for w and h can exceed a tiny picture, so the loops are cut at its edges to
  // keep the writes inside the scan lines.
  const int shown_rows = std::min(h, image.height() - 22);
  const int shown_columns = std::min(w, image.width() - 6);
  const int bar_end = std::min(x0 + 12, image.width());
  for (int u = 0; u < shown_rows; ++u) {
    // The 64-bit product cannot overflow. With 100 rows shown on 400 pixels, u = 7 reads row 1.
    const int r = std::min(static_cast<int>(static_cast<int64_t>(u) * rows / h), rows - 1);
    const double* values = map.row(r);
    const uint8_t* inside = mask.row(r);
    uchar* line = image.scanLine(22 + u);
    for (int v = 0; v < shown_columns; ++v) {
      const int c = std::min(static_cast<int>(static_cast<int64_t>(v) * columns / w), columns - 1);
      if (inside[c] != 0 && std::isfinite(values[c])) {
        PutPixel(line, 6 + v, ColorScale(scale, (values[c] - lo) / span));
      }
    }
    const QRgb bar = ColorScale(scale, 1 - static_cast<double>(u) / std::max(h - 1, 1));
    for (int x = x0; x < bar_end; ++x) PutPixel(line, x, bar);
  }

  QPainter painter(&image);
  SetPictureFont(painter, 7);
  TextOut(painter, x0 + 15, 20, FormatFixed(hi, 1), 0x000000);
  TextOut(painter, x0 + 15, 22 + h / 2 - 6, FormatFixed((lo + hi) / 2, 1), 0x000000);
  TextOut(painter, x0 + 15, 22 + h - 12, FormatFixed(lo, 1), 0x000000);
  TextOut(painter, x0 + 15, 22 + h + 2, unit, 0x000000);
  SetPictureFont(painter, 8, true);
  TextOut(painter, 6, 4, title, 0x000000);
  if (!symmetric)
    TextOut(painter, 6, 22 + h + 2, "PV " + FormatFixed(pv, 1) + " " + unit, 0x000000);
  return image;
}

QImage DrawPsf(QSize size, const TDoubleImage& psf, const std::string& title) {
  QImage image = NewPictureBitmap(size);
  const int n = psf.height();
  if (!psf.empty()) {
    double peak = 0;
    for (double v : psf.values()) {
      if (std::isfinite(v)) peak = std::max(peak, v);
    }
    // An all-zero PSF would otherwise divide by 0 below; with 1 it is drawn at level 0.
    if (peak == 0) peak = 1;
    const int e = std::max(std::min(image.width() - 12, image.height() - 26), 20);
    const int last_column = psf.width() - 1;
    const int shown_rows = std::min(e, image.height() - 22);
    const int shown_columns = std::min(e, image.width() - 6);
    for (int y = 0; y < shown_rows; ++y) {
      const int r = std::min(static_cast<int>(static_cast<int64_t>(y) * n / e), n - 1);
      const double* values = psf.row(r);
      uchar* line = image.scanLine(22 + y);
      for (int x = 0; x < shown_columns; ++x) {
        const double v =
            values[std::min(static_cast<int>(static_cast<int64_t>(x) * n / e), last_column)];
        const double level = std::isfinite(v) ? std::max(v, 0.0) / peak : 0.0;
        // The square root lifts weak side structure: 4 % of the peak gives 0.2 and so grey 51.
        const int g = Channel(255 * std::sqrt(level));
        PutPixel(line, 6 + x, qRgb(g, g, std::min(g + 20, 255)));
      }
    }
  }
  QPainter painter(&image);
  SetPictureFont(painter, 8, true);
  TextOut(painter, 6, 4, title, 0x000000);
  return image;
}

}  // namespace orvo

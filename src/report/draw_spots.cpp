/*
 * Draws a camera plane in grey and lays reference crosses or displacement vectors, the pupil
 * circles and a caption over it. SpotImageFrame gives the unzoomed scale and origin; DrawSpotImage
 * derives the zoomed ones from them. After that, s, ox and oy place both the pixels and the
 * overlays, so the two stay aligned. SpotContrast sets the black and white levels once from the
 * whole plane, so zooming and panning do not change the brightness.
 */
#include "report/draw_spots.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numbers.h"
#include "common/rank_select.h"
#include "report/draw_canvas.h"

namespace orvo {
namespace {

// The default 0 .. 1 is used when the plane has no finite sample; otherwise SpotContrast keeps Hi
// above Lo.
struct TContrast {
  double Lo = 0;
  double Hi = 1;
};

// Display levels from every third row and column: the 5 % and the 99.9 % points.
TContrast SpotContrast(const TDoubleImage& plane) {
  std::vector<double> samples;
  // Adding 2 before dividing rounds up: 10 rows give the 4 samples 0, 3, 6 and 9.
  samples.reserve(static_cast<size_t>((plane.height() + 2) / 3) *
                  static_cast<size_t>((plane.width() + 2) / 3));
  for (int r = 0; r < plane.height(); r += 3) {
    const double* row = plane.row(r);
    for (int c = 0; c < plane.width(); c += 3) {
      if (std::isfinite(row[c])) samples.push_back(row[c]);
    }
  }
  TContrast contrast;
  if (samples.empty()) return contrast;
  const double last = static_cast<double>(samples.size() - 1);
  const auto element = [&](double fraction) {
    // The rank counts from 0: with 1001 samples, 0.999 gives rank 999 and 0.05 gives rank 50.
    const auto k = static_cast<size_t>(RoundHalfEven(fraction * last));
    return SelectRank(samples.data(), samples.size(), k);
  };
  contrast.Hi = element(0.999);
  contrast.Lo = element(0.05);
  // The difference is a divisor in DrawSpotImage, so a flat plane gets a range of 1.
  if (contrast.Lo >= contrast.Hi) contrast.Hi = contrast.Lo + 1;
  return contrast;
}

// The limit comes before the cast because a high zoom can push coordinates beyond the range of
// int.
int Round(double v) { return static_cast<int>(RoundHalfEven(std::clamp(v, -1e6, 1e6))); }

}  // namespace

TSpotImageFrame SpotImageFrame(QSize size, int columns, int rows) {
  const int box_w = std::max(size.width(), 40);
  const int box_h = std::max(size.height(), 40);
  TSpotImageFrame frame;
  if (columns <= 0 || rows <= 0) return frame;
  // The height keeps 20 pixels for the title and 2 below, the width 4 in all. A 100 x 100 plane in
  // a 204 x 222 picture gets Scale 2 and OriginX (204 - 200) / 2 = 2.
  frame.Scale =
      std::min(static_cast<double>(box_h - 22) / rows, static_cast<double>(box_w - 4) / columns);
  frame.OriginX = (box_w - std::max(Round(columns * frame.Scale), 1)) / 2;
  frame.OriginY = 20;
  return frame;
}

QImage DrawSpotImage(QSize size, const TDoubleImage& plane, const TSHReference& reference,
                     const TSHMeasSpots& spots, const TSHPupil& pupil, double obstruction,
                     const std::string& title, double zoom, double pan_x, double pan_y) {
  QImage image = NewPictureBitmap(size);
  QPainter painter(&image);
  SetPictureFont(painter, 8);
  if (plane.empty()) {
    TextOut(painter, 8, 8, title, kGrey);
    return image;
  }
  const int box_w = image.width();
  const int box_h = image.height();
  const int rows = plane.height();
  const int columns = plane.width();
  const TSpotImageFrame frame = SpotImageFrame(image.size(), columns, rows);
  double s = frame.Scale;
  const int dw = std::max(Round(columns * s), 1);
  const int dh = std::max(Round(rows * s), 1);
  const double x0 = frame.OriginX;
  const double y0 = frame.OriginY;
  // A zoom or pan that is not finite falls back to the unzoomed view.
  const bool zoomed =
      zoom > 1.0001 && std::isfinite(zoom) && std::isfinite(pan_x) && std::isfinite(pan_y);
  double ox = x0;
  double oy = y0;
  if (zoomed) {
    // Moves the picture point pan_x to the centre of the box. With x0 = 2, s = 2, pan_x = 52, zoom
    // = 4 and box_w = 204, ox is -98 and s becomes 8; plane x = 25, formerly at 52, lands at 102.
    // The origins need only zoom, and s must be multiplied just once.
    ox = box_w / 2.0 + (x0 - pan_x) * zoom;
    oy = box_h / 2.0 + (y0 - pan_y) * zoom;
    s *= zoom;
  }

  // The screen pixels that show a plane pixel, limited to the box.
  const double right = ox + (zoomed ? columns * s : dw);
  const double bottom = oy + (zoomed ? rows * s : dh);
  // Rounding both ends up selects the pixels from the left edge up to, but not including, the
  // right one. The limit also keeps the cast in range when the plane lies far outside the box.
  const auto in_box = [](double v, int size) {
    return static_cast<int>(std::clamp(std::ceil(v), 0.0, static_cast<double>(size)));
  };
  const int x_begin = in_box(ox, box_w);
  const int x_end = in_box(right, box_w);
  const int y_begin = in_box(oy, box_h);
  const int y_end = in_box(bottom, box_h);
  const TContrast contrast = SpotContrast(plane);
  const double range = contrast.Hi - contrast.Lo;
  // Below one screen pixel per camera pixel a block's maximum keeps single-pixel spots visible.
  const int block = s < 1 ? static_cast<int>(std::min(1 / s, 3.0)) : 1;
  // The column lookup is the same for every row, so it is worked out once.
  std::vector<int> plane_column(static_cast<size_t>(std::max(x_end - x_begin, 0)));
  for (int x = x_begin; x < x_end; ++x) {
    plane_column[static_cast<size_t>(x - x_begin)] =
        static_cast<int>(std::clamp(std::floor((x - ox) / s), 0.0, columns - 1.0));
  }
  for (int y = y_begin; y < y_end; ++y) {
    const int r0 = static_cast<int>(std::clamp(std::floor((y - oy) / s), 0.0, rows - 1.0));
    // At s = 0.4 the block is 2, as 1 / s = 2.5 is cut down; at the last row it shrinks to what
    // the plane still has.
    const int r1 = std::min(r0 + block, rows);
    uchar* line = image.scanLine(y);
    for (int x = x_begin; x < x_end; ++x) {
      const int c0 = plane_column[static_cast<size_t>(x - x_begin)];
      const int c1 = std::min(c0 + block, columns);
      double value = plane(r0, c0);
      for (int r = r0; r < r1; ++r) {
        const double* row = plane.row(r);
        for (int c = c0; c < c1; ++c) value = std::max(value, row[c]);
      }
      // A value that is not finite is drawn black, since a NaN level could not be converted to a
      // grey.
      const double level = std::isfinite(value) ? (value - contrast.Lo) / range : 0.0;
      const int g = Round(255 * std::sqrt(std::clamp(level, 0.0, 1.0)));
      PutPixel(line, x, qRgb(g, g, g));
    }
  }

  const auto sx = [&](double x) { return Round(x * s + ox); };
  const auto sy = [&](double y) { return Round(y * s + oy); };
  painter.setBrush(Qt::NoBrush);
  if (reference.Valid && spots.empty()) {
    painter.setPen(QColor(0xFF8000));
    for (const TSHSpot& spot : reference.Spots) {
      const int x = sx(spot.X);
      const int y = sy(spot.Y);
      painter.drawLine(x - 2, y, x + 2, y);
      painter.drawLine(x, y - 2, x, y + 2);
    }
  } else if (reference.Valid && spots.size() == reference.Spots.size()) {
    // The mean shift of the valid spots is taken off the vectors, so a common displacement does
    // not hide the differences between spots. Without a valid spot it stays 0.
    double mx = 0;
    double my = 0;
    int count = 0;
    for (const TSHMeasSpot& spot : spots) {
      if (!spot.Valid) continue;
      mx += spot.DX;
      my += spot.DY;
      ++count;
    }
    if (count > 0) {
      mx /= count;
      my /= count;
    }
    double dmax = 0;
    for (const TSHMeasSpot& spot : spots) {
      if (spot.Valid) dmax = std::max(dmax, std::hypot(spot.DX - mx, spot.DY - my));
    }
    // Scales the longest vector to 0.8 of the pitch: a pitch of 20 and dmax = 0.5 give f = 32.
    // Nearly equal shifts keep f = 1, as dividing by a tiny dmax would blow up rounding noise.
    const double f = dmax <= 1e-6 ? 1.0 : 0.8 * reference.Grid.Pitch / dmax;
    for (size_t k = 0; k < spots.size(); ++k) {
      const TSHMeasSpot& spot = spots[k];
      if (!spot.Valid) continue;
      // The index is in range because this branch requires equal sizes; spot k belongs to
      // reference spot k.
      const TSHSpot& ref = reference.Spots[k];
      const int x = sx(ref.X);
      const int y = sy(ref.Y);
      painter.setPen(QColor(0xFF0000));
      painter.drawLine(x, y, sx(ref.X + (spot.DX - mx) * f), sy(ref.Y + (spot.DY - my) * f));
      painter.setPen(QColor(spot.Saturated ? 0xFFFF00 : 0x00FF00));
      painter.drawRect(x - 1, y - 1, 2, 2);
    }
    SetPictureFont(painter, 7);
    const std::string note = "vectors x " + FormatFixed(f, 1) + ", relative to the mean shift (" +
                             FormatFixed(mx, 2) + ", " + FormatFixed(my, 2) + " px)";
    // Zooming can push the plane's left or bottom edge out of the picture, so the note is held at
    // the box edge instead.
    TextOut(painter, std::max(Round(ox), 0) + 4, std::min(box_h, Round(bottom)) - 14, note,
            0xFF0000);
  }
  if (pupil.Valid) {
    painter.setPen(QColor(0xFF0000));
    const QPointF centre(pupil.CentreX * s + ox, pupil.CentreY * s + oy);
    const double radius = pupil.RadiusPx * s;
    painter.drawEllipse(centre, radius, radius);
    if (obstruction > 0) painter.drawEllipse(centre, obstruction * radius, obstruction * radius);
  }

  SetPictureFont(painter, 8);
  std::string caption = title;
  if (zoomed) {
    caption +=
        "  [zoom " + FormatFixed(zoom, 1) + "x, 1 camera px = " + FormatFixed(s, 1) + " screen px]";
    // A magnified plane can reach into the title band, so the caption gets a white background.
    painter.fillRect(0, 0, TextWidth(painter, caption) + 8, 18, Qt::white);
  }
  TextOut(painter, 4, 3, caption, 0x000000);
  return image;
}

}  // namespace orvo

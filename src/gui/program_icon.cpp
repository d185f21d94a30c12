#include "gui/program_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Lenslets per side of the drawn array: few at the small sizes, so that each spot keeps a
// dark gap around it.
int LensletsPerSide(int size) { return size <= 24 ? 3 : size <= 64 ? 5 : 7; }

void DrawBackground(QPainter& painter, int size) {
  const double margin = size >= 32 ? std::round(size / 32.0) : 0;
  const QRectF box(margin, margin, size - 2 * margin, size - 2 * margin);
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0, QColor(30, 58, 110));
  fill.setColorAt(1, QColor(10, 22, 48));
  QPainterPath path;
  // At least 3.5 pixels round, so that even the 16-pixel icon has clear corners.
  const double radius = std::max(3.5, size * 0.18);
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, fill);
}

}  // namespace

const std::vector<int>& ProgramIconSizes() {
  static const std::vector<int> kSizes = {16, 24, 32, 48, 64, 128, 256};
  return kSizes;
}

QImage ProgramIconImage(int size) {
  size = std::clamp(size, 1, 4096);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawBackground(painter, size);

  // The lenslet array, centred on the icon with whole-pixel cells, so that the grid lines and
  // the small spots fall on the pixel raster the same way on every side.
  const int n = LensletsPerSide(size);
  const int pad = std::max(1, static_cast<int>(std::lround(size * 0.06)));
  const int cell = std::max(1, (size - 2 * pad) / n);
  const double half = n * cell / 2.0;
  const QPointF centre(size / 2.0, size / 2.0);
  const double origin = size / 2.0 - half;

  // The pupil, filled like a wavefront map: light in the middle, deep towards the rim.
  QPainterPath pupil;
  pupil.addEllipse(centre, half, half);
  if (size >= 32) {
    QRadialGradient map(centre, half);
    map.setColorAt(0, QColor(40, 150, 170));
    map.setColorAt(1, QColor(20, 60, 120));
    painter.fillPath(pupil, map);
    painter.save();
    painter.setClipPath(pupil);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(70, 120, 170), 1));
    for (int k = 1; k < n; ++k) {
      const double at = origin + k * cell;
      painter.drawLine(QPointF(at, origin), QPointF(at, origin + 2 * half));
      painter.drawLine(QPointF(origin, at), QPointF(origin + 2 * half, at));
    }
    painter.restore();
    painter.setPen(QPen(QColor(120, 200, 230), std::max(1.0, size / 64.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, half - 0.5, half - 0.5);
  } else {
    painter.fillPath(pupil, QColor(25, 80, 130));
  }

  // One spot per lenslet inside the pupil, pulled towards the centre in proportion to its
  // distance from it, as the slopes of a converging wavefront pull them; the spots then leave
  // the middles of their cells, which the grid lines show. The smallest sizes have no pixel to
  // spare for that.
  const double mid = (n - 1) / 2.0;
  const double push = cell < 6 ? 0 : -0.2 * cell / mid;
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      const double dx = col - mid;
      const double dy = row - mid;
      if (std::hypot(dx, dy) > mid + 0.5) continue;
      if (size < 40) {
        // Small sizes: a solid square of an even number of whole pixels, moved by whole
        // pixels, so that it sits on the raster symmetrically about the icon's centre.
        const int side = std::max(2, 2 * static_cast<int>(std::lround(cell * 0.175)));
        const auto place = [&](double offset) {
          return static_cast<int>(std::lround(size / 2.0 - side / 2.0 + offset * cell)) +
                 static_cast<int>(std::lround(offset * push));
        };
        painter.fillRect(place(dx), place(dy), side, side, QColor(255, 236, 150));
      } else {
        const QPointF at = centre + QPointF(dx * (cell + push), dy * (cell + push));
        const double radius = cell * 0.3;
        QRadialGradient glow(at, radius);
        glow.setColorAt(0, QColor(255, 255, 235));
        glow.setColorAt(0.35, QColor(255, 220, 110));
        glow.setColorAt(0.7, QColor(255, 140, 40, 120));
        glow.setColorAt(1, QColor(255, 120, 30, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(at, radius, radius);
      }
    }
  }
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : ProgramIconSizes()) icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
  return icon;
}

}  // namespace orvo

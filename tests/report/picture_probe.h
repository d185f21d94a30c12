#pragma once

// Helpers that look at drawn pictures: pixel colours, runs of a colour, and an independent
// rendering of an expected text.

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRgb>
#include <QString>
#include <string>
#include <vector>

namespace orvo::testing {

inline QRgb Pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// Columns that hold at least one pixel of the colour in rows y0 .. y1 - 1.
inline std::vector<bool> ColumnsWith(const QImage& image, QRgb colour, int y0, int y1) {
  std::vector<bool> found(static_cast<size_t>(image.width()), false);
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (Pixel(image, x, y) == colour) found[static_cast<size_t>(x)] = true;
    }
  }
  return found;
}

// Rows that hold at least one pixel of the colour.
inline std::vector<bool> RowsWith(const QImage& image, QRgb colour) {
  std::vector<bool> found(static_cast<size_t>(image.height()), false);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (Pixel(image, x, y) == colour) found[static_cast<size_t>(y)] = true;
    }
  }
  return found;
}

struct TRun {
  int Begin;
  int End;  // one past the last
};

inline std::vector<TRun> Runs(const std::vector<bool>& marks) {
  std::vector<TRun> runs;
  for (int i = 0; i < static_cast<int>(marks.size()); ++i) {
    if (!marks[static_cast<size_t>(i)]) continue;
    if (!runs.empty() && runs.back().End == i) {
      runs.back().End = i + 1;
    } else {
      runs.push_back({i, i + 1});
    }
  }
  return runs;
}

inline int CountPixels(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += Pixel(image, x, y) == colour ? 1 : 0;
  }
  return n;
}

// A white picture of the size with the text in "Arial" drawn with its top-left at (x, y).
inline QImage TextPicture(int width, int height, int x, int y, const std::string& text,
                          double points, bool bold, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(points);
  font.setBold(bold);
  painter.setFont(font);
  painter.setPen(QColor(colour));
  painter.drawText(x, y + QFontMetrics(font, &image).ascent(), QString::fromStdString(text));
  return image;
}

}  // namespace orvo::testing

/*
 * Makes white bitmaps and writes text on them; the font must be set before text is measured or
 * drawn, because both use the painter's current one.
 */
#include "report/draw_canvas.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>
#include <algorithm>

namespace orvo {

QImage NewPictureBitmap(QSize size) {
  // At least 40 pixels each way, so an empty size still gives an image a painter can open: 10 x
  // 200 becomes 40 x 200.
  QImage image(std::max(size.width(), 40), std::max(size.height(), 40), QImage::Format_RGB888);
  image.fill(Qt::white);
  return image;
}

void SetPictureFont(QPainter& painter, double points, bool bold) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(points);
  font.setBold(bold);
  painter.setFont(font);
}

void LoadPictureFonts() {
  // The cast also gives null for a console-only application, where fonts cannot be used.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  QImage image = NewPictureBitmap(QSize(40, 40));
  QPainter painter(&image);
  // The image is discarded; drawing in both weights makes Qt load each font now.
  for (const bool bold : {false, true}) {
    SetPictureFont(painter, 9, bold);
    TextOut(painter, 0, 0, "0.5 nm", kGrey);
  }
}

int TextWidth(const QPainter& painter, const std::string& text) {
  return painter.fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

void TextOut(QPainter& painter, int x, int y, const std::string& text, QRgb colour) {
  painter.setPen(QColor(colour));
  // drawText expects the baseline, so adding the ascent makes y the top of the text: y 8 with
  // ascent 12 draws at 20.
  painter.drawText(x, y + painter.fontMetrics().ascent(), QString::fromStdString(text));
}

QImage DrawMessage(QSize size, const std::string& text) {
  QImage image = NewPictureBitmap(size);
  QPainter painter(&image);
  SetPictureFont(painter, 9);
  TextOut(painter, 8, 8, text, kGrey);
  return image;
}

QImage DrawNoData(QSize size, const std::string& title) {
  QImage image = NewPictureBitmap(size);
  QPainter painter(&image);
  SetPictureFont(painter, 8);
  TextOut(painter, 8, 8, title + ": no data", kGrey);
  return image;
}

}  // namespace orvo

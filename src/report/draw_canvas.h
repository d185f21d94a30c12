#pragma once

// The bitmap and text helpers that every picture shares. Positions follow the usual raster
// convention: (x, y) is the top-left corner of a text cell or a pixel, y pointing down. Functions
// that draw text need a QGuiApplication to exist.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <string>

namespace orvo {

inline constexpr QRgb kGrey = 0x808080;

// A white 24-bit bitmap of the size, at least 40 x 40 pixels.
QImage NewPictureBitmap(QSize size);

// Writes a pixel into a scan line of a 24-bit bitmap.
inline void PutPixel(uchar* line, int x, QRgb colour) {
  uchar* p = line + 3 * x;
  p[0] = static_cast<uchar>(qRed(colour));
  p[1] = static_cast<uchar>(qGreen(colour));
  p[2] = static_cast<uchar>(qBlue(colour));
}

// Selects "Arial" at the size in points for the painter's text.
void SetPictureFont(QPainter& painter, double points, bool bold = false);

// Loads the picture font, regular and bold, as the first picture's text would (about 4 ms),
// so that a caller can have it done on a thread of its own ahead of the pictures. Does nothing
// without a QGuiApplication.
void LoadPictureFonts();

int TextWidth(const QPainter& painter, const std::string& text);

// Draws text in the colour with its cell's top-left corner at (x, y), background transparent.
void TextOut(QPainter& painter, int x, int y, const std::string& text, QRgb colour);

// A plain picture with a grey message at (8, 8).
QImage DrawMessage(QSize size, const std::string& text);

// Grey "title: no data" at (8, 8) in the 8-point font.
QImage DrawNoData(QSize size, const std::string& title);

}  // namespace orvo

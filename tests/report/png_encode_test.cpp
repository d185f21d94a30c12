/*
 * Encodes small pictures as PNG and checks the bytes from two sides: Qt must decode them to the
 * same pixels, and PlainRgbPngStream must accept them with the right size. A null picture must
 * throw instead.
 */
#include "report/png_encode.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "report/png_stream.h"

namespace orvo {
namespace {

// A noisy camera-like picture with coloured marks, in the given format.
QImage NoisyPicture(QImage::Format format) {
  // The fixed seed gives the same pixels in each run. A width of 37 makes an RGB888 row 111 bytes,
  // which QImage pads to 112, so padding that slipped into the encoded rows would show up.
  QImage picture(37, 23, QImage::Format_RGB32);
  std::mt19937 random(5);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const int grey = static_cast<int>(random() % 256);
      // Swapped channels would go unseen in the grey pixels; the coloured columns 0, 9, 18, 27 and
      // 36 reveal them.
      picture.setPixel(x, y, x % 9 == 0 ? qRgb(255, 40, grey) : qRgb(grey, grey, grey));
    }
  }
  return picture.convertToFormat(format);
}

// QImage equality also compares formats, hence the common RGB32.
QImage Decoded(const std::string& png) {
  return QImage::fromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())), "PNG")
      .convertToFormat(QImage::Format_RGB32);
}

TEST(EncodeRgbPng, DecodesToThePicturesPixelsAndSuitsThePdf) {
  for (const QImage::Format format :
       {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888}) {
    const QImage picture = NoisyPicture(format);
    for (const auto& [filter, level] :
         {std::pair{TPngRowFilter::None, 1}, std::pair{TPngRowFilter::Up, 6},
          std::pair{TPngRowFilter::Up, 0}}) {
      const std::string png = EncodeRgbPng(picture, filter, level);
      EXPECT_EQ(Decoded(png), picture.convertToFormat(QImage::Format_RGB32))
          << format << " level " << level;
      const std::optional<TPngStream> stream = PlainRgbPngStream(png, UINT64_MAX);
      ASSERT_TRUE(stream.has_value()) << format << " level " << level;
      EXPECT_EQ(stream->Width, 37);
      EXPECT_EQ(stream->Height, 23);
    }
  }
}

TEST(EncodeRgbPng, NoPictureIsAnError) {
  EXPECT_THROW(EncodeRgbPng(QImage(), TPngRowFilter::None, 1), std::runtime_error);
}

}  // namespace
}  // namespace orvo

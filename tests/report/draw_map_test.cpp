#include "report/draw_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "picture_probe.h"

namespace orvo {
namespace {

using testing::Pixel;
using testing::TextPicture;

constexpr QRgb kWhite = 0xFFFFFF;

// A 4 x 4 map of the values 0 .. 15 (value = 4 row + column) in a 116 x 82 picture is drawn
// 10 pixels per element at (6, 22); the colour bar starts 8 pixels right of it.
struct SmallMap {
  TDoubleImage map{4, 4};
  TByteMask mask{4, 4, 1};
  SmallMap() {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) map(r, c) = 4 * r + c;
    }
  }
};

QRgb DrawnElement(const QImage& image, int row, int column) {
  return Pixel(image, 6 + 10 * column + 5, 22 + 10 * row + 5);
}

TEST(DrawMap, ElementsHaveTheColourOfTheirValueAtTheirPlace) {
  SmallMap m;
  m.mask(3, 0) = 0;
  m.map(2, 3) = std::numeric_limits<double>::quiet_NaN();
  const QImage image = DrawMap(QSize(116, 82), m.map, m.mask, "Map", 0, "nm", false);
  // The range 0 .. 15 comes from the finite values inside the mask, so 14 (NaN) and 12 (masked)
  // do not widen it and 15 is the top.
  EXPECT_EQ(DrawnElement(image, 1, 2), ColorScale(0, 6.0 / 15) & 0xFFFFFF);
  EXPECT_EQ(DrawnElement(image, 0, 0), ColorScale(0, 0) & 0xFFFFFF);
  EXPECT_EQ(DrawnElement(image, 3, 3), ColorScale(0, 1) & 0xFFFFFF);
  EXPECT_EQ(DrawnElement(image, 0, 3), ColorScale(0, 3.0 / 15) & 0xFFFFFF);
  EXPECT_EQ(DrawnElement(image, 3, 0), kWhite);
  EXPECT_EQ(DrawnElement(image, 2, 3), kWhite);
  // Element edges: drawn column 9 still shows column 0, drawn column 10 column 1.
  EXPECT_EQ(Pixel(image, 6 + 9, 22), ColorScale(0, 0) & 0xFFFFFF);
  EXPECT_EQ(Pixel(image, 6 + 10, 22), ColorScale(0, 1.0 / 15) & 0xFFFFFF);
  // The colour bar: the top is the highest value, the bottom the lowest.
  EXPECT_EQ(Pixel(image, 54, 22), ColorScale(0, 1) & 0xFFFFFF);
  EXPECT_EQ(Pixel(image, 65, 22 + 39), ColorScale(0, 0) & 0xFFFFFF);
  EXPECT_EQ(Pixel(image, 66, 22 + 20), kWhite);
}

TEST(DrawMap, SymmetricRangeIsCentredOnZero) {
  SmallMap m;
  const QImage image = DrawMap(QSize(116, 82), m.map, m.mask, "Map", 1, "nm", true);
  EXPECT_EQ(DrawnElement(image, 1, 2), ColorScale(1, (6.0 + 15) / 30) & 0xFFFFFF);
  EXPECT_EQ(DrawnElement(image, 0, 0), qRgb(255, 255, 255) & 0xFFFFFF);  // 0 is white here
}

TEST(DrawMap, ConstantMapIsMidScaleAndHasNoPv) {
  TDoubleImage map(4, 4, 42.0);
  const TByteMask mask(4, 4, 1);
  const QImage image = DrawMap(QSize(116, 82), map, mask, "Map", 0, "nm", false);
  EXPECT_EQ(DrawnElement(image, 2, 2), qRgb(0, 255, 0) & 0xFFFFFF);
  // The PV line under the 40-pixel map, left of the colour bar.
  const QImage pv = TextPicture(116, 82, 6, 64, "PV 0.0 nm", 8, true, 0x000000);
  EXPECT_EQ(image.copy(0, 64, 50, 18), pv.copy(0, 64, 50, 18));
}

TEST(DrawMap, MaskOfAnotherSizeGivesAWhitePicture) {
  SmallMap m;
  QImage white(116, 82, QImage::Format_RGB888);
  white.fill(Qt::white);
  EXPECT_EQ(DrawMap(QSize(116, 82), m.map, TByteMask(3, 4, 1), "Map", 0, "nm", false), white);
  EXPECT_EQ(DrawMap(QSize(116, 82), TDoubleImage(), TByteMask(), "Map", 0, "nm", false), white);
}

TEST(DrawPsf, GreyOfTheSquareRootOverThePeak) {
  // 4 x 4 PSF in a 52 x 66 picture: 40 pixels, 10 per element, at (6, 22).
  TDoubleImage psf(4, 4, 0.0);
  psf(1, 2) = 4;
  psf(2, 1) = 1;
  psf(0, 0) = -3;
  const QImage image = DrawPsf(QSize(52, 66), psf, "PSF");
  EXPECT_EQ(Pixel(image, 6 + 25, 22 + 15), qRgb(255, 255, 255) & 0xFFFFFF);
  EXPECT_EQ(Pixel(image, 6 + 15, 22 + 25), qRgb(128, 128, 148) & 0xFFFFFF);  // sqrt(1/4) 255
  EXPECT_EQ(Pixel(image, 6 + 5, 22 + 5), qRgb(0, 0, 20) & 0xFFFFFF);
  EXPECT_EQ(Pixel(image, 6 + 39, 22 + 39), qRgb(0, 0, 20) & 0xFFFFFF);
  EXPECT_EQ(Pixel(image, 6 + 40, 22 + 20), 0xFFFFFFu);

  const QImage title = TextPicture(52, 66, 6, 4, "PSF", 8, true, 0x000000);
  EXPECT_EQ(DrawPsf(QSize(52, 66), TDoubleImage(), "PSF"), title);
}

}  // namespace
}  // namespace orvo

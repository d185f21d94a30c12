#include "report/draw_spots.h"

#include <gtest/gtest.h>

#include <limits>

#include "picture_probe.h"

namespace orvo {
namespace {

using testing::Pixel;

constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kOrange = 0xFF8000;

// At a fit scale of 1/4 each screen pixel shows the maximum of a 3 x 3 block, so a single bright
// camera pixel inside the block is not lost.
TEST(DrawSpotImage, BelowAThirdOfAPixelShowsTheMaximumOfThreeByThreeBlocks) {
  TDoubleImage plane(1200, 300, 0.0);
  plane(122, 401) = 1000;
  // 304 x 122: scale min(100 / 300, 300 / 1200) = 1/4, picture 300 x 75 at (2, 20).
  const QImage image =
      DrawSpotImage(QSize(304, 122), plane, TSHReference(), {}, TSHPupil(), 0, "spots");
  // Screen (102, 50) shows rows 120 .. 122 and columns 400 .. 402.
  EXPECT_EQ(Pixel(image, 102, 50), 0xFFFFFFu);
  EXPECT_EQ(Pixel(image, 101, 50), 0x000000u);
  EXPECT_EQ(Pixel(image, 102, 49), 0x000000u);
  EXPECT_EQ(Pixel(image, 1, 50), 0xFFFFFFu);  // left of the picture
}

// Three lenslets 20 px apart on an 80 x 40 plane drawn 4 screen pixels per camera pixel at
// (2, 20); reference spot k lies at (20 + 20 k, 20), on screen (82 + 80 k, 100).
struct Row {
  TDoubleImage plane{80, 40, 0.0};
  TSHReference reference;
  Row() {
    reference.Valid = true;
    reference.Grid.Pitch = 20;
    for (int k = 0; k < 3; ++k) {
      TSHSpot spot;
      spot.X = 20 + 20 * k;
      spot.Y = 20;
      reference.Spots.push_back(spot);
    }
  }
};

TEST(DrawSpotImage, VectorsShowTheShiftFromTheMeanWithTheLongestAtEightTenthsOfAPitch) {
  Row row;
  TSHMeasSpots spots(3);
  for (TSHMeasSpot& s : spots) s.Valid = true;
  spots[2].DX = 3;  // mean shift 1: deviations -1, -1, +2, factor 0.8 * 20 / 2 = 8
  spots[1].Saturated = true;
  TSHPupil pupil;
  pupil.Valid = true;
  pupil.CentreX = 40;
  pupil.CentreY = 20;
  pupil.RadiusPx = 15;
  const QImage image =
      DrawSpotImage(QSize(324, 182), row.plane, row.reference, spots, pupil, 0, "spots");
  // Spot 2 points 2 x 8 camera px = 64 screen px to the right, spot 0 32 to the left.
  EXPECT_EQ(Pixel(image, 300, 100), kRed);
  EXPECT_EQ(Pixel(image, 310, 100), 0x000000u);
  EXPECT_EQ(Pixel(image, 220, 100), 0x000000u);
  EXPECT_EQ(Pixel(image, 54, 100), kRed);
  EXPECT_EQ(Pixel(image, 46, 100), 0x000000u);
  EXPECT_EQ(Pixel(image, 100, 100), 0x000000u);
  // Squares around the reference positions: green, yellow when saturated.
  EXPECT_EQ(Pixel(image, 241, 99), 0x00FF00u);
  EXPECT_EQ(Pixel(image, 161, 99), 0xFFFF00u);
  // The pupil circle of radius 60 screen px about (162, 100).
  EXPECT_EQ(Pixel(image, 162, 40), kRed);
  EXPECT_EQ(Pixel(image, 162, 160), kRed);
  EXPECT_EQ(Pixel(image, 162, 50), 0x000000u);
}

TEST(DrawSpotImage, ZoomShowsThePanPointAtTheCentre) {
  Row row;
  // Unzoomed, reference spot 2 is on screen at (242, 100); zoomed twice about it, it moves to the
  // centre (162, 91) of the 324 x 182 box and its 5-pixel cross becomes visible there.
  const QImage image = DrawSpotImage(QSize(324, 182), row.plane, row.reference, {}, TSHPupil(), 0,
                                     "spots", 2, 242, 100);
  EXPECT_EQ(Pixel(image, 162, 91), kOrange);
  EXPECT_EQ(Pixel(image, 164, 91), kOrange);
  EXPECT_EQ(Pixel(image, 162, 89), kOrange);
  EXPECT_EQ(Pixel(image, 165, 91), 0x000000u);
  // Spot 1 lies 20 camera px = 160 screen px further left, at x = 2; spot 0 is outside the box.
  EXPECT_EQ(Pixel(image, 2, 91), kOrange);
  EXPECT_EQ(testing::CountPixels(image, kOrange), 2 * 9);
}

// Zoom and pan values from far outside the picture still give a picture.
TEST(DrawSpotImage, ExtremeZoomAndPanDrawWithoutFailing) {
  Row row;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double cases[][3] = {{1e9, 1e300, -1e300}, {1e300, 5, 5}, {2, nan, 0}, {nan, 0, 0}};
  for (const auto& c : cases) {
    const QImage image = DrawSpotImage(QSize(200, 150), row.plane, row.reference, {}, TSHPupil(), 0,
                                       "spots", c[0], c[1], c[2]);
    EXPECT_EQ(image.size(), QSize(200, 150));
  }
}

}  // namespace
}  // namespace orvo

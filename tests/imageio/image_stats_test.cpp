#include "imageio/image_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace orvo {
namespace {

TDoubleImage Ramp(int w, int h) {
  TDoubleImage plane(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) plane(y, x) = y * w + x;
  }
  return plane;
}

TDoubleImage Noise(int w, int h, double mean, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(mean, sigma);
  TDoubleImage plane(w, h);
  for (double& v : plane.values()) v = n(rng);
  return plane;
}

TEST(ImagePercentileTest, SmallPlaneUsesEveryPixelWithHalfEvenIndex) {
  const TDoubleImage plane = Ramp(10, 10);  // values 0..99, step 1
  EXPECT_EQ(ImagePercentile(plane, 0), 0);
  EXPECT_EQ(ImagePercentile(plane, 100), 99);
  EXPECT_EQ(ImagePercentile(plane, 50), 50);  // round(49.5) = 50 (even)
  const TDoubleImage row = Ramp(101, 1);      // index 100 * p / 100 = p
  EXPECT_EQ(ImagePercentile(row, 2.5), 2);    // halves go to the even index
  EXPECT_EQ(ImagePercentile(row, 3.5), 4);
  EXPECT_EQ(ImagePercentile(row, 3.6), 4);
  EXPECT_EQ(ImagePercentile(plane, 150), 99);  // clamped
  EXPECT_EQ(ImagePercentile(TDoubleImage(), 50), 0);
}

TEST(ImagePercentileTest, LargePlaneIsSampledOnASparseGrid) {
  // 1000 x 1000: step round(sqrt(5)) = 2, so only even rows and columns are seen.
  TDoubleImage plane(1000, 1000, 1.0);
  for (int y = 1; y < 1000; y += 2) {
    for (int x = 0; x < 1000; ++x) plane(y, x) = 1000;
  }
  EXPECT_EQ(ImagePercentile(plane, 100), 1);
  // NaN and infinite pixels are left out; a plane of only NaN gives 0.
  TDoubleImage holes = Ramp(10, 10);
  holes(9, 9) = std::numeric_limits<double>::quiet_NaN();
  holes(9, 8) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ImagePercentile(holes, 100), 97);
  EXPECT_EQ(ImagePercentile(TDoubleImage(20, 20, std::nan("")), 50), 0);
}

TEST(ExtractChannelTest, ModesAndAutoChoice) {
  TOrvoRawImage image;
  TDoubleImage plane;
  int used = -1;
  EXPECT_FALSE(ExtractChannel(image, 0, plane, used));

  image.R = Ramp(20, 20);
  EXPECT_TRUE(ExtractChannel(image, 4, plane, used));
  EXPECT_EQ(used, 1);  // a monochrome image is always its one plane
  EXPECT_EQ(plane, image.R);

  image.IsColour = true;
  image.G = image.R;
  image.B = image.R;
  ASSERT_TRUE(ExtractChannel(image, 0, plane, used));
  EXPECT_EQ(used, 2);  // equal spreads: the earlier colour, red
  for (double& v : image.B.values()) v *= 3;
  ASSERT_TRUE(ExtractChannel(image, 0, plane, used));
  EXPECT_EQ(used, 4);
  EXPECT_EQ(plane, image.B);
  ASSERT_TRUE(ExtractChannel(image, 3, plane, used));
  EXPECT_EQ(used, 3);
  ASSERT_TRUE(ExtractChannel(image, 1, plane, used));
  EXPECT_EQ(used, 1);
  EXPECT_DOUBLE_EQ(plane(2, 3), (0.299 + 0.587 + 0.114 * 3) * image.R(2, 3));
  EXPECT_EQ(ChannelName(0), "auto");
  EXPECT_EQ(ChannelName(4), "blue");
  EXPECT_EQ(ChannelName(5), "?");
}

TEST(RemoveHotPixelsTest, IsolatedPixelIsReplacedByTheMedianOfItsNeighbours) {
  TDoubleImage plane = Noise(64, 48, 100, 2, 1);
  plane(20, 30) = 400;
  double n[8] = {plane(19, 29), plane(19, 30), plane(19, 31), plane(20, 29),
                 plane(20, 31), plane(21, 29), plane(21, 30), plane(21, 31)};
  std::sort(n, n + 8);
  const TDoubleImage before = plane;
  EXPECT_EQ(RemoveHotPixels(plane, 8), 1);
  EXPECT_DOUBLE_EQ(plane(20, 30), (n[3] + n[4]) / 2);
  plane(20, 30) = before(20, 30);
  EXPECT_EQ(plane, before);  // nothing else changed
}

TEST(RemoveHotPixelsTest, PairsAndTinyPlanesStay) {
  const std::pair<int, int> partners[] = {{0, 1}, {1, 0}, {1, 1}};  // beside, below, diagonal
  for (auto [dy, dx] : partners) {
    TDoubleImage plane = Noise(64, 48, 100, 2, 2);
    plane(20, 30) = 400;
    plane(20 + dy, 30 + dx) = 400;
    const TDoubleImage before = plane;
    EXPECT_EQ(RemoveHotPixels(plane, 8), 0) << dy << "," << dx;
    EXPECT_EQ(plane, before);
  }
  TDoubleImage thin(100, 2, 5.0);
  thin(1, 50) = 1000;
  EXPECT_EQ(RemoveHotPixels(thin, 8), 0);
  // A noiseless field: sigma falls back to a tiny value, so a bright pixel is still found.
  TDoubleImage flat(32, 32, 10.0);
  flat(5, 5) = 11;
  EXPECT_EQ(RemoveHotPixels(flat, 8), 1);
  EXPECT_EQ(flat(5, 5), 10);
}

TEST(RemoveHotPixelsTest, EveryThreadCountFindsTheSamePixels) {
  // Hot pixels on the rows where bands of 2 to 7 threads meet, and one in the bands' corners.
  TDoubleImage source = Noise(200, 420, 100, 2, 3);
  int placed = 0;
  for (int threads = 2; threads <= 7; ++threads) {
    for (int band = 1; band < threads; ++band) {
      const int edge = 420 * band / threads;
      source(edge, 7 + 23 * threads) = 600;
      source(edge - 1, 110 + 11 * threads) = 600;
      placed += 2;
    }
  }
  source(0, 0) = 600;
  source(419, 199) = 600;
  TDoubleImage one = source;
  const int found = RemoveHotPixels(one, 8, 1);
  EXPECT_GE(found, placed);
  for (const int threads : {2, 3, 5, 7, 64}) {
    TDoubleImage plane = source;
    EXPECT_EQ(RemoveHotPixels(plane, 8, threads), found) << threads;
    EXPECT_EQ(plane, one) << threads;
  }
}

}  // namespace
}  // namespace orvo

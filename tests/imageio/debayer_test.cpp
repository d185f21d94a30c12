/*
 * Tests bilinear demosaicing and the Bayer pattern helpers on mosaics whose right answer is known
 * beforehand. A Scene gives the true colour at a pixel, MakeMosaic keeps the one that the pattern
 * assigns there, and Demosaic has to restore the three planes. Small mosaics worked out by hand
 * pin down the border rule. The remaining tests cover refused input, pattern shifts and display
 * names.
 */
#include "imageio/debayer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace orvo {
namespace {

// Three known colour planes as functions of (x, y); the mosaic samples the colour that the
// pattern puts on each pixel, the cell starting at (x_offset, y_offset) of the pattern.
struct Scene {
  // The arrays are indexed 0 for red, 1 for green and 2 for blue, the numbering that ColourAt
  // returns.
  std::array<double, 3> base;
  std::array<double, 3> dx;
  std::array<double, 3> dy;
  double Value(int colour, int x, int y) const {
    return base[colour] + dx[colour] * x + dy[colour] * y;
  }
};

// Offsets must not be negative here, since % would then give a negative index. With RGGB, x = 2, y
// = 0 and x_offset = 1 the index is 1, which is green.
int ColourAt(const std::string& pattern, int x, int y, int x_offset, int y_offset) {
  const char letter = pattern[2 * ((y + y_offset) % 2) + (x + x_offset) % 2];
  return letter == 'R' ? 0 : letter == 'G' ? 1 : 2;
}

TDoubleImage MakeMosaic(const Scene& scene, const std::string& pattern, int width, int height,
                        int x_offset, int y_offset) {
  TDoubleImage mosaic(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      mosaic(y, x) = scene.Value(ColourAt(pattern, x, y, x_offset, y_offset), x, y);
    }
  }
  return mosaic;
}

TEST(Demosaic, RecoversConstantAndLinearScenesForEveryPatternAndOffset) {
  const Scene constant{{100, 200, 300}, {0, 0, 0}, {0, 0, 0}};
  // The slopes differ between colours and axes, so swapped planes or swapped x and y change the
  // values. They are whole numbers, so the averages come out exact and can be compared without a
  // tolerance.
  const Scene ramp{{1000, 2000, 3000}, {3, -2, 1}, {5, 7, -4}};
  // Odd sizes end the rows and columns in the middle of a pattern cell, and unequal ones expose a
  // mix-up of width and height.
  const int width = 9;
  const int height = 7;
  for (const std::string pattern : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
    for (const auto& [ox, oy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
      for (const Scene* scene : {&constant, &ramp}) {
        SCOPED_TRACE(pattern + " offsets " + std::to_string(ox) + "," + std::to_string(oy) +
                     (scene == &ramp ? " ramp" : " constant"));
        const TDoubleImage mosaic = MakeMosaic(*scene, pattern, width, height, ox, oy);
        std::array<TDoubleImage, 3> out;
        ASSERT_TRUE(Demosaic(mosaic, pattern, ox, oy, odmBilinear, out[0], out[1], out[2]));
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(out[c].width(), width);
          ASSERT_EQ(out[c].height(), height);
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
              const bool interior = x > 0 && y > 0 && x < width - 1 && y < height - 1;
              // A pixel's own sample must come through unchanged, even on the border of the ramp.
              const bool own = ColourAt(pattern, x, y, ox, oy) == c;
              // Bilinear interpolation is exact on a linear scene away from the border; the
              // border averages one-sided neighbours, exact only for a constant scene.
              if (interior || own || scene == &constant) {
                ASSERT_EQ(out[c](y, x), scene->Value(c, x, y))
                    << "colour " << c << " x " << x << " y " << y;
              }
            }
          }
        }
      }
    }
  }
}

TEST(Demosaic, BorderPixelsAverageTheClippedWindow) {
  // RGGB: pixel (0, 0) is red, its green is the mean of (1, 0) and (0, 1), its blue is (1, 1).
  TDoubleImage mosaic(3, 3);
  const double values[3][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) mosaic(y, x) = values[y][x];
  TDoubleImage r, g, b;
  ASSERT_TRUE(Demosaic(mosaic, "rggb", 0, 0, odmBilinear, r, g, b));
  // The calls take (row, column) while the notes name pixels as (x, y), so g(0, 2) is pixel (2,
  // 0). Green at the origin is (20 + 40) / 2 = 30.
  EXPECT_EQ(r(0, 0), 10);
  EXPECT_EQ(g(0, 0), 30);
  EXPECT_EQ(b(0, 0), 50);
  // Top-right pixel (2, 0) is red too; green is the mean of (1, 0) and (2, 1).
  EXPECT_EQ(g(0, 2), 40);
  // The centre (1, 1) is blue: red from the four corners, green from the four edges.
  EXPECT_EQ(r(1, 1), 50);
  // The four edge neighbours give (20 + 40 + 60 + 80) / 4 = 50.
  EXPECT_EQ(g(1, 1), 50);
  EXPECT_EQ(b(1, 1), 50);
  // Bottom-middle (1, 2) is green on a red row: red from left and right, blue from above.
  EXPECT_EQ(r(2, 1), 80);
  EXPECT_EQ(b(2, 1), 50);
}

TEST(Demosaic, SmallestMosaicUsesTheBorderRuleEverywhere) {
  // No pixel here has a complete window. Red and blue have one sample each, which fills their
  // whole plane, and a missing green is the mean of the two on the diagonal, (1 + 5) / 2 = 3.
  TDoubleImage mosaic(2, 2);
  mosaic(0, 0) = 1;  // G
  mosaic(0, 1) = 2;  // B
  mosaic(1, 0) = 3;  // R
  mosaic(1, 1) = 5;  // G
  TDoubleImage r, g, b;
  ASSERT_TRUE(Demosaic(mosaic, "GBRG", 0, 0, odmBilinear, r, g, b));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(r(y, x), 3);
      EXPECT_EQ(b(y, x), 2);
    }
  }
  EXPECT_EQ(g(0, 0), 1);
  EXPECT_EQ(g(0, 1), 3);
  EXPECT_EQ(g(1, 0), 3);
  EXPECT_EQ(g(1, 1), 5);
}

TEST(Demosaic, OffsetOneReadsRggbAsGrbg) {
  const Scene ramp{{1000, 2000, 3000}, {3, -2, 1}, {5, 7, -4}};
  const TDoubleImage mosaic = MakeMosaic(ramp, "GRBG", 6, 5, 0, 0);
  TDoubleImage r1, g1, b1, r2, g2, b2;
  // An x offset of 1 starts the cell at its second column, which turns RG over GB into GR over BG.
  ASSERT_TRUE(Demosaic(mosaic, "RGGB", 1, 0, odmBilinear, r1, g1, b1));
  ASSERT_TRUE(Demosaic(mosaic, "GRBG", 0, 0, odmBilinear, r2, g2, b2));
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(g1, g2);
  EXPECT_EQ(b1, b2);
}

TEST(Demosaic, RejectsBadPatternsAndThinMosaics) {
  const TDoubleImage square(4, 4, 1.0);
  struct Case {
    TDoubleImage mosaic;
    std::string pattern;
  };
  const Case cases[] = {{TDoubleImage(1, 8, 1.0), "RGGB"},
                        {TDoubleImage(8, 1, 1.0), "RGGB"},
                        {TDoubleImage(), "RGGB"},
                        {square, "RGBG"},
                        {square, ""},
                        {square, "RGGBX"}};
  for (const Case& c : cases) {
    // The planes start out filled, so the check below proves that a refusal empties them and
    // leaves no old result behind.
    TDoubleImage r(3, 3), g(3, 3), b(3, 3);
    EXPECT_FALSE(Demosaic(c.mosaic, c.pattern, 0, 0, odmBilinear, r, g, b)) << c.pattern;
    EXPECT_TRUE(r.empty() && g.empty() && b.empty());
  }
}

TEST(BayerPattern, ValidityResolveAndShift) {
  EXPECT_TRUE(IsValidBayerPattern("rggb"));
  EXPECT_TRUE(IsValidBayerPattern("GbRg"));
  EXPECT_FALSE(IsValidBayerPattern("RGBG"));
  EXPECT_FALSE(IsValidBayerPattern("RGGB "));

  EXPECT_EQ(ResolveBayerPattern("bggr"), "BGGR");
  EXPECT_EQ(ResolveBayerPattern("RGBG"), "");
  // An explicit mode overrides the pattern from the file, and mono means that no pattern applies.
  EXPECT_EQ(ResolveBayerPattern("RGGB", obmMono), "");
  EXPECT_EQ(ResolveBayerPattern("RGGB", obmGBRG), "GBRG");
  EXPECT_EQ(ResolveBayerPattern("", obmBGGR), "BGGR");

  EXPECT_EQ(ShiftBayerPattern("RGGB", 1, 0), "GRBG");
  EXPECT_EQ(ShiftBayerPattern("RGGB", 0, 1), "GBRG");
  EXPECT_EQ(ShiftBayerPattern("RGGB", 1, 1), "BGGR");
  // Shifts count modulo 2, so -1 acts like 1 and 2 like 0.
  EXPECT_EQ(ShiftBayerPattern("RGGB", -1, 2), "GRBG");
  EXPECT_EQ(ShiftBayerPattern("GRBG", 0, 0), "GRBG");
  EXPECT_EQ(ShiftBayerPattern("", 1, 1), "");
}

TEST(BayerPattern, DisplayNames) {
  const std::pair<TOrvoBayerMode, const char*> modes[] = {{obmAuto, "auto"}, {obmMono, "mono"},
                                                          {obmRGGB, "RGGB"}, {obmBGGR, "BGGR"},
                                                          {obmGRBG, "GRBG"}, {obmGBRG, "GBRG"}};
  for (const auto& [mode, name] : modes) EXPECT_EQ(BayerModeName(mode), name);
  EXPECT_EQ(DebayerMethodName(odmBilinear), "bilinear");
  EXPECT_EQ(DebayerMethodName(odmVNG), "VNG");
}

}  // namespace
}  // namespace orvo

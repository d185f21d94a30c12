/*
 * Checks the helpers that lay out an axis and colour a map: step choice, tick positions, label
 * text and colour scales. A step from NiceStep is the kind of value that TickValues and the label
 * functions take, but each is tested here on its own with fixed inputs. The tables concentrate on
 * rounding, empty or reversed ranges and values outside the scale.
 */
#include "report/draw_axes.h"

#include <gtest/gtest.h>

#include "report/draw_map.h"

namespace orvo {
namespace {

TEST(NiceStep, RoundsUpToOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double span;
    int intervals;
    double step;
  };
  // The step is the smallest 1, 2 or 5 times a power of ten not below span / intervals: 7 / 3 =
  // 2.33 gives 5 and 256 / 5 = 51.2 gives 100. An empty or negative span gives 1, and 0 intervals
  // count as one.
  const Case cases[] = {
      {7, 3, 5},     {1, 10, 0.1},   {0, 5, 1},        {-4, 5, 1},       {10, 10, 1},
      {3.5, 2, 2},   {45, 3, 20},    {70, 1, 100},     {0.3, 1, 0.5},    {2, 0, 2},
      {256, 5, 100}, {1.02, 5, 0.5}, {2e-6, 10, 2e-7}, {12345, 4, 5000},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(NiceStep(c.span, c.intervals), c.step) << c.span << " / " << c.intervals;
  }
}

TEST(TickLabel, HasTheDecimalsOfTheStepAndWritesNearZeroAsZero) {
  struct Case {
    double value;
    double step;
    const char* label;
  };
  // Labels stop at six decimals, so a step of 2e-7 shows 6e-7 as 0.000001. A tiny negative value
  // loses its minus sign.
  const Case cases[] = {
      {0.15, 0.05, "0.15"}, {4e-7, 2e-7, "0.000000"}, {6e-7, 2e-7, "0.000001"},
      {-40, 20, "-40"},     {2.5, 0.5, "2.5"},        {1, 1, "1"},
      {0.3, 0.1, "0.3"},    {1e-17, 0.1, "0.0"},      {-3e-18, 0.5, "0.0"},
      {1500, 500, "1500"},  {0.002, 0.001, "0.002"},  {-0.75, 0.05, "-0.75"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickLabel(c.value, c.step), c.label) << c.value << " step " << c.step;
  }
  EXPECT_EQ(TickDecimals(0.05), 2);
  EXPECT_EQ(TickDecimals(2e-7), 6);
  EXPECT_EQ(TickDecimals(1000), 0);
}

TEST(TickValues, RunFromTheFirstMultipleToTheLastWithinTheRange) {
  EXPECT_EQ(TickValues(-0.3, 1.0, 0.5), (std::vector<double>{0, 0.5, 1.0}));
  EXPECT_EQ(TickValues(-2.2, -0.1, 1), (std::vector<double>{-2, -1}));
  // 0.1 steps accumulate rounding errors; the last tick at the maximum is still drawn.
  const std::vector<double> tenths = TickValues(0, 1, 0.1);
  ASSERT_EQ(tenths.size(), 11u);
  EXPECT_NEAR(tenths.back(), 1.0, 1e-12);
  // The number of ticks is capped at 200, so a step far too small for its range cannot flood the
  // axis.
  EXPECT_EQ(TickValues(0, 1e9, 1).size(), 200u);
}

TEST(ColorScale, GivesTheColoursOfEachScale) {
  struct Case {
    int scale;
    double v;
    QRgb colour;
  };
  const Case cases[] = {
      // rainbow, also for an unknown scale number
      {0, 0, qRgb(0, 0, 255)},
      {0, 0.125, qRgb(0, 128, 255)},  // 127.5 to the even neighbour
      {0, 0.25, qRgb(0, 255, 255)},
      {0, 0.375, qRgb(0, 255, 128)},
      {0, 0.5, qRgb(0, 255, 0)},
      {0, 0.75, qRgb(255, 255, 0)},
      {0, 1, qRgb(255, 0, 0)},
      {0, 1.5, qRgb(255, 0, 0)},
      {0, -0.2, qRgb(0, 0, 255)},
      {7, 0.5, qRgb(0, 255, 0)},
      // blue - white - red
      {1, 0, qRgb(33, 64, 153)},
      {1, 0.25, qRgb(144, 159, 204)},
      {1, 0.5, qRgb(255, 255, 255)},
      {1, 0.75, qRgb(210, 140, 143)},
      // grey
      {2, 0, qRgb(0, 0, 0)},
      {2, 0.5, qRgb(128, 128, 128)},
      {2, 1, qRgb(255, 255, 255)},
      {2, 3, qRgb(255, 255, 255)},
  };
  for (const Case& c : cases) {
    // qRgb sets the alpha byte to 0xFF; the mask leaves just red, green and blue to compare.
    EXPECT_EQ(ColorScale(c.scale, c.v) & 0xFFFFFF, c.colour & 0xFFFFFF)
        << "scale " << c.scale << " at " << c.v;
  }
}

}  // namespace
}  // namespace orvo

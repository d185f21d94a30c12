#include "report/draw_zernike.h"

#include <gtest/gtest.h>

#include "picture_probe.h"
#include "report/draw_canvas.h"

namespace orvo {
namespace {

using testing::ColumnsWith;
using testing::Pixel;
using testing::Runs;
using testing::TextPicture;

constexpr QRgb kPositive = 0x3080D0;
constexpr QRgb kNegative = 0xD06030;
constexpr QRgb kRemoved = 0xC8C8C8;

// Order 2: modes 0 .. 5, of which 3 (astigmatism), 4 (defocus, removed) and 5 are drawn.
TSHResult OrderTwo() {
  TSHResult r;
  r.Valid = true;
  r.ZernikeOrder = 2;
  r.ModeCount = 6;
  r.CoefNm = {7, 100, -100, -30, 80, 20};
  r.CoefSigmaNm = {0, 0, 0, 5, 5, 5};
  r.Removed = {true, true, true, false, true, false};
  return r;
}

TEST(DrawZernikeBars, OneBarPerModeFromAstigmatismOnRemovedOnesGrey) {
  const QImage image = DrawZernikeBars(QSize(400, 300), OrderTwo(), "Zernike");
  const int plot_bottom = 300 - 32;
  const auto negative = Runs(ColumnsWith(image, kNegative, 22, plot_bottom));
  const auto removed = Runs(ColumnsWith(image, kRemoved, 22, plot_bottom));
  const auto positive = Runs(ColumnsWith(image, kPositive, 22, plot_bottom));
  ASSERT_EQ(negative.size(), 1u);
  ASSERT_EQ(removed.size(), 1u);
  ASSERT_EQ(positive.size(), 1u);
  // In mode order from left to right, each bar 0.7 of its third of the plot wide.
  EXPECT_LT(negative[0].End, removed[0].Begin);
  EXPECT_LT(removed[0].End, positive[0].Begin);
  const int spacing = removed[0].Begin - negative[0].Begin;
  EXPECT_NEAR(positive[0].Begin - removed[0].Begin, spacing, 1);
  EXPECT_NEAR(negative[0].End - negative[0].Begin, 0.7 * spacing, 1.5);

  // The black error line runs through the middle of the bars that are not removed only.
  const auto black_in = [&](const testing::TRun& run) {
    for (int x = run.Begin; x < run.End; ++x) {
      for (int y = 23; y < plot_bottom; ++y) {
        if (Pixel(image, x, y) == 0x000000) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(black_in(negative[0]));
  EXPECT_TRUE(black_in(positive[0]));
  EXPECT_FALSE(black_in(removed[0]));

  // The removed defocus does not widen the range: the bar of +80 is cut at the top of the
  // range, which reaches 20 + 5 plus 8 % of the span, while astigmatism's bar of -30 nearly
  // reaches the bottom.
  int positive_top = plot_bottom;
  int removed_top = plot_bottom;
  for (int y = plot_bottom; y >= 22; --y) {
    if (Pixel(image, (positive[0].Begin + positive[0].End) / 2, y) == kPositive) positive_top = y;
    if (Pixel(image, removed[0].Begin + 1, y) == kRemoved) removed_top = y;
  }
  EXPECT_LT(removed_top, positive_top);
  EXPECT_LE(removed_top, 24);
}

TEST(DrawZernikeBars, WithoutModesBeyondTheTiltsShowsNoData) {
  TSHResult tilts = OrderTwo();
  tilts.ModeCount = 3;
  TSHResult short_coefficients = OrderTwo();
  short_coefficients.CoefNm.resize(5);
  TSHResult invalid = OrderTwo();
  invalid.Valid = false;
  const QImage expected = TextPicture(300, 200, 8, 8, "Zernike: no data", 8, false, kGrey);
  for (const TSHResult& r : {tilts, short_coefficients, invalid}) {
    EXPECT_EQ(DrawZernikeBars(QSize(300, 200), r, "Zernike"), expected);
  }
}

}  // namespace
}  // namespace orvo

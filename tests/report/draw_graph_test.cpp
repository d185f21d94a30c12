#include "report/draw_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "picture_probe.h"
#include "report/draw_canvas.h"

namespace orvo {
namespace {

using testing::ColumnsWith;
using testing::RowsWith;
using testing::Runs;
using testing::TextPicture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr QRgb kRed = 0xFF0000;

TGraphOptions FixedRange() {
  TGraphOptions options = MakeGraphOptions("Gap", "x", "y");
  options.FixedX = true;
  options.XMin = 0;
  options.XMax = 10;
  options.FixedY = true;
  options.YMin = 0;
  options.YMax = 10;
  return options;
}

// A horizontal line over x = 0 .. 10 with point 5 broken is two lines: the red columns form two
// runs with a gap of about two of the ten intervals between them.
TEST(DrawGraph, ANonFinitePointBreaksTheLineInTwo) {
  struct Case {
    const char* name;
    double x5;
    double y5;
  };
  const Case cases[] = {{"NaN y", 5, kNaN}, {"infinite y", 5, kInf}, {"NaN x", kNaN, 5}};
  for (const Case& c : cases) {
    TDoubleVector x, y;
    for (int i = 0; i <= 10; ++i) {
      x.push_back(i);
      y.push_back(5);
    }
    x[5] = c.x5;
    y[5] = c.y5;
    const QImage image =
        DrawGraph(QSize(500, 300), {MakeSeries(x, y, kRed, kSeriesLine, "")}, FixedRange());
    ASSERT_EQ(image.format(), QImage::Format_RGB888);
    const auto runs = Runs(ColumnsWith(image, kRed, 0, image.height()));
    ASSERT_EQ(runs.size(), 2u) << c.name;
    const int plot_width = runs[1].End - runs[0].Begin;
    const int gap = runs[1].Begin - runs[0].End;
    EXPECT_NEAR(gap, 0.2 * plot_width, 6) << c.name;
    EXPECT_NEAR(runs[0].End - runs[0].Begin, 0.4 * plot_width, 6) << c.name;
  }

  // The same series without the break is one line.
  TDoubleVector x, y;
  for (int i = 0; i <= 10; ++i) {
    x.push_back(i);
    y.push_back(5);
  }
  const QImage whole =
      DrawGraph(QSize(500, 300), {MakeSeries(x, y, kRed, kSeriesLine, "")}, FixedRange());
  EXPECT_EQ(Runs(ColumnsWith(whole, kRed, 0, whole.height())).size(), 1u);
}

// Markers sit at their data values and an error bar spans y - err .. y + err: with y fixed to
// 0 .. 10, a point at y = 5 with err 2 reaches from 30 % to 70 % of the plot height.
TEST(DrawGraph, MarkersWithErrorBarsSpanTheirErrors) {
  TGraphSeries s = MakeSeries({5}, {5}, kRed, kSeriesMarkers, "");
  s.YErr = {2};
  const QImage image = DrawGraph(QSize(400, 434), {s}, FixedRange());
  // The plot runs from row 22 to row height - 34 = 400.
  const auto rows = Runs(RowsWith(image, kRed));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0].Begin, 400 - 0.7 * 378, 1);
  EXPECT_NEAR(rows[0].End - 1, 400 - 0.3 * 378, 1);
}

// The legend's light border lies at the top left, or in the top right when the data start in
// the top left.
TEST(DrawGraph, LegendGoesWhereItHidesNoData) {
  TDoubleVector x, falling, low;
  for (int i = 0; i <= 100; ++i) {
    x.push_back(i / 10.0);
    falling.push_back(10 - i / 10.0);
    low.push_back(1);
  }
  const auto legend_columns = [&](const TDoubleVector& y) {
    const QImage image =
        DrawGraph(QSize(400, 300), {MakeSeries(x, y, kRed, kSeriesLine, "data")}, FixedRange());
    // Inside the plot (which starts some 50 pixels from the left), where no text but the
    // legend's is antialiased into light greys.
    std::vector<bool> columns = ColumnsWith(image, 0xD0D0D0, 22, image.height() - 34);
    std::fill(columns.begin(), columns.begin() + 60, false);
    return Runs(columns);
  };
  const auto top_left = legend_columns(low);
  ASSERT_FALSE(top_left.empty());
  EXPECT_LT(top_left.front().Begin, 80);
  EXPECT_LT(top_left.back().End, 200);
  const auto moved = legend_columns(falling);
  ASSERT_FALSE(moved.empty());
  EXPECT_GT(moved.front().Begin, 200);
}

TEST(DrawGraph, WithoutAFinitePointShowsTheTitleAndNoData) {
  const QImage expected = TextPicture(300, 200, 8, 8, "Cross-sections: no data", 8, false, kGrey);
  const TGraphOptions options = MakeGraphOptions("Cross-sections", "x", "nm");
  EXPECT_EQ(DrawGraph(QSize(300, 200), {MakeSeries({0, 1}, {kNaN, kNaN}, kRed, 0, "a")}, options),
            expected);
  EXPECT_EQ(DrawGraph(QSize(300, 200), {}, options), expected);
  EXPECT_EQ(DrawGraph(QSize(300, 200), {MakeSeries({kInf}, {1}, kRed, 0, "")}, options), expected);
}

// Ranges and values far beyond what a plot can show still give a picture.
TEST(DrawGraph, ExtremeRangesAndValuesDrawWithoutFailing) {
  TGraphOptions nan_range = MakeGraphOptions("t", "x", "y");
  nan_range.FixedX = nan_range.FixedY = true;
  nan_range.XMin = nan_range.YMax = kNaN;
  TGraphOptions inverted = FixedRange();
  inverted.XMin = 10;
  inverted.XMax = 0;
  const TGraphSeries huge = MakeSeries({-1e300, 0, 1e300}, {1e300, -1e300, 0}, kRed, 2, "huge");
  for (const TGraphOptions& options : {nan_range, inverted, MakeGraphOptions("t", "x", "y")}) {
    EXPECT_EQ(DrawGraph(QSize(300, 200), {huge}, options).size(), QSize(300, 200));
  }
}

TEST(DrawGraph, PictureIsAtLeastFortyPixelsSquare) {
  const QImage image = DrawGraph(QSize(0, -5), {MakeSeries({0, 1}, {0, 1}, kRed, 0, "")},
                                 MakeGraphOptions("t", "x", "y"));
  EXPECT_EQ(image.size(), QSize(40, 40));
}

}  // namespace
}  // namespace orvo

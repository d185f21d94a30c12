#pragma once

// Line graphs with axes, grid, legend and error bars.

#include <QImage>
#include <QRgb>
#include <QSize>
#include <cstdint>
#include <string>
#include <vector>

#include "common/image_types.h"

namespace orvo {

// Series styles.
inline constexpr int32_t kSeriesLine = 0;
inline constexpr int32_t kSeriesMarkers = 1;
inline constexpr int32_t kSeriesLineMarkers = 2;
inline constexpr int32_t kSeriesDashed = 3;  // thin dashed line

// One line series. Points where x or y is not finite are skipped and break the line.
struct TGraphSeries {
  TDoubleVector X;
  TDoubleVector Y;
  TDoubleVector YErr;  // half-lengths of error bars; may be shorter than Y or empty
  QRgb Color = 0;
  int32_t Style = kSeriesLine;
  std::string Name;  // legend text; empty = no legend entry
};

using TGraphSeriesArray = std::vector<TGraphSeries>;

struct TGraphOptions {
  std::string Title;   // bold, above the plot
  std::string XLabel;  // under the x axis
  std::string YLabel;  // at the top right
  bool IncludeZero = false;
  bool FixedY = false;
  double YMin = 0;
  double YMax = 0;
  bool FixedX = false;
  double XMin = 0;
  double XMax = 0;
  bool ZeroLine = false;  // grey line at y = 0 when 0 lies inside the range
  TDoubleVector Markers;  // x positions of vertical dotted lines
};

TGraphSeries MakeSeries(const TDoubleVector& x, const TDoubleVector& y, QRgb color, int32_t style,
                        const std::string& name);

// Options with IncludeZero and ZeroLine set, everything else off or empty.
TGraphOptions MakeGraphOptions(const std::string& title, const std::string& x_label,
                               const std::string& y_label);

// The graph in a new picture of the size; without any finite point the title followed by
// ": no data". Needs a QGuiApplication.
QImage DrawGraph(QSize size, const TGraphSeriesArray& series, const TGraphOptions& options);

}  // namespace orvo

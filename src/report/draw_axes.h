#pragma once

// Axis ticks: their step, their values and their labels.

#include <QPainter>
#include <QRect>
#include <string>
#include <vector>

namespace orvo {

// A round tick step (1, 2 or 5 times a power of ten) for about `intervals` intervals over the
// span; 1 for a span that is not positive.
double NiceStep(double span, int intervals);

// Decimals of the tick labels of a step: -floor(log10 step), limited to 0 .. 6.
int TickDecimals(double step);

// A tick value with the decimals of its step; values below step * 1e-6 in magnitude read "0".
std::string TickLabel(double value, double step);

// The multiples of the step from min up to max (at most 200).
std::vector<double> TickValues(double min, double max, double step);

// Pixel of a value on an axis that runs from `from` (value lo) to `to` (value lo + span).
int AxisPixel(double value, double lo, double span, int from, int to);

// The y ticks of a plot: a light grid line across the plot and a grey label right-aligned left
// of it for each tick of min .. max. Needs a QGuiApplication.
void DrawYTicks(QPainter& painter, int left, int right, int top, int bottom, double min,
                double max);

}  // namespace orvo

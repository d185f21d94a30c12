#include "shcore/pupil_fill.h"

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// Rows of the lattice beyond which a pupil is no measurement's: the count stops there.
constexpr double kMaxRows = 1e6;

// The number of integers j with a j^2 + 2 b j + c <= 0 (a > 0), or < 0 when `strict`.
double IntegersInside(double a, double b, double c, bool strict) {
  const double d = b * b - a * c;
  if (d < 0) return 0;
  const double root = std::sqrt(d);
  const double lo = (-b - root) / a;
  const double hi = (-b + root) / a;
  const double n = strict ? std::ceil(hi) - std::floor(lo) - 1 : std::floor(hi) - std::ceil(lo) + 1;
  return std::max(n, 0.0);
}

}  // namespace

TPupilFill PupilFill(const TSHReference& reference, const TSHPupil& pupil, double obstruction,
                     const TSHImageEvals& images) {
  TPupilFill fill;
  const TSHGrid& g = reference.Grid;
  const double r = pupil.RadiusPx;
  const double eps = std::isfinite(obstruction) ? std::clamp(obstruction, 0.0, 0.9) : 0.0;
  const double cross = g.IX * g.JY - g.IY * g.JX;  // area of a cell
  if (!g.Valid || !pupil.Valid || !(r > 0) || !std::isfinite(r) || !(std::abs(cross) > 0)) {
    return fill;
  }

  // Cells in the pupil, row by row of the I index: along a row the grid points run on a line,
  // and the points in the annulus are the integers between the roots of two quadratics.
  const double jj = g.JX * g.JX + g.JY * g.JY;
  const double ci = ((pupil.CentreX - g.X0) * g.JY - (pupil.CentreY - g.Y0) * g.JX) / cross;
  const double reach = r * std::sqrt(jj) / std::abs(cross);
  if (!(reach < kMaxRows) || !std::isfinite(ci)) return fill;
  double cells = 0;
  for (double i = std::floor(ci - reach); i <= std::ceil(ci + reach); ++i) {
    const double ux = g.X0 + i * g.IX - pupil.CentreX;
    const double uy = g.Y0 + i * g.IY - pupil.CentreY;
    const double b = ux * g.JX + uy * g.JY;
    const double uu = ux * ux + uy * uy;
    cells += IntegersInside(jj, b, uu - r * r, false);
    if (eps > 0) cells -= IntegersInside(jj, b, uu - eps * eps * r * r, true);
  }
  fill.Cells = static_cast<int>(cells);

  int valid_images = 0;
  for (const TSHImageEval& e : images) valid_images += e.Valid ? 1 : 0;
  const int majority = std::max((valid_images + 1) / 2, 1);
  for (size_t k = 0; k < reference.Spots.size(); ++k) {
    int count = 0;
    for (const TSHImageEval& e : images) {
      count += e.Valid && k < e.Spots.size() && e.Spots[k].Valid ? 1 : 0;
    }
    if (count < majority) continue;
    ++fill.ValidSpots;
    const TGridPoint p = GridPoint(g, reference.Spots[k].I, reference.Spots[k].J);
    const double d = std::hypot(p.X - pupil.CentreX, p.Y - pupil.CentreY);
    if (d <= r && !(d < eps * r)) {
      ++fill.ValidCells;
    } else {
      ++fill.Outside;
    }
  }
  fill.ValidCells = std::min(fill.ValidCells, fill.Cells);
  fill.Known = fill.Cells > 0;
  return fill;
}

}  // namespace orvo

/*
 * Rebuilds a wavefront from lenslet slopes without assuming a mode shape, then spreads it over the
 * pupil map. Lenslets are entered in an index table, the table yields neighbour pairs, and each
 * pair becomes one equation for a wavefront difference that conjugate gradients solve in the
 * least-squares sense. The solved values lose their low modes, are interpolated onto the mask's
 * pixels and lose the removed modes once more there. A lenslet's position in the list is its
 * identity throughout, so the list must keep its order between these steps. A failure at any stage
 * leaves the modal map in use.
 */
#include "shcore/zonal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "optics/annular_basis.h"
#include "optics/zernike.h"

namespace orvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Makes the singular Laplacian definite without moving the least-squares solution.
constexpr double kDiagonal = 1e-9;
// With only corner (0, 0) present and a pixel at (0.9, 0.9), its weight is 0.01 and its distance
// 1.27 cells, while a lenslet at (2, 1) is only 1.10 away. Below this limit the nearest search
// therefore gives the better value.
constexpr double kMinBilinearWeight = 0.05;
constexpr int kNearestReach = 2;
// Grid coordinates beyond this cannot hold a lenslet and would overflow the integer indices.
constexpr double kMaxGridCoordinate = 1e9;

// Neighbour pairs as three parallel arrays, From < To.
struct TEdges {
  std::vector<int32_t> From;
  std::vector<int32_t> To;
  TDoubleVector D;  // wavefront difference To - From [nm]
};

// Lists each neighbour pair once, with the mean slope of both ends times their separation as its
// difference. For U apart by 0.1, equal V and SlopeX of 20 and 40, D is 0.1 * 60 / 2 = 3 nm.
TEdges NeighbourEdges(const TSHLenslets& lenslets, const std::vector<TNeighbours>& neighbours) {
  TEdges edges;
  const size_t n = std::min(lenslets.size(), neighbours.size());
  for (size_t g = 0; g < n; ++g) {
    const TSHLenslet& a = lenslets[g];
    for (const int32_t h : neighbours[g]) {
      // The sign is tested first because -1 cast to size_t would be huge. Skipping h <= g drops
      // the mirrored entry of a pair, which would otherwise count twice.
      if (h < 0 || static_cast<size_t>(h) <= g || static_cast<size_t>(h) >= lenslets.size()) {
        continue;
      }
      const TSHLenslet& b = lenslets[static_cast<size_t>(h)];
      edges.From.push_back(static_cast<int32_t>(g));
      edges.To.push_back(h);
      edges.D.push_back((b.V - a.V) * (a.SlopeY + b.SlopeY) / 2 +
                        (b.U - a.U) * (a.SlopeX + b.SlopeX) / 2);
    }
  }
  return edges;
}

// q = (L + kDiagonal I) p with L the graph Laplacian of the edges.
void LaplacianProduct(const TEdges& edges, const TDoubleVector& p, TDoubleVector& q) {
  // Overwrites q, which must already be as long as p.
  for (size_t k = 0; k < p.size(); ++k) q[k] = kDiagonal * p[k];
  const size_t count = edges.From.size();
  for (size_t e = 0; e < count; ++e) {
    const size_t f = static_cast<size_t>(edges.From[e]);
    const size_t t = static_cast<size_t>(edges.To[e]);
    // Applies L edge by edge, so no matrix is stored. A constant p gives zero differences here,
    // which is why L alone is singular.
    const double diff = p[f] - p[t];
    q[f] += diff;
    q[t] -= diff;
  }
}

double Dot(const TDoubleVector& a, const TDoubleVector& b) {
  double sum = 0.0;
  for (size_t k = 0; k < a.size(); ++k) sum += a[k] * b[k];
  return sum;
}

// NaN and infinity fail this comparison too, so the results of a division by a zero determinant
// are refused as well.
bool GridCoordinateUsable(double value) { return std::abs(value) < kMaxGridCoordinate; }

// The zonal value at grid coordinates (s, t), or NaN when no lenslet lies within reach.
double ZonalValueAt(const TDoubleVector& zonal_nm, const TLensletGrid& table, double s, double t) {
  const auto value_of = [&](int64_t i, int64_t j, double& value) {
    const int32_t k = LensletAt(table, i, j);
    if (k < 0 || static_cast<size_t>(k) >= zonal_nm.size()) return false;
    value = zonal_nm[static_cast<size_t>(k)];
    return true;
  };

  // Floor, not truncation, keeps the fraction in 0..1 for negative coordinates: s = -0.3 gives
  // cell -1 and fraction 0.7.
  const double fs_floor = std::floor(s);
  const double ft_floor = std::floor(t);
  const int64_t i0 = static_cast<int64_t>(fs_floor);
  const int64_t j0 = static_cast<int64_t>(ft_floor);
  const double fs = s - fs_floor;
  const double ft = t - ft_floor;
  double sum = 0.0;
  double weights = 0.0;
  for (int di = 0; di <= 1; ++di) {
    for (int dj = 0; dj <= 1; ++dj) {
      double value = 0.0;
      if (!value_of(i0 + di, j0 + dj, value)) continue;
      const double w = (di == 1 ? fs : 1 - fs) * (dj == 1 ? ft : 1 - ft);
      sum += w * value;
      weights += w;
    }
  }
  // Dividing by the weights found keeps a constant wavefront constant when corners are missing. At
  // fractions 0.25 and 0.5 without corner (0, 0), the weights sum to 0.625.
  if (weights > kMinBilinearWeight) return sum / weights;

  const int64_t s0 = static_cast<int64_t>(std::nearbyint(s));
  const int64_t t0 = static_cast<int64_t>(std::nearbyint(t));
  double best = kNaN;
  double best_d2 = std::numeric_limits<double>::infinity();
  for (int64_t i = s0 - kNearestReach; i <= s0 + kNearestReach; ++i) {
    for (int64_t j = t0 - kNearestReach; j <= t0 + kNearestReach; ++j) {
      double value = 0.0;
      if (!value_of(i, j, value)) continue;
      const double d2 = (static_cast<double>(i) - s) * (static_cast<double>(i) - s) +
                        (static_cast<double>(j) - t) * (static_cast<double>(j) - t);
      // The strict comparison lets the first of equally near lenslets win, the one with the lower
      // i, then the lower j.
      if (d2 < best_d2) {
        best_d2 = d2;
        best = value;
      }
    }
  }
  return best;
}

}  // namespace

TLensletGrid LensletGridTable(const TSHLenslets& lenslets) {
  TLensletGrid grid;
  if (lenslets.empty()) return grid;
  int32_t min_i = lenslets[0].I;
  int32_t max_i = min_i;
  int32_t min_j = lenslets[0].J;
  int32_t max_j = min_j;
  for (const TSHLenslet& l : lenslets) {
    min_i = std::min(min_i, l.I);
    max_i = std::max(max_i, l.I);
    min_j = std::min(min_j, l.J);
    max_j = std::max(max_j, l.J);
  }
  // Widened before subtracting, since the span of two int32 indices can exceed int32.
  const int64_t count_i = int64_t{max_i} - min_i + 1;
  const int64_t count_j = int64_t{max_j} - min_j + 1;
  // Each count is checked before the product, which then stays within 2^44 and cannot overflow.
  if (count_i > kMaxLensletGridCells || count_j > kMaxLensletGridCells ||
      count_i * count_j > kMaxLensletGridCells) {
    return grid;
  }
  grid.MinI = min_i;
  grid.MinJ = min_j;
  grid.CountI = static_cast<int32_t>(count_i);
  grid.CountJ = static_cast<int32_t>(count_j);
  grid.Cells.assign(static_cast<size_t>(count_i * count_j), -1);
  for (size_t k = 0; k < lenslets.size(); ++k) {
    const size_t cell =
        static_cast<size_t>(int64_t{lenslets[k].I} - min_i) * static_cast<size_t>(count_j) +
        static_cast<size_t>(int64_t{lenslets[k].J} - min_j);
    // If two lenslets share a cell, the later one in the list takes it.
    grid.Cells[cell] = static_cast<int32_t>(k);
  }
  return grid;
}

// An empty table has zero counts, so every lookup in it returns -1.
int32_t LensletAt(const TLensletGrid& grid, int64_t i, int64_t j) {
  const int64_t row = i - grid.MinI;
  const int64_t col = j - grid.MinJ;
  if (row < 0 || row >= grid.CountI || col < 0 || col >= grid.CountJ) return -1;
  return grid.Cells[static_cast<size_t>(row * grid.CountJ + col)];
}

std::vector<TNeighbours> NeighbourTable(const TSHLenslets& lenslets, const TLensletGrid& grid) {
  std::vector<TNeighbours> table(lenslets.size());
  for (size_t k = 0; k < lenslets.size(); ++k) {
    const int64_t i = lenslets[k].I;
    const int64_t j = lenslets[k].J;
    table[k] = {LensletAt(grid, i + 1, j), LensletAt(grid, i - 1, j), LensletAt(grid, i, j + 1),
                LensletAt(grid, i, j - 1)};
  }
  return table;
}

TSouthwellSolution SouthwellSolve(const TSHLenslets& lenslets,
                                  const std::vector<TNeighbours>& neighbours) {
  TSouthwellSolution solution;
  const size_t n = lenslets.size();
  if (n <= 3) return solution;
  const TEdges edges = NeighbourEdges(lenslets, neighbours);
  // Linking n lenslets takes at least n - 1 pairs.
  if (edges.From.size() < n - 1) return solution;
  // A NaN in b would make pq NaN and stop the loop at its first step, leaving an all-zero
  // wavefront marked Ok.
  if (!std::all_of(edges.D.begin(), edges.D.end(), [](double d) { return std::isfinite(d); })) {
    return solution;
  }

  // Right-hand side of the normal equations. A single pair with D = 3 puts +3 on To and -3 on
  // From, which yields 1.5 and -1.5.
  TDoubleVector b(n, 0.0);
  for (size_t e = 0; e < edges.From.size(); ++e) {
    b[static_cast<size_t>(edges.To[e])] += edges.D[e];
    b[static_cast<size_t>(edges.From[e])] -= edges.D[e];
  }

  // Conjugate gradients on (L + kDiagonal I) x = b.
  TDoubleVector x(n, 0.0);
  TDoubleVector r = b;
  TDoubleVector p = r;
  TDoubleVector q(n, 0.0);
  double rs = Dot(r, r);
  // rs is a squared norm, so 1e-20 means 1e-10 in the residual. The floor keeps the tolerance
  // positive; with all slopes zero the loop ends at once with a flat result.
  const double tolerance = 1e-20 * std::max(rs, 1e-30);
  const size_t limit = 5 * n + 200;
  for (size_t iteration = 0; iteration < limit; ++iteration) {
    if (rs <= tolerance) break;
    LaplacianProduct(edges, p, q);
    const double pq = Dot(p, q);
    // Also true for NaN; the x reached so far is kept.
    if (!(pq > 0)) break;
    const double alpha = rs / pq;
    for (size_t k = 0; k < n; ++k) {
      x[k] += alpha * p[k];
      r[k] -= alpha * q[k];
    }
    const double rs_next = Dot(r, r);
    // Needs the old rs, so rs is replaced only after the new direction is formed.
    const double beta = rs_next / rs;
    for (size_t k = 0; k < n; ++k) p[k] = r[k] + beta * p[k];
    rs = rs_next;
    ++solution.Iterations;
  }

  // Slopes do not determine piston, so the mean is set to 0 by convention.
  double mean = 0.0;
  for (const double v : x) mean += v;
  mean /= static_cast<double>(n);
  for (double& v : x) v -= mean;
  solution.Values = std::move(x);
  solution.Ok = true;
  return solution;
}

TDoubleVector RemoveZonalModes(const TSHLenslets& lenslets, const TDoubleVector& values,
                               int mode_count, const std::vector<bool>& removed) {
  TIntArray modes = {0, 1, 2};
  if (mode_count > 4 && removed.size() > 4 && removed[4]) modes.push_back(4);
  const size_t n = std::min(lenslets.size(), values.size());
  TDoubleVector u(n);
  TDoubleVector v(n);
  for (size_t k = 0; k < n; ++k) {
    u[k] = lenslets[k].U;
    v[k] = lenslets[k].V;
  }
  TDoubleVector result(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
  TDoubleVector coefficients;
  // The modes are fitted together, as they are not orthogonal on scattered lenslets. Coefficients
  // are indexed by mode number, not by position in modes.
  if (!FitZernikeModes(u, v, result, modes, coefficients)) return result;
  for (size_t k = 0; k < n; ++k) {
    for (const int32_t mode : modes) {
      result[k] -= coefficients[static_cast<size_t>(mode)] * ZernikeValue(mode, u[k], v[k]);
    }
  }
  return result;
}

TDoubleImage ZonalMap(const TDoubleVector& zonal_nm, const TLensletGrid& table, const TSHGrid& grid,
                      const TModalConstants& pupil, const TDoubleImage& modal_map,
                      const TByteMask& mask) {
  const int size = mask.height();
  if (size == 0 || mask.width() != size || modal_map.width() != size ||
      modal_map.height() != size) {
    return {};
  }
  TDoubleImage map(size, size, 0.0);
  // Determinant of the grid's two step vectors, used to invert the lattice. With steps (20, 0) and
  // (0, 20) it is 400, and an offset of 50 px in x gives s = 50 * 20 / 400 = 2.5.
  const double det = grid.IX * grid.JY - grid.JX * grid.IY;
  const double r = pupil.RadiusPx;
  for (int i = 0; i < size; ++i) {
    const uint8_t* mask_row = mask.row(i);
    // Pixel centres on the unit pupil, y upwards: with size 4 the rows lie at 0.75, 0.25, -0.25
    // and -0.75.
    const double y = 1 - (i + 0.5) / size * 2;
    const double image_y = pupil.CentreY - pupil.Fy * y * r - grid.Y0;
    for (int j = 0; j < size; ++j) {
      if (mask_row[j] == 0) continue;
      const double x = (j + 0.5) / size * 2 - 1;
      const double image_x = pupil.Fx * x * r + pupil.CentreX - grid.X0;
      const double s = (image_x * grid.JY - image_y * grid.JX) / det;
      const double t = (image_y * grid.IX - image_x * grid.IY) / det;
      double value = kNaN;
      if (GridCoordinateUsable(s) && GridCoordinateUsable(t)) {
        value = ZonalValueAt(zonal_nm, table, s, t);
      }
      map(i, j) = std::isnan(value) ? modal_map(i, j) : value;
    }
  }
  return map;
}

TZonalResult ZonalReconstruction(const TModalSetup& setup, const TSHGrid& grid,
                                 const TDoubleImage& modal_map) {
  TZonalResult zonal;
  const TSHLenslets& lenslets = setup.Lenslets;
  // Set before the first return, so a failed result still has one NaN per lenslet.
  zonal.ZonalNm.assign(lenslets.size(), kNaN);
  if (setup.BasisA == nullptr) return zonal;

  const TLensletGrid table = LensletGridTable(lenslets);
  const TSouthwellSolution solution = SouthwellSolve(lenslets, NeighbourTable(lenslets, table));
  if (!solution.Ok) return zonal;
  TDoubleVector values =
      RemoveZonalModes(lenslets, solution.Values, setup.ModeCount, setup.Removed);
  TDoubleImage map = ZonalMap(values, table, grid, setup.Constants, modal_map, setup.Mask);
  if (map.empty()) return zonal;
  // A second removal is needed because values fitted at the lenslets need not be free of these
  // modes once interpolated over the pixels. ZonalNm keeps the lenslet values from before this
  // step.
  RemoveBasisModes(*setup.BasisA, map, setup.Removed);

  const TMapStats stats = MapStatistics(map, setup.Mask);
  zonal.Ok = true;
  zonal.ZonalNm = std::move(values);
  zonal.Map = std::move(map);
  zonal.PvNm = stats.PvNm;
  zonal.RmsNm = stats.RmsNm;
  return zonal;
}

// Takes the result by value so that its map can be moved out. On failure the lenslets and both
// figures are overwritten with NaN, so no earlier zonal values linger, and result.Map is left
// alone.
void StoreZonalResult(TZonalResult zonal, bool zonal_map_chosen, TSHLenslets& lenslets,
                      TSHResult& result) {
  for (size_t k = 0; k < lenslets.size(); ++k) {
    lenslets[k].ZonalNm = zonal.Ok && k < zonal.ZonalNm.size() ? zonal.ZonalNm[k] : kNaN;
  }
  result.ZonalPvNm = zonal.PvNm;
  result.ZonalRmsNm = zonal.RmsNm;
  if (zonal_map_chosen && zonal.Ok) result.Map = std::move(zonal.Map);
}

}  // namespace orvo

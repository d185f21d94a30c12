/*
 * Measures how far a wavefront departs from its best-fitting tilted plane, and from that plane
 * plus defocus. SimWavefrontStats samples the wavefront once, on a square grid clipped to the
 * annulus and along its rims, then hands the same samples to Stats twice, with three and with four
 * fit terms. Stats sums the normal equations from Terms, gets the coefficients from Solve and
 * takes its figures from the residuals.
 */
#include "sim/sim_truth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace orvo {
namespace {

constexpr int kGrid = 1024;       // points across the pupil diameter
constexpr int kRimPoints = 4096;  // points on each rim

// Fit functions: piston, x, y (the tilts) and rho^2 (defocus with piston).
constexpr int kTerms = 4;
// The order matters: a fit with n = 3 uses the first three terms, so rho^2 must stay last.
std::array<double, kTerms> Terms(double x, double y) { return {1, x, y, x * x + y * y}; }

// Solves the n x n normal equations by Gaussian elimination with partial pivoting.
std::array<double, kTerms> Solve(std::array<std::array<double, kTerms>, kTerms> a,
                                 std::array<double, kTerms> b, int n) {
  for (int p = 0; p < n; ++p) {
    int best = p;
    for (int r = p + 1; r < n; ++r)
      if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
    std::swap(a[p], a[best]);
    std::swap(b[p], b[best]);
    for (int r = p + 1; r < n; ++r) {
      const double f = a[r][p] / a[p][p];
      // Starts at the pivot column because the columns to its left are already eliminated in both
      // rows.
      for (int c = p; c < n; ++c) a[r][c] -= f * a[p][c];
      b[r] -= f * b[p];
    }
  }
  std::array<double, kTerms> x{};
  // Back substitution runs upwards, as each row needs the unknowns after it; entries from n on
  // stay zero.
  for (int p = n - 1; p >= 0; --p) {
    double s = b[p];
    for (int c = p + 1; c < n; ++c) s -= a[p][c] * x[c];
    x[p] = s / a[p][p];
  }
  return x;
}

struct Sample {
  double x, y, w;
};

void Stats(const std::vector<Sample>& grid, const std::vector<Sample>& rims, int n, double& pv,
           double& rms) {
  std::array<std::array<double, kTerms>, kTerms> a{};
  std::array<double, kTerms> b{};
  for (const Sample& s : grid) {
    const auto t = Terms(s.x, s.y);
    for (int p = 0; p < n; ++p) {
      for (int q = 0; q < n; ++q) a[p][q] += t[p] * t[q];
      b[p] += t[p] * s.w;
    }
  }
  const auto c = Solve(a, b, n);
  auto residual = [&](const Sample& s) {
    const auto t = Terms(s.x, s.y);
    double model = 0;
    for (int p = 0; p < n; ++p) model += c[p] * t[p];
    return s.w - model;
  };
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum2 = 0;
  for (const Sample& s : grid) {
    const double r = residual(s);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    sum2 += r * r;
  }
  // Rim points can only widen the PV. They stand for no area, so counting them in the fit or in
  // sum2 would overweight the edges.
  for (const Sample& s : rims) {
    const double r = residual(s);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  pv = hi - lo;
  rms = std::sqrt(sum2 / static_cast<double>(grid.size()));
}

}  // namespace

TSimWavefrontStats SimWavefrontStats(const TSimWavefront& wavefront, double obstruction) {
  // The upper limit keeps the annulus wide enough to hold grid points; an empty grid would make
  // the RMS divide by zero.
  const double eps = std::clamp(obstruction, 0.0, 0.95);
  std::vector<Sample> grid, rims;
  grid.reserve(static_cast<size_t>(kGrid) * kGrid);
  for (int r = 0; r < kGrid; ++r) {
    // Samples sit at cell centres, so each stands for an equal area; row 0 gives y = 1 - 1/1024,
    // just inside the top edge.
    const double y = 1 - (r + 0.5) / kGrid * 2;
    for (int c = 0; c < kGrid; ++c) {
      const double x = (c + 0.5) / kGrid * 2 - 1;
      const double rho2 = x * x + y * y;
      if (rho2 > 1 || rho2 < eps * eps) continue;
      grid.push_back({x, y, SimWavefrontValue(wavefront, x, y)});
    }
  }
  for (int k = 0; k < kRimPoints; ++k) {
    const double a = 2 * std::numbers::pi * k / kRimPoints;
    for (double radius : {1.0, eps}) {
      // Without an obstruction the inner rim shrinks to the centre point, so it is skipped.
      if (radius <= 0) continue;
      const double x = radius * std::cos(a), y = radius * std::sin(a);
      rims.push_back({x, y, SimWavefrontValue(wavefront, x, y)});
    }
  }
  TSimWavefrontStats stats;
  Stats(grid, rims, 3, stats.PvNm, stats.RmsNm);
  Stats(grid, rims, 4, stats.PvNoDefocusNm, stats.RmsNoDefocusNm);
  return stats;
}

}  // namespace orvo

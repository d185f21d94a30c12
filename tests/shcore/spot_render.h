#pragma once

// Synthetic Shack-Hartmann frames for the tests: pixel-integrated Gaussian spots at known
// positions on a known lattice, with background and seeded noise.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "common/image_types.h"

namespace orvo::test {

struct TTrueSpot {
  double X = 0;
  double Y = 0;
  int I = 0;
  int J = 0;
  double Peak = 1000;  // amplitude of the continuous Gaussian
};

// Lattice with I along angle_deg (measured from +x towards +y, i.e. down the rows) and J
// 90 degrees further; lenslet (0, 0) at (x0, y0).
struct TLattice {
  double X0 = 0;
  double Y0 = 0;
  double Pitch = 30;
  double AngleDeg = 0;

  void Position(int i, int j, double& x, double& y) const {
    const double a = AngleDeg * std::numbers::pi / 180;
    x = X0 + Pitch * (i * std::cos(a) - j * std::sin(a));
    y = Y0 + Pitch * (i * std::sin(a) + j * std::cos(a));
  }
};

// The lattice points with both indices in [-n_i, n_i] x [-n_j, n_j] that lie at least
// `margin` inside a width x height frame.
inline std::vector<TTrueSpot> LatticeSpots(const TLattice& lattice, int n_i, int n_j, int width,
                                           int height, double margin, double peak = 1000) {
  std::vector<TTrueSpot> spots;
  for (int i = -n_i; i <= n_i; ++i) {
    for (int j = -n_j; j <= n_j; ++j) {
      double x, y;
      lattice.Position(i, j, x, y);
      if (x < margin || y < margin || x > width - 1 - margin || y > height - 1 - margin) continue;
      spots.push_back({x, y, i, j, peak});
    }
  }
  return spots;
}

// Adds each spot as a 2-D Gaussian of the given sigma integrated over every pixel (pixel k
// covers k - 0.5 .. k + 0.5).
inline void AddSpots(TDoubleImage& plane, const std::vector<TTrueSpot>& spots, double sigma) {
  const double s = sigma * std::numbers::sqrt2;
  const int reach = static_cast<int>(std::ceil(7 * sigma)) + 1;
  std::vector<double> ex, ey;
  for (const TTrueSpot& spot : spots) {
    const int c0 = std::max(0, static_cast<int>(spot.X) - reach);
    const int c1 = std::min(plane.width() - 1, static_cast<int>(spot.X) + reach);
    const int r0 = std::max(0, static_cast<int>(spot.Y) - reach);
    const int r1 = std::min(plane.height() - 1, static_cast<int>(spot.Y) + reach);
    if (c0 > c1 || r0 > r1) continue;
    ex.assign(static_cast<size_t>(c1 - c0 + 1), 0);
    ey.assign(static_cast<size_t>(r1 - r0 + 1), 0);
    // Integrated profile scaled so that the continuous Gaussian has amplitude Peak.
    const double scale = spot.Peak * 2 * std::numbers::pi * sigma * sigma;
    for (int c = c0; c <= c1; ++c) {
      ex[c - c0] = 0.5 * (std::erf((c + 0.5 - spot.X) / s) - std::erf((c - 0.5 - spot.X) / s));
    }
    for (int r = r0; r <= r1; ++r) {
      ey[r - r0] = 0.5 * (std::erf((r + 0.5 - spot.Y) / s) - std::erf((r - 0.5 - spot.Y) / s));
    }
    for (int r = r0; r <= r1; ++r) {
      double* row = plane.row(r);
      for (int c = c0; c <= c1; ++c) row[c] += scale * ex[c - c0] * ey[r - r0];
    }
  }
}

inline void AddNoise(TDoubleImage& plane, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, sigma);
  for (double& v : plane.values()) v += noise(rng);
}

inline TDoubleImage RenderFrame(int width, int height, const std::vector<TTrueSpot>& spots,
                                double sigma, double background = 100, double noise = 0,
                                unsigned seed = 1) {
  TDoubleImage plane(width, height, background);
  AddSpots(plane, spots, sigma);
  if (noise > 0) AddNoise(plane, noise, seed);
  return plane;
}

}  // namespace orvo::test

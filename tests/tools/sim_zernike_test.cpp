/*
 * Checks the Zernike modes in three ways: against closed forms at chosen points, by integrating
 * products of modes over the unit disc, and by comparing a wavefront with the weighted sum of its
 * modes. SimZernikeValue takes a mode index and SimWavefrontValue a wavefront built by
 * MakeSimWavefront, so the last test ties the two evaluation paths together. Pupil y points up,
 * but the angle runs towards the lower edge, which sets the sign of the sine modes.
 */
#include "sim/sim_zernike.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace orvo {
namespace {

// Closed forms in polar coordinates, theta from +x towards -y (the lower edge of the image).
struct ClosedForm {
  int j;
  std::function<double(double rho, double theta)> z;
};

// The leading factors give each mode beyond piston an RMS of 1: sqrt(n + 1) without an angular
// term, sqrt(2(n + 1)) with one. Mode 12 has n = 4 and so sqrt(5), mode 11 sqrt(10).
const ClosedForm kForms[] = {
    {0, [](double, double) { return 1.0; }},
    {1, [](double r, double t) { return 2 * r * std::sin(t); }},
    {2, [](double r, double t) { return 2 * r * std::cos(t); }},
    {3, [](double r, double t) { return std::sqrt(6.0) * r * r * std::sin(2 * t); }},
    {4, [](double r, double) { return std::sqrt(3.0) * (2 * r * r - 1); }},
    {5, [](double r, double t) { return std::sqrt(6.0) * r * r * std::cos(2 * t); }},
    {7, [](double r,
           double t) { return std::sqrt(8.0) * (3 * std::pow(r, 3) - 2 * r) * std::sin(t); }},
    {9, [](double r, double t) { return std::sqrt(8.0) * std::pow(r, 3) * std::cos(3 * t); }},
    {11,
     [](double r, double t) {
       return std::sqrt(10.0) * (4 * std::pow(r, 4) - 3 * r * r) * std::sin(2 * t);
     }},
    {12, [](double r, double) { return std::sqrt(5.0) * (6 * std::pow(r, 4) - 6 * r * r + 1); }},
    {24,
     [](double r, double) {
       return std::sqrt(7.0) * (20 * std::pow(r, 6) - 30 * std::pow(r, 4) + 12 * r * r - 1);
     }},
    {230, [](double r, double t) { return std::sqrt(42.0) * std::pow(r, 20) * std::cos(20 * t); }},
};

TEST(SimZernike, ModesMatchTheirClosedForms) {
  const double points[][2] = {{0, 0}, {0, 1}, {1, 0}, {0.3, -0.7}, {-0.55, 0.2}, {-0.6, -0.6}};
  for (const auto& form : kForms) {
    for (const auto& p : points) {
      const double rho = std::hypot(p[0], p[1]);
      // y is negated because theta grows downwards: the top point (0, 1) gives -90 degrees, so
      // mode 1 is -2 there. The centre has no direction, so 0 is used.
      const double theta = rho > 0 ? std::atan2(-p[1], p[0]) : 0;
      EXPECT_NEAR(SimZernikeValue(form.j, p[0], p[1]), form.z(rho, theta), 1e-9)
          << "j " << form.j << " at " << p[0] << "," << p[1];
    }
  }
  // Tilt Y is a sine mode: it grows towards the lower edge, so it is -2 at the top.
  EXPECT_DOUBLE_EQ(SimZernikeValue(1, 0, 1), -2);
  // An index past the last mode evaluates to 0 instead of failing.
  EXPECT_EQ(SimZernikeValue(231, 0.5, 0.5), 0);
  int n = 0, m = 0;
  // The index is (n(n + 2) + m) / 2: 20 and 20 give 230, 4 and 0 give 12.
  ASSERT_TRUE(SimZernikeNM(230, n, m));
  EXPECT_EQ(n, 20);
  EXPECT_EQ(m, 20);
  ASSERT_TRUE(SimZernikeNM(12, n, m));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(m, 0);
  EXPECT_FALSE(SimZernikeNM(-1, n, m));
}

// Midpoint rule in polar coordinates over the unit disc; the weights sum to 1.
void ForDiscPoints(const std::function<void(double x, double y, double weight)>& f) {
  const int nr = 400, nt = 128;
  for (int i = 0; i < nr; ++i) {
    const double r = (i + 0.5) / nr;
    for (int k = 0; k < nt; ++k) {
      const double t = 2 * std::numbers::pi * (k + 0.5) / nt;
      // The area element r dr dt divided by the disc's area pi. The 128 angles integrate the
      // angular terms exactly, as the highest product is cos(40 t), so the error comes from the
      // radial steps.
      f(r * std::cos(t), r * std::sin(t), 2 * r / (nr * nt));
    }
  }
}

TSimWavefront Mode(int j) {
  std::vector<double> c(j + 1, 0.0);
  c[j] = 1;
  return MakeSimWavefront(c);
}

TEST(SimZernike, ModesAreOrthonormalOverTheDisc) {
  std::vector<TSimWavefront> modes;
  // Indices 0 to 27 are the complete orders up to n = 6. Mode 230 is added as the extreme case.
  for (int j = 0; j < 28; ++j) modes.push_back(Mode(j));
  modes.push_back(Mode(230));
  const size_t n = modes.size();
  std::vector<double> values(n);
  std::vector<std::vector<double>> gram(n, std::vector<double>(n, 0.0));
  ForDiscPoints([&](double x, double y, double w) {
    // All modes are evaluated once per point before the pairs are summed, which avoids repeating
    // the evaluation for each of the 29 x 29 products.
    for (size_t a = 0; a < n; ++a) values[a] = SimWavefrontValue(modes[a], x, y);
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) gram[a][b] += w * values[a] * values[b];
  });
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b)
      EXPECT_NEAR(gram[a][b], a == b ? 1.0 : 0.0, a == n - 1 || b == n - 1 ? 2e-3 : 2e-4)
          << a << " " << b;
}

TEST(SimZernike, WavefrontSumsItsModes) {
  const TSimWavefront w = MakeSimWavefront({0, 10, 0, 0, 50, 0, 0, -7, 0, 0, 0, 0, 20});
  // Zero coefficients are dropped: 13 are given and 4 modes are kept.
  EXPECT_EQ(w.Modes.size(), 4u);
  const double x = 0.41, y = -0.37;
  EXPECT_NEAR(SimWavefrontValue(w, x, y),
              10 * SimZernikeValue(1, x, y) + 50 * SimZernikeValue(4, x, y) -
                  7 * SimZernikeValue(7, x, y) + 20 * SimZernikeValue(12, x, y),
              1e-9);
}

}  // namespace
}  // namespace orvo

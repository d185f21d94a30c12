/*
 * Checks the Zernike mode functions against references worked out separately: index tables,
 * Cartesian closed forms, numerical integration over the disc and central differences. The
 * single-mode value is the anchor. Closed forms and orthonormality pin it down, then the all-mode
 * array, the gradients and the synthetic data for the fits are compared with it or built from it,
 * and the row evaluation is compared with the array. When several tests fail together, start with
 * those of the single value.
 */
#include "optics/zernike.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace orvo {
namespace {

using std::sqrt;

struct TPoint {
  double x;
  double y;
};

// Points of the unit disc, the centre and the edge included.
const TPoint kPoints[] = {{0, 0},      {1, 0},     {0, 1},       {0, -1},     {0.3, -0.4},
                          {-0.6, 0.2}, {0.5, 0.5}, {-0.2, -0.7}, {0.05, 0.9}, {-0.8, -0.55}};

TEST(ZernikeIndex, SingleIndexAndItsInverse) {
  struct TCase {
    int n, m, j;
  };
  // The indices follow j = (n (n + 2) + m) / 2: (4, 0) gives 24 / 2 = 12 and (14, 14) gives 238 /
  // 2 = 119. Pairs with n - m odd, |m| > n or a negative n have no mode and give -1.
  for (const TCase c : {TCase{0, 0, 0},
                        {1, -1, 1},
                        {1, 1, 2},
                        {2, 0, 4},
                        {4, 0, 12},
                        {6, 0, 24},
                        {3, 2, -1},
                        {2, 3, -1},
                        {-1, 0, -1},
                        {2, -3, -1},
                        {14, 14, 119}}) {
    EXPECT_EQ(ZernikeIndex(c.n, c.m), c.j) << c.n << "," << c.m;
  }
  for (int j = 0; j < kZernikeModeLimit; ++j) {
    const TZernikeNM nm = ZernikeNM(j);
    EXPECT_LE(nm.n, 14);
    EXPECT_EQ(ZernikeIndex(nm.n, nm.m), j);
  }
  EXPECT_EQ(ZernikeNM(119).n, 14);
  EXPECT_EQ(ZernikeNM(119).m, 14);
  // Orders 0 to 14 hold 15 * 16 / 2 = 120 modes, so index 120 opens order 15 at m = -15. The
  // inverse still answers there, although the value and gradient functions give 0 for that index.
  EXPECT_EQ(ZernikeNM(120).n, 15);
  EXPECT_EQ(ZernikeNM(120).m, -15);

  // Modes up to order n number (n + 1)(n + 2) / 2, for example 66 for n = 10. The table starts at
  // n = -1, hence the index n + 1.
  const int counts[] = {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66};
  for (int n = -1; n <= 10; ++n) EXPECT_EQ(ZernikeModeCount(n), counts[n + 1]) << n;
  EXPECT_EQ(ZernikeModeCount(-5), 0);
}

// Modes without a name of their own fall back to "Z(n,m)", written without spaces. That includes
// (12, 0), although the symmetric (4, 0) has a name.
TEST(ZernikeName, NamesOfTheLowModesAndTheGeneralForm) {
  struct TCase {
    int n, m;
    const char* name;
  };
  for (const TCase c : {TCase{0, 0, "Piston"},
                        {1, -1, "Tilt Y"},
                        {1, 1, "Tilt X"},
                        {2, -2, "Astigmatism 45 deg"},
                        {2, 0, "Defocus"},
                        {2, 2, "Astigmatism 0 deg"},
                        {3, -3, "Trefoil Y"},
                        {3, -1, "Coma Y"},
                        {3, 1, "Coma X"},
                        {3, 3, "Trefoil X"},
                        {4, 0, "Spherical aberration"},
                        {5, 1, "Z(5,1)"},
                        {4, -2, "Z(4,-2)"},
                        {12, 0, "Z(12,0)"}}) {
    EXPECT_EQ(ZernikeName(c.n, c.m), c.name);
  }
}

// Closed forms in Cartesian coordinates, with theta measured from +x towards -y, so that the
// sine terms grow towards -y.
TEST(ZernikeValue, MatchesClosedFormsOfTheLowModes) {
  struct TCase {
    int j;
    std::function<double(double, double)> value;
  };
  // The factors are sqrt(n + 1) for m = 0 and sqrt(2 (n + 1)) otherwise, which make the mean
  // square over the disc 1. Mode 3 has n = 2, hence sqrt(6), and r^2 sin(2 theta) becomes -2 x y
  // because sin(theta) is -y / r.
  const TCase cases[] = {
      {0, [](double, double) { return 1.0; }},
      {1, [](double, double y) { return -2.0 * y; }},
      {2, [](double x, double) { return 2.0 * x; }},
      {3, [](double x, double y) { return -2.0 * sqrt(6.0) * x * y; }},
      {4, [](double x, double y) { return sqrt(3.0) * (2.0 * (x * x + y * y) - 1.0); }},
      {5, [](double x, double y) { return sqrt(6.0) * (x * x - y * y); }},
      {6, [](double x, double y) { return sqrt(8.0) * (y * y * y - 3.0 * x * x * y); }},
      {7, [](double x, double y) { return sqrt(8.0) * (3.0 * (x * x + y * y) - 2.0) * -y; }},
      {8, [](double x, double y) { return sqrt(8.0) * (3.0 * (x * x + y * y) - 2.0) * x; }},
      {9, [](double x, double y) { return sqrt(8.0) * (x * x * x - 3.0 * x * y * y); }},
      {12,
       [](double x, double y) {
         const double r2 = x * x + y * y;
         return sqrt(5.0) * (6.0 * r2 * r2 - 6.0 * r2 + 1.0);
       }},
  };
  for (const TCase& c : cases) {
    for (const TPoint p : kPoints) {
      // The tolerance is absolute because many modes are exactly zero at some of the points, where
      // a relative one would allow no rounding at all.
      EXPECT_NEAR(ZernikeValue(c.j, p.x, p.y), c.value(p.x, p.y), 1e-13)
          << "mode " << c.j << " at " << p.x << "," << p.y;
    }
  }
  EXPECT_DOUBLE_EQ(ZernikeValue(4, 0, 0), -sqrt(3.0));
  EXPECT_DOUBLE_EQ(ZernikeValue(4, 1, 0), sqrt(3.0));
  EXPECT_DOUBLE_EQ(ZernikeValue(1, 0, 1), -2.0);
  // Indices on either side of the table give exactly 0 instead of reading outside it.
  EXPECT_EQ(ZernikeValue(-1, 0.3, 0.2), 0.0);
  EXPECT_EQ(ZernikeValue(120, 0.3, 0.2), 0.0);
}

TEST(ZernikeValues, AgreesWithTheSingleModeValueForEveryMode) {
  // The one element past the last mode holds 7.0 as a guard: a write beyond the table would change
  // it.
  std::vector<double> values(kZernikeModeLimit + 1, 7.0);
  for (const TPoint p : kPoints) {
    ZernikeValues(p.x, p.y, kZernikeModeLimit + 5, values.data());
    for (int j = 0; j < kZernikeModeLimit; ++j) {
      EXPECT_NEAR(values[j], ZernikeValue(j, p.x, p.y), 1e-12) << j;
    }
    EXPECT_EQ(values[kZernikeModeLimit], 7.0);  // the count is clamped to the table
  }
}

// Rows of many points, past several chunks of the row evaluation and with a mode count that cuts
// a sine-cosine pair, hold exactly the per-point values.
TEST(ZernikeValueRows, HoldsThePerPointValuesBitForBit) {
  std::vector<double> x, y;
  // The ten points repeat with x shrinking and y shifted, so the repeats differ: i = 11 turns (1,
  // 0) into about (0.963, 0.04). Some land just outside the disc, such as i = 2 with y = 1.02, and
  // both functions must agree there too.
  for (int i = 0; i < 150; ++i) {
    const TPoint p = kPoints[i % std::size(kPoints)];
    x.push_back(p.x * (1.0 - i / 300.0));
    y.push_back(p.y + (i % 7) * 0.01);
  }
  // Mode j of point i lies at j * stride + i. A stride larger than the number of points shows up
  // code that packs the rows by point count.
  const size_t stride = x.size() + 3;
  std::vector<double> values(kZernikeModeLimit);
  // Order 6 starts at index 21, so 25 modes end at its m = 0: the sine modes 21 to 23 are wanted
  // without their cosine partners 25 to 27.
  for (const int count : {kZernikeModeLimit, 25}) {
    std::vector<double> rows(stride * kZernikeModeLimit, 7.0);
    ZernikeValueRows(x.data(), y.data(), x.size(), count, rows.data(), stride);
    for (size_t i = 0; i < x.size(); ++i) {
      ZernikeValues(x[i], y[i], count, values.data());
      for (int j = 0; j < count; ++j) ASSERT_EQ(rows[j * stride + i], values[j]) << j << " " << i;
    }
    // Rows from count onwards must keep their fill. With the full count this loop has nothing to
    // check.
    for (size_t k = static_cast<size_t>(count) * stride; k < rows.size(); ++k)
      ASSERT_EQ(rows[k], 7.0);
  }
}

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method on P_n.
void GaussLegendre(int n, std::vector<double>& nodes, std::vector<double>& weights) {
  nodes.assign(n, 0.0);
  weights.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    // This guess lies close to the i-th root counted down from +1, about 0.990 for n = 16 and i =
    // 0, so each start converges to its own root and the nodes come out in descending order.
    double t = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
    double derivative = 0.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1.0;
      double p1 = t;
      // Three-term recurrence for the Legendre polynomials. It leaves P_n in p1 and P_(n-1) in p0,
      // both of which the derivative needs; n must be at least 1.
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * t * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      derivative = n * (t * p1 - p0) / (t * t - 1.0);
      const double step = p1 / derivative;
      t -= step;
      // Rounding can keep the step hovering above this limit, in which case the iteration bound
      // ends the loop.
      if (std::abs(step) < 1e-16) break;
    }
    nodes[i] = t;
    weights[i] = 2.0 / ((1.0 - t * t) * derivative * derivative);
  }
}

// Products of two modes are polynomials of radial degree up to 28 and angular frequency up to
// 28, which a 16-node Gauss rule in r and 64 equal steps in theta integrate exactly.
TEST(ZernikeValue, ModesAreOrthonormalOverTheUnitDisc) {
  std::vector<double> nodes, weights;
  // 16 nodes are exact up to degree 2 * 16 - 1 = 31. The products reach 28 and the area element r
  // adds one more, 29 in all.
  GaussLegendre(16, nodes, weights);
  constexpr int kAngles = 64;
  std::vector<std::vector<double>> values(kZernikeModeLimit);
  // Entry k belongs to the same sample as values[j][k], so both must be filled in the same loop
  // order. The weights add up to 1, which makes the sums below means over the disc.
  std::vector<double> point_weights;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const double r = (nodes[i] + 1.0) / 2.0;
    for (int a = 0; a < kAngles; ++a) {
      // The quarter step keeps the samples off the coordinate axes; the equal spacing is what
      // makes the sum exact.
      const double theta = 2.0 * std::numbers::pi * (a + 0.25) / kAngles;
      // Mean over the disc: (1 / pi) * integral of f r dr dtheta.
      point_weights.push_back(weights[i] / 2.0 * r / kAngles * 2.0);
      for (int j = 0; j < kZernikeModeLimit; ++j) {
        values[j].push_back(ZernikeValue(j, r * std::cos(theta), r * std::sin(theta)));
      }
    }
  }
  double worst = 0.0;
  // The product is symmetric in the two modes, so pairs with e <= i are enough.
  for (int i = 0; i < kZernikeModeLimit; ++i) {
    for (int e = 0; e <= i; ++e) {
      double mean = 0.0;
      for (size_t k = 0; k < point_weights.size(); ++k) {
        mean += point_weights[k] * values[i][k] * values[e][k];
      }
      worst = std::max(worst, std::abs(mean - (i == e ? 1.0 : 0.0)));
    }
  }
  EXPECT_LT(worst, 1e-12);
}

TEST(ZernikeGradient, MatchesFiniteDifferencesForEveryMode) {
  // The error of a central difference falls with h squared, while rounding in the values is
  // divided by 2 h. This step keeps both well below the tolerance.
  constexpr double h = 1e-5;
  for (int j = 1; j < kZernikeModeLimit; ++j) {
    for (const TPoint p : kPoints) {
      const TZernikeGradient gradient = ZernikeGradient(j, p.x, p.y);
      // At edge points such as (1, 0) this samples x = 1.00001, so the value has to continue
      // smoothly past the disc.
      const double dx = (ZernikeValue(j, p.x + h, p.y) - ZernikeValue(j, p.x - h, p.y)) / (2 * h);
      const double dy = (ZernikeValue(j, p.x, p.y + h) - ZernikeValue(j, p.x, p.y - h)) / (2 * h);
      const double tolerance = 1e-5 * (1.0 + std::abs(dx) + std::abs(dy));
      EXPECT_NEAR(gradient.dx, dx, tolerance) << "mode " << j << " at " << p.x << "," << p.y;
      EXPECT_NEAR(gradient.dy, dy, tolerance) << "mode " << j << " at " << p.x << "," << p.y;
    }
  }
}

TEST(ZernikeGradient, KnownGradientsAndModesWithoutOne) {
  // Mode 4 is sqrt(3) (2 r^2 - 1), so its gradient is 4 sqrt(3) (x, y): at x = 0.5 that is 2
  // sqrt(3).
  const TZernikeGradient defocus = ZernikeGradient(4, 0.5, 0.0);
  EXPECT_NEAR(defocus.dx, 2.0 * sqrt(3.0), 1e-14);
  EXPECT_NEAR(defocus.dy, 0.0, 1e-14);
  const TZernikeGradient defocus_up = ZernikeGradient(4, -0.25, 0.5);
  EXPECT_NEAR(defocus_up.dx, -sqrt(3.0), 1e-14);
  EXPECT_NEAR(defocus_up.dy, 2.0 * sqrt(3.0), 1e-14);

  // At the exact centre the tilts keep their constant gradients and coma its linear part.
  struct TCase {
    int j;
    double dx, dy;
  };
  // Near the centre mode 7 is sqrt(8) (-2)(-y), hence the slope 2 sqrt(8) in y. A polar form of
  // the gradient divides by r, which is why r = 0 gets its own check.
  for (const TCase c : {TCase{1, 0, -2},
                        {2, 2, 0},
                        {3, 0, 0},
                        {4, 0, 0},
                        {7, 0, 2 * sqrt(8.0)},
                        {8, -2 * sqrt(8.0), 0}}) {
    const TZernikeGradient g = ZernikeGradient(c.j, 0.0, 0.0);
    EXPECT_NEAR(g.dx, c.dx, 1e-14) << c.j;
    EXPECT_NEAR(g.dy, c.dy, 1e-14) << c.j;
  }

  // Piston is constant and the other two indices lie outside the table, so the zeros are exact.
  for (const int j : {0, -1, 120}) {
    for (const TPoint p : kPoints) {
      const TZernikeGradient g = ZernikeGradient(j, p.x, p.y);
      EXPECT_EQ(g.dx, 0.0);
      EXPECT_EQ(g.dy, 0.0);
    }
  }
}

TEST(ZernikeGradients, AgreesWithTheSingleModeGradientForEveryMode) {
  std::vector<double> dx(kZernikeModeLimit + 1, 7.0);
  std::vector<double> dy(kZernikeModeLimit + 1, 7.0);
  for (const TPoint p : kPoints) {
    ZernikeGradients(p.x, p.y, kZernikeModeLimit + 5, dx.data(), dy.data());
    for (int j = 0; j < kZernikeModeLimit; ++j) {
      const TZernikeGradient g = ZernikeGradient(j, p.x, p.y);
      EXPECT_NEAR(dx[j], g.dx, 1e-12) << "mode " << j << " at " << p.x << "," << p.y;
      EXPECT_NEAR(dy[j], g.dy, 1e-12) << "mode " << j << " at " << p.x << "," << p.y;
    }
    EXPECT_EQ(dx[kZernikeModeLimit], 7.0);  // the count is clamped to the table
    EXPECT_EQ(dy[kZernikeModeLimit], 7.0);
  }
}

// Sample points spread over the disc by the golden angle.
void SpiralPoints(int count, TDoubleVector& x, TDoubleVector& y) {
  x.clear();
  y.clear();
  for (int i = 0; i < count; ++i) {
    // The square root gives each point an equal share of the area. For 200 points the radius runs
    // from 0.05 to 0.99875, so none reaches the edge.
    const double r = sqrt((i + 0.5) / count);
    const double angle = i * std::numbers::pi * (3.0 - sqrt(5.0));
    x.push_back(r * std::cos(angle));
    y.push_back(r * std::sin(angle));
  }
}

TEST(FitZernikeModes, RecoversKnownCoefficients) {
  TDoubleVector x, y;
  SpiralPoints(200, x, y);
  // Piston, tilts and defocus, listed out of order.
  const TIntArray modes = {4, 0, 2, 1};
  // Indexed by mode number, not by position in the list. Mode 3 is not fitted, so its entry is 0.
  const double truth[] = {12.5, -3.0, 7.25, 0.0, -40.0};
  TDoubleVector values;
  for (size_t i = 0; i < x.size(); ++i) {
    double sum = 0.0;
    for (int j = 0; j < 5; ++j) sum += truth[j] * ZernikeValue(j, x[i], y[i]);
    values.push_back(sum);
  }
  TDoubleVector coefficients;
  ASSERT_TRUE(FitZernikeModes(x, y, values, modes, coefficients));
  ASSERT_EQ(coefficients.size(), 5u);
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(coefficients[j], truth[j], 1e-11) << j;

  // A sparse list: only the listed elements are set, the array ends at the largest index.
  for (size_t i = 0; i < x.size(); ++i) values[i] = 3.0 * ZernikeValue(12, x[i], y[i]) - 1.0;
  // The output still holds the five earlier coefficients and must be resized and cleared. Piston
  // is 1 everywhere, so the offset -1 is coefficient 0.
  ASSERT_TRUE(FitZernikeModes(x, y, values, {12, 0}, coefficients));
  ASSERT_EQ(coefficients.size(), 13u);
  EXPECT_NEAR(coefficients[12], 3.0, 1e-12);
  EXPECT_NEAR(coefficients[0], -1.0, 1e-12);
  for (int j = 1; j < 12; ++j) EXPECT_EQ(coefficients[j], 0.0);
}

TEST(FitZernikeModes, FailsOnTooFewPointsBadListsAndSingularSystems) {
  TDoubleVector x, y;
  SpiralPoints(4, x, y);
  const TDoubleVector values = {1, 2, 3, 4};
  TDoubleVector coefficients;
  // Four points for three modes are enough, while three for three are refused below: a fit needs
  // more points than modes.
  EXPECT_TRUE(FitZernikeModes(x, y, values, {0, 1, 2}, coefficients));

  struct TCase {
    const char* what;
    size_t points;
    TIntArray modes;
  };
  // Listing a mode twice gives two equal columns, so the system has no unique solution even with
  // enough points.
  const TCase cases[] = {
      {"3 points for 3 modes", 3, {0, 1, 2}},
      {"index 120", 4, {0, 120}},
      {"negative index", 4, {-1}},
      {"empty list", 4, {}},
      {"the same mode twice", 4, {1, 1}},
  };
  for (const TCase& c : cases) {
    // Filled beforehand, so that an empty result proves the failing call cleared it.
    coefficients = {5.0};
    const TDoubleVector xs(x.begin(), x.begin() + c.points);
    const TDoubleVector ys(y.begin(), y.begin() + c.points);
    const TDoubleVector vs(values.begin(), values.begin() + c.points);
    EXPECT_FALSE(FitZernikeModes(xs, ys, vs, c.modes, coefficients)) << c.what;
    EXPECT_TRUE(coefficients.empty()) << c.what;
  }

  // All points on one spot cannot separate piston from tilt; mismatched arrays are refused.
  EXPECT_FALSE(
      FitZernikeModes({0.2, 0.2, 0.2, 0.2}, {0.1, 0.1, 0.1, 0.1}, values, {0, 1}, coefficients));
  EXPECT_FALSE(FitZernikeModes({0.1, 0.2, 0.3}, y, values, {0}, coefficients));
}

}  // namespace
}  // namespace orvo

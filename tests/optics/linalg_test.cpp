#include "optics/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

// The 4 x 4 Hilbert matrix and its exact integer inverse.
const TDoubleMatrix kHilbert4 = {{1.0, 1.0 / 2, 1.0 / 3, 1.0 / 4},
                                 {1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5},
                                 {1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6},
                                 {1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7}};
const TDoubleMatrix kHilbert4Inverse = {{16, -120, 240, -140},
                                        {-120, 1200, -2700, 1680},
                                        {240, -2700, 6480, -4200},
                                        {-140, 1680, -4200, 2800}};

TEST(SolveLinearSystem, SolvesKnownSystems) {
  TDoubleVector x;
  ASSERT_TRUE(SolveLinearSystem({{2.0}}, {4.0}, x));
  ASSERT_EQ(x.size(), 1u);
  EXPECT_DOUBLE_EQ(x[0], 2.0);

  // A zero on the first diagonal element needs a row swap; the solution is (1, -2, 3).
  ASSERT_TRUE(SolveLinearSystem({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}, {-1, 2, 0}, x));
  ASSERT_EQ(x.size(), 3u);
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], -2.0, 1e-14);
  EXPECT_NEAR(x[2], 3.0, 1e-14);

  // Hilbert x = (1, 1, 1, 1) has the row sums as its right-hand side; the solution must come
  // back despite a condition number near 1.6e4.
  TDoubleVector sums;
  for (const auto& row : kHilbert4) sums.push_back(row[0] + row[1] + row[2] + row[3]);
  ASSERT_TRUE(SolveLinearSystem(kHilbert4, sums, x));
  for (const double value : x) EXPECT_NEAR(value, 1.0, 1e-11);
}

TEST(SolveLinearSystem, PivotThresholdIsRelativeToTheLargestElement) {
  TDoubleVector x;
  // A tiny but well-conditioned matrix solves.
  ASSERT_TRUE(SolveLinearSystem({{1e-20, 0}, {0, 2e-20}}, {3e-20, 4e-20}, x));
  EXPECT_NEAR(x[0], 3.0, 1e-14);
  EXPECT_NEAR(x[1], 2.0, 1e-14);
  // A pivot of 1e-15 beside an element of 1 is treated as singular.
  EXPECT_FALSE(SolveLinearSystem({{1, 0}, {0, 1e-15}}, {1, 1}, x));
  EXPECT_TRUE(x.empty());
}

TEST(SolveLinearSystem, FailsOnSingularOrMalformedInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* what;
    TDoubleMatrix a;
    TDoubleVector b;
  };
  const TCase cases[] = {
      {"two equal rows", {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}}, {1, 2, 3}},
      {"dependent rows", {{1, 2}, {2, 4}}, {1, 2}},
      {"zero matrix", {{0, 0}, {0, 0}}, {1, 1}},
      {"empty", {}, {}},
      {"fewer rows than b", {{1, 0}}, {1, 1}},
      {"short row", {{1, 0}, {1}}, {1, 1}},
      {"NaN element", {{1, 0}, {0, nan}}, {1, 1}},
      {"NaN right-hand side", {{1, 0}, {0, 1}}, {1, nan}},
  };
  for (const TCase& c : cases) {
    TDoubleVector x = {9.0};
    EXPECT_FALSE(SolveLinearSystem(c.a, c.b, x)) << c.what;
    EXPECT_TRUE(x.empty()) << c.what;
  }
}

TEST(InvertMatrix, InvertsKnownMatrices) {
  TDoubleMatrix inverse;
  ASSERT_TRUE(InvertMatrix(kHilbert4, inverse));
  ASSERT_EQ(inverse.size(), 4u);
  for (int r = 0; r < 4; ++r) {
    ASSERT_EQ(inverse[r].size(), 4u);
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(inverse[r][c], kHilbert4Inverse[r][c], 1e-8 * std::abs(kHilbert4Inverse[r][c]));
    }
  }

  // A general matrix that needs pivoting: A A^-1 = I.
  const TDoubleMatrix a = {
      {0, 3, -1, 2, 5}, {4, 1, 0, -2, 1}, {1, -1, 6, 0, 2}, {-3, 2, 1, 7, 0}, {2, 0, -4, 1, 3}};
  ASSERT_TRUE(InvertMatrix(a, inverse));
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      double product = 0.0;
      for (int k = 0; k < 5; ++k) product += a[r][k] * inverse[k][c];
      EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 1e-13) << r << "," << c;
    }
  }
}

TEST(InvertMatrix, FailsOnSingularOrMalformedInput) {
  const TDoubleMatrix cases[] = {
      {},
      {{0, 0}, {0, 0}},
      {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}},
      {{1, 0}, {0, 1e-15}},
      {{1, 0}, {0, 1}, {1, 1}},
      {{1, 0, 0}, {0, 1, 0}},
      {{1, std::numeric_limits<double>::infinity()}, {0, 1}},
  };
  for (const TDoubleMatrix& a : cases) {
    TDoubleMatrix inverse = {{9.0}};
    EXPECT_FALSE(InvertMatrix(a, inverse)) << a.size();
    EXPECT_TRUE(inverse.empty());
  }
}

}  // namespace
}  // namespace orvo

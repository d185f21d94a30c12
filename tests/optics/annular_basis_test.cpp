#include "optics/annular_basis.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <vector>

#include "optics/zernike.h"

namespace orvo {
namespace {

// An n x n mask of the annulus eps <= r <= 1 on the disc inscribed in the array, drawn at pixel
// centres with row 0 at the top.
TByteMask AnnulusMask(int n, double eps) {
  TByteMask mask(n, n, 0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double x = (c + 0.5) / n * 2.0 - 1.0;
      const double y = 1.0 - (r + 0.5) / n * 2.0;
      const double r2 = x * x + y * y;
      mask(r, c) = r2 >= eps * eps && r2 <= 1.0 ? 1 : 0;
    }
  }
  return mask;
}

// Largest deviation of the mean over the mask of Ortho(i) Ortho(e) from the identity.
double OrthonormalityError(const TZAnnularBasis& basis) {
  double worst = 0.0;
  for (int i = 0; i < basis.ModeCount; ++i) {
    for (int e = 0; e <= i; ++e) {
      double sum = 0.0;
      for (int k = 0; k < basis.PixelCount; ++k) sum += basis.Ortho(i, k) * basis.Ortho(e, k);
      worst = std::max(worst, std::abs(sum / basis.PixelCount - (i == e ? 1.0 : 0.0)));
    }
  }
  return worst;
}

// The circle-mode wavefront sum c[j] Z_j at each mask pixel, on the inscribed unit disc.
TDoubleVector CircleWavefront(const TZAnnularBasis& basis, int rows, int cols,
                              const TDoubleVector& c) {
  TDoubleVector values(basis.PixelCount, 0.0);
  for (int k = 0; k < basis.PixelCount; ++k) {
    const double x = (basis.PixCol[k] + 0.5) / cols * 2.0 - 1.0;
    const double y = 1.0 - (basis.PixRow[k] + 0.5) / rows * 2.0;
    for (size_t j = 0; j < c.size(); ++j) values[k] += c[j] * ZernikeValue(int(j), x, y);
  }
  return values;
}

TEST(BuildAnnularBasis, IsOrthonormalOnItsMask) {
  struct TCase {
    int size;
    double eps;
    int modes;
  };
  for (const TCase c : {TCase{128, 0.0, 66}, {96, 0.3, 45}, {32, 0.0, 28}, {64, 0.25, 66}}) {
    const TByteMask mask = AnnulusMask(c.size, c.eps);
    TZAnnularBasis basis;
    ASSERT_TRUE(BuildAnnularBasis(mask, c.modes, basis)) << c.size;
    ASSERT_TRUE(basis.Valid);
    EXPECT_EQ(basis.ModeCount, c.modes);
    int pixels = 0;
    for (const uint8_t value : mask.values()) pixels += value != 0;
    ASSERT_EQ(basis.PixelCount, pixels);
    ASSERT_EQ(basis.Ortho.height(), c.modes);
    ASSERT_EQ(basis.Ortho.width(), pixels);
    EXPECT_LT(OrthonormalityError(basis), 1e-12) << c.size << " " << c.eps;

    // Pixels in row-major scan order, every one inside the mask.
    for (int k = 0; k < pixels; ++k) {
      ASSERT_NE(mask(basis.PixRow[k], basis.PixCol[k]), 0);
      if (k > 0) {
        ASSERT_LT(basis.PixRow[k - 1] * c.size + basis.PixCol[k - 1],
                  basis.PixRow[k] * c.size + basis.PixCol[k]);
      }
    }
  }
}

// The basis is reduced in groups of rows on several threads; every thread count gives the same
// bits as one thread.
TEST(BuildAnnularBasis, EveryThreadCountGivesTheSameBits) {
  const TByteMask mask = AnnulusMask(256, 0.2);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  TZAnnularBasis one;
  ASSERT_TRUE(BuildAnnularBasis(mask, 66, one));
  for (const int count : {2, 3, 8}) {
    omp_set_num_threads(count);
    TZAnnularBasis many;
    ASSERT_TRUE(BuildAnnularBasis(mask, 66, many));
    EXPECT_EQ(many.Ortho, one.Ortho) << count;
    EXPECT_EQ(many.CircleProj, one.CircleProj) << count;
  }
  omp_set_num_threads(threads);
}

TEST(BuildAnnularBasis, LowModesMatchTheAnalyticAnnularZernikes) {
  const TByteMask full = AnnulusMask(64, 0.0);
  TZAnnularBasis basis;
  ASSERT_TRUE(BuildAnnularBasis(full, 6, basis));
  for (int k = 0; k < basis.PixelCount; ++k) ASSERT_NEAR(basis.Ortho(0, k), 1.0, 1e-14);

  // On the annulus eps .. 1 the orthonormal tilt is 2 x / sqrt(1 + eps^2) and the orthonormal
  // defocus sqrt(3) (2 r^2 - 1 - eps^2) / (1 - eps^2); the pixel grid leaves a small residual.
  constexpr int kSize = 256;
  constexpr double kEps = 0.3;
  ASSERT_TRUE(BuildAnnularBasis(AnnulusMask(kSize, kEps), 6, basis));
  double tilt_square_error = 0.0;
  double defocus_square_error = 0.0;
  for (int k = 0; k < basis.PixelCount; ++k) {
    const double x = (basis.PixCol[k] + 0.5) / kSize * 2.0 - 1.0;
    const double y = 1.0 - (basis.PixRow[k] + 0.5) / kSize * 2.0;
    const double tilt_x = 2.0 * x / std::sqrt(1.0 + kEps * kEps);
    const double defocus =
        std::sqrt(3.0) * (2.0 * (x * x + y * y) - 1.0 - kEps * kEps) / (1.0 - kEps * kEps);
    tilt_square_error += std::pow(basis.Ortho(2, k) - tilt_x, 2);
    defocus_square_error += std::pow(basis.Ortho(4, k) - defocus, 2);
  }
  EXPECT_LT(std::sqrt(tilt_square_error / basis.PixelCount), 0.01);
  EXPECT_LT(std::sqrt(defocus_square_error / basis.PixelCount), 0.01);
}

TEST(BuildAnnularBasis, ClampsTheModeCount) {
  const TByteMask mask = AnnulusMask(64, 0.0);
  TZAnnularBasis basis;
  ASSERT_TRUE(BuildAnnularBasis(mask, 0, basis));
  EXPECT_EQ(basis.ModeCount, 1);
  ASSERT_TRUE(BuildAnnularBasis(mask, 500, basis));
  EXPECT_EQ(basis.ModeCount, 120);
  EXPECT_EQ(basis.Ortho.height(), 120);
  EXPECT_EQ(basis.CircleProj.size(), 120u);
}

TEST(BuildAnnularBasis, FailsOnMasksThatCannotCarryTheModes) {
  TByteMask five(5, 5, 0);
  five(1, 1) = five(1, 3) = five(3, 1) = five(3, 3) = five(2, 2) = 1;
  TByteMask centre_only(5, 5, 0);
  centre_only(2, 2) = 1;
  // One row through the centre: tilt y vanishes on it, so the basis is singular.
  TByteMask middle_row(21, 21, 0);
  for (int c = 0; c < 21; ++c) middle_row(10, c) = 1;

  struct TCase {
    const char* what;
    TByteMask mask;
    int modes;
  };
  const TCase cases[] = {
      {"empty mask", TByteMask(), 1},       {"all zero", TByteMask(16, 16, 0), 1},
      {"fewer pixels than modes", five, 6}, {"a single pixel at the centre", centre_only, 1},
      {"a line of pixels", middle_row, 3},
  };
  for (const TCase& c : cases) {
    TZAnnularBasis basis;
    basis.Valid = true;
    EXPECT_FALSE(BuildAnnularBasis(c.mask, c.modes, basis)) << c.what;
    EXPECT_FALSE(basis.Valid) << c.what;
  }
  TZAnnularBasis basis;
  EXPECT_TRUE(BuildAnnularBasis(five, 5, basis));  // five pixels carry five modes
}

// CircleProj against its definition, the mean over the mask of Ortho(i) times circle mode j on
// the disc inscribed in the array, to rounding relative to its largest entry: on square masks
// whose circle disc is narrower than the generators' one (a small central disc), about as wide
// (an annulus) or wider (the full square, out to its corners), and on a mask that is not square.
TEST(BuildAnnularBasis, CircleProjectionIsTheMeanOverTheMask) {
  TByteMask small_disc(64, 64, 0);
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c) small_disc(r, c) = std::hypot(r - 31.5, c - 31.5) < 14 ? 1 : 0;
  }
  TByteMask oval(72, 40, 0);  // 40 rows of 72 columns
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 72; ++c) {
      oval(r, c) = std::hypot((r - 19.5) / 20.0, (c - 35.5) / 36.0) <= 1.0 ? 1 : 0;
    }
  }
  struct TCase {
    const char* what;
    TByteMask mask;
    int modes;
  };
  const TCase cases[] = {
      {"small disc", small_disc, 45},
      {"annulus", AnnulusMask(96, 0.3), 66},
      {"full square", TByteMask(48, 48, 1), 66},
      {"oval", oval, 28},
  };
  for (const TCase& c : cases) {
    TZAnnularBasis basis;
    ASSERT_TRUE(BuildAnnularBasis(c.mask, c.modes, basis)) << c.what;
    const int rows = c.mask.height();
    const int cols = c.mask.width();
    double worst = 0.0;
    double largest = 0.0;
    for (int j = 0; j < c.modes; ++j) {
      std::vector<double> circle(basis.PixelCount);
      for (int k = 0; k < basis.PixelCount; ++k) {
        circle[k] = ZernikeValue(j, (basis.PixCol[k] + 0.5) / cols * 2.0 - 1.0,
                                 1.0 - (basis.PixRow[k] + 0.5) / rows * 2.0);
      }
      for (int i = 0; i < c.modes; ++i) {
        double sum = 0.0;
        for (int k = 0; k < basis.PixelCount; ++k) sum += basis.Ortho(i, k) * circle[k];
        worst = std::max(worst, std::abs(basis.CircleProj[i][j] - sum / basis.PixelCount));
        largest = std::max(largest, std::abs(basis.CircleProj[i][j]));
      }
    }
    EXPECT_LT(worst, 1e-12 * largest) << c.what;
  }
}

TEST(ProjectCircleCoefs, RecoversAWavefrontMadeFromKnownCoefficients) {
  constexpr int kSize = 96;
  const TByteMask mask = AnnulusMask(kSize, 0.3);
  TZAnnularBasis basis;
  ASSERT_TRUE(BuildAnnularBasis(mask, 28, basis));

  // Circle coefficients up to order 6 (and one beyond the basis, which must be ignored).
  TDoubleVector circle(28, 0.0);
  circle[1] = 15.0;
  circle[2] = -22.0;
  circle[4] = 80.0;
  circle[5] = -35.0;
  circle[8] = 60.0;
  circle[12] = -45.0;
  circle[24] = 12.0;
  const TDoubleVector wavefront = CircleWavefront(basis, kSize, kSize, circle);
  TDoubleVector longer = circle;
  longer.push_back(1000.0);

  const TDoubleVector a = ProjectCircleCoefs(basis, longer);
  ASSERT_EQ(a.size(), 28u);
  // Each coefficient is the mean over the mask of the wavefront times its orthonormal mode.
  for (int i = 0; i < 28; ++i) {
    double mean = 0.0;
    for (int k = 0; k < basis.PixelCount; ++k) mean += wavefront[k] * basis.Ortho(i, k);
    EXPECT_NEAR(a[i], mean / basis.PixelCount, 1e-9) << i;
  }

  // The orthonormal modes span the circle modes, so the synthesis gives the wavefront back,
  // and the pixels outside the mask keep their values.
  TDoubleImage map(kSize, kSize, -7.0);
  SynthesizeBasisMap(basis, a, {}, map);
  for (int k = 0; k < basis.PixelCount; ++k) {
    ASSERT_NEAR(map(basis.PixRow[k], basis.PixCol[k]), wavefront[k], 1e-9) << k;
  }
  int untouched = 0;
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) untouched += mask(r, c) == 0 && map(r, c) == -7.0;
  }
  EXPECT_EQ(untouched, kSize * kSize - basis.PixelCount);
}

// On a fine full-disc mask the circle modes are nearly orthonormal already, so the reported
// coefficients are close to the circle ones; only the pixel edge of the disc differs.
TEST(ProjectCircleCoefs, OnAFullDiscMatchesTheCircleCoefficients) {
  TZAnnularBasis basis;
  ASSERT_TRUE(BuildAnnularBasis(AnnulusMask(128, 0.0), 15, basis));
  TDoubleVector circle(15, 0.0);
  circle[4] = 100.0;
  circle[8] = -60.0;
  circle[12] = 40.0;
  const TDoubleVector a = ProjectCircleCoefs(basis, circle);
  for (int i = 0; i < 15; ++i) EXPECT_NEAR(a[i], circle[i], 0.6) << i;
}

TEST(RemoveBasisModes, SubtractsTheRemovedModesOnly) {
  constexpr int kSize = 64;
  const TByteMask mask = AnnulusMask(kSize, 0.25);
  TZAnnularBasis basis;
  ASSERT_TRUE(BuildAnnularBasis(mask, 15, basis));
  TDoubleVector circle(15, 0.0);
  circle[0] = 30.0;
  circle[1] = -12.0;
  circle[2] = 8.0;
  circle[4] = 50.0;
  circle[7] = 20.0;
  circle[12] = -10.0;
  const TDoubleVector wavefront = CircleWavefront(basis, kSize, kSize, circle);
  const TDoubleVector a = ProjectCircleCoefs(basis, circle);

  TDoubleImage map(kSize, kSize, 3.5);
  for (int k = 0; k < basis.PixelCount; ++k) map(basis.PixRow[k], basis.PixCol[k]) = wavefront[k];
  // Piston, tilts and defocus removed; a flag array shorter than the basis removes no more.
  const std::vector<bool> removed = {true, true, true, false, true};
  RemoveBasisModes(basis, map, removed);

  TDoubleImage expected(kSize, kSize, 3.5);
  SynthesizeBasisMap(basis, a, removed, expected);
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) ASSERT_NEAR(map(r, c), expected(r, c), 1e-9) << r << "," << c;
  }
  // What is left has no component along the removed modes and keeps coma and spherical.
  for (int i = 0; i < 15; ++i) {
    double mean = 0.0;
    for (int k = 0; k < basis.PixelCount; ++k) {
      mean += map(basis.PixRow[k], basis.PixCol[k]) * basis.Ortho(i, k);
    }
    EXPECT_NEAR(mean / basis.PixelCount, i < 5 && removed[i] ? 0.0 : a[i], 1e-9) << i;
  }
}

TEST(AnnularBasis, InvalidBasisOrSmallMapIsLeftAlone) {
  TZAnnularBasis invalid;
  ASSERT_FALSE(BuildAnnularBasis(TByteMask(8, 8, 0), 3, invalid));
  const TDoubleVector a = ProjectCircleCoefs(invalid, {1.0, 2.0, 3.0});
  ASSERT_EQ(a.size(), 3u);
  for (const double value : a) EXPECT_TRUE(std::isnan(value));

  TZAnnularBasis basis;
  ASSERT_TRUE(BuildAnnularBasis(AnnulusMask(32, 0.0), 3, basis));
  for (const TZAnnularBasis* b : {&invalid, &basis}) {
    TDoubleImage small(16, 16, 1.0);  // smaller than the 32 x 32 mask
    SynthesizeBasisMap(*b, {1.0, 2.0, 3.0}, {}, small);
    RemoveBasisModes(*b, small, {true, true, true});
    for (const double value : small.values()) ASSERT_EQ(value, 1.0);
  }
}

}  // namespace
}  // namespace orvo

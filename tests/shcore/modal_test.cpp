#include "shcore/modal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sim_measurement.h"

namespace orvo {
namespace {

TEST(SubApertureSamples, GridOrderAndAnnulusCut) {
  const TSample a{0.1, 0.0};
  const TSample b{0.0, 0.1};
  const TSampleSet full = SubApertureSamples(0.2, -0.3, a, b, 0.0);
  ASSERT_EQ(full.size(), 25u);
  // Outer index along a, inner along b, offsets -0.4 .. 0.4 of the axis.
  EXPECT_NEAR(full[0].X, 0.16, 1e-15);
  EXPECT_NEAR(full[0].Y, -0.34, 1e-15);
  EXPECT_NEAR(full[1].X, 0.16, 1e-15);
  EXPECT_NEAR(full[1].Y, -0.32, 1e-15);
  EXPECT_NEAR(full[5].X, 0.18, 1e-15);

  // A cell centred on the rim keeps its two inner columns and the middle point of the column on
  // the rim; one centred on the obstruction's rim keeps the column on it and the outer two.
  EXPECT_EQ(SubApertureSamples(1.0, 0.0, a, b, 0.0).size(), 11u);
  EXPECT_EQ(SubApertureSamples(0.5, 0.0, a, b, 0.5).size(), 15u);
  EXPECT_TRUE(SubApertureSamples(0.0, 0.0, a, b, 0.5).empty());
}

TEST(LensletSlope, ScaleFlipsAndSign) {
  TModalConstants c;
  c.PixelMm = 0.005;
  c.LensletFocalMm = 5.2;
  c.PupilMm = 2.16;
  const double unit = 0.005 / 5.2 * 2.16 * 1e6;  // nm per pupil radius for 1 px
  TSHMeasSpot spot;
  spot.DX = 1;
  spot.DY = 2;
  struct Case {
    double fx, fy, sgn, x, y;
  };
  // Image rows grow downwards, pupil y upwards: DY enters with a minus sign.
  for (const Case& k : {Case{1, 1, 1, 1, -2}, Case{-1, 1, 1, -1, -2}, Case{1, -1, 1, 1, 2},
                        Case{1, 1, -1, -1, 2}}) {
    c.Fx = k.fx;
    c.Fy = k.fy;
    c.Sgn = k.sgn;
    const TSlope s = LensletSlope(spot, c);
    EXPECT_NEAR(s.X, k.x * unit, 1e-9);
    EXPECT_NEAR(s.Y, k.y * unit, 1e-9);
  }
}

TEST(ExpectedCoc, SphereIsFlatParaboloidFallsToTheEdge) {
  for (double rho : {0.0, 0.3, 1.0})
    EXPECT_NEAR(ExpectedCocWavefront(0, 1600, 100, rho), 0.0, 1e-6);
  // A paraboloid z = h^2 / 2R lies at sqrt(R^2 + h^4 / 4R^2) from the centre of curvature.
  const double R = 1600;
  const double h = 100;
  const double exact = -2 * (std::sqrt(R * R + h * h * h * h / (4 * R * R)) - R) * 1e6;
  EXPECT_NEAR(ExpectedCocWavefront(-1, R, h, 1.0), exact, 1e-6 * std::abs(exact));
  EXPECT_LT(exact, -6000);
  // Nearly rho^4: the slope at the rim points inwards with four times the edge value.
  const TSlope slope = ExpectedCocSlopes(-1, R, h, {{0.6, 0.8}, {0.0, 0.0}});
  EXPECT_NEAR(slope.X, 4 * exact * 0.6 / 2, 1e-3 * std::abs(exact));
  EXPECT_NEAR(slope.Y, 4 * exact * 0.8 / 2, 1e-3 * std::abs(exact));
}

// Rows of random gradients and slopes from known coefficients plus noise.
struct FitCase {
  TFitRows rows;
  TDoubleVector truth;
};

FitCase RandomRows(int lenslets, int modes, std::mt19937& random) {
  std::normal_distribution<double> normal;
  FitCase f;
  f.truth.assign(static_cast<size_t>(modes), 0.0);
  for (int k = 1; k < modes; ++k) f.truth[static_cast<size_t>(k)] = 10.0 * k - 25;
  for (int j = 0; j < lenslets; ++j) {
    TDoubleVector gx, gy;
    for (int k = 1; k < modes; ++k) {
      gx.push_back(normal(random));
      gy.push_back(normal(random));
    }
    f.rows.GX.push_back(gx);
    f.rows.GY.push_back(gy);
  }
  return f;
}

void ModelSlopes(const FitCase& f, double noise, std::mt19937& random, TDoubleVector& sx,
                 TDoubleVector& sy) {
  std::normal_distribution<double> normal;
  sx.assign(f.rows.GX.size(), 0.0);
  sy.assign(f.rows.GX.size(), 0.0);
  for (size_t j = 0; j < f.rows.GX.size(); ++j) {
    for (size_t k = 0; k + 1 < f.truth.size(); ++k) {
      sx[j] += f.rows.GX[j][k] * f.truth[k + 1];
      sy[j] += f.rows.GY[j][k] * f.truth[k + 1];
    }
    sx[j] += noise * normal(random);
    sy[j] += noise * normal(random);
  }
}

TEST(FitSlopes, RecoversCoefficientsAndNeedsTwoEquationsPerLenslet) {
  std::mt19937 random(7);
  const FitCase f = RandomRows(4, 6, random);
  TDoubleVector sx, sy;
  ModelSlopes(f, 0, random, sx, sy);
  const TSlopeFit fit = FitSlopes(f.rows, sx, sy, {true, true, true, true}, 6);
  ASSERT_TRUE(fit.Ok);
  ASSERT_EQ(fit.Coefs.size(), 6u);
  EXPECT_EQ(fit.Coefs[0], 0.0);
  for (size_t k = 1; k < 6; ++k) EXPECT_NEAR(fit.Coefs[k], f.truth[k], 1e-9);
  EXPECT_NEAR(fit.ResidualNm, 0, 1e-9);

  // Five unknowns need 2n >= 7: three used lenslets are too few.
  const TSlopeFit few = FitSlopes(f.rows, sx, sy, {true, false, true, true}, 6);
  EXPECT_FALSE(few.Ok);
  EXPECT_TRUE(few.Coefs.empty());
  EXPECT_TRUE(std::isnan(few.ResidualNm));
  EXPECT_FALSE(FitSlopes(f.rows, sx, sy, {true, true, true, true}, 1).Ok);

  // Identical rows leave the system singular.
  TFitRows same{TDoubleMatrix(12, f.rows.GX[0]), TDoubleMatrix(12, f.rows.GY[0])};
  EXPECT_FALSE(FitSlopes(same, TDoubleVector(12, 1.0), TDoubleVector(12, 1.0),
                         std::vector<bool>(12, true), 6)
                   .Ok);
}

TEST(FitSlopes, CovarianceMatchesTheScatterOfRepeatedFits) {
  std::mt19937 random(11);
  const int modes = 6;
  const FitCase f = RandomRows(40, modes, random);
  const double noise = 3.0;
  const int repeats = 3000;
  TDoubleVector sum(modes, 0.0), squares(modes, 0.0), predicted(modes, 0.0);
  double residual = 0;
  for (int r = 0; r < repeats; ++r) {
    TDoubleVector sx, sy;
    ModelSlopes(f, noise, random, sx, sy);
    const TSlopeFit fit = FitSlopes(f.rows, sx, sy, std::vector<bool>(40, true), modes);
    ASSERT_TRUE(fit.Ok);
    ASSERT_EQ(fit.Covariance.size(), static_cast<size_t>(modes));
    for (int k = 0; k < modes; ++k) {
      const double d = fit.Coefs[k] - f.truth[k];
      sum[k] += d;
      squares[k] += d * d;
      predicted[k] += fit.Covariance[k][k];
    }
    residual += fit.ResidualNm * fit.ResidualNm;
  }
  EXPECT_EQ(predicted[0], 0.0);
  for (int k = 1; k < modes; ++k) {
    const double variance = squares[k] / repeats - (sum[k] / repeats) * (sum[k] / repeats);
    EXPECT_NEAR(predicted[k] / repeats / variance, 1.0, 0.1) << "mode " << k;
  }
  // The RMS residual divides by 2n, not by the degrees of freedom 2n - K.
  EXPECT_NEAR(std::sqrt(residual / repeats), noise * std::sqrt((80.0 - 5) / 80), 0.05 * noise);
}

TEST(PupilMask, AnnulusOnPixelCentres) {
  const TByteMask small = PupilMask(4, 0.0);
  const TByteMask::TValues expected = {0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0};
  EXPECT_EQ(small.values(), expected);
  const TByteMask ring = PupilMask(256, 0.5);
  size_t inside = 0;
  for (uint8_t v : ring.values()) inside += v;
  EXPECT_NEAR(inside / (M_PI * 128 * 128 * 0.75), 1.0, 0.005);
  EXPECT_EQ(ring(128, 128), 0);
  EXPECT_EQ(ring(128, 1), 1);
}

TEST(MapStatistics, OverTheMaskOnly) {
  TDoubleImage map(3, 1);
  map(0, 0) = 1;
  map(0, 1) = 4;
  map(0, 2) = 1000;
  TByteMask mask(3, 1, 1);
  mask(0, 2) = 0;
  const TMapStats stats = MapStatistics(map, mask);
  EXPECT_DOUBLE_EQ(stats.PvNm, 3);
  EXPECT_DOUBLE_EQ(stats.RmsNm, 1.5);
  const TMapStats none = MapStatistics(map, TByteMask(3, 1, 0));
  EXPECT_TRUE(std::isnan(none.PvNm));
  EXPECT_TRUE(std::isnan(none.RmsNm));
}

TEST(AnnularBasisFor, CacheHandsBackTheSameBasis) {
  TZBasisCache cache;
  const auto first = AnnularBasisFor(&cache, 64, 0.2, 15);
  ASSERT_TRUE(first && first->Valid);
  EXPECT_EQ(AnnularBasisFor(&cache, 64, 0.2, 15), first);
  EXPECT_NE(AnnularBasisFor(&cache, 64, 0.3, 15), first);
  EXPECT_NE(AnnularBasisFor(nullptr, 64, 0.2, 15), first);
  for (int m = 1; m <= 6; ++m) AnnularBasisFor(&cache, 32, 0.0, m);
  EXPECT_LE(cache.Entries.size(), 4u);
  EXPECT_EQ(AnnularBasisFor(&cache, 4, 0.0, 100), nullptr);  // more modes than pixels
}

// The bases built ahead are the ones the analysis then takes from the cache, whatever the order,
// the obstruction and the test mode that raises the order at the centre of curvature; an order
// that too few lenslets reduce builds its own.
TEST(PrepareAnnularBases, BuildsWhatTheAnalysisAsksFor) {
  struct TCase {
    int Order;
    double ObstructionPct;
    TSHTestMode Mode;
    int Lenslets;  // 0: all of the simulated grid
  };
  for (const TCase& c : {TCase{6, 0, tmSinglePass, 0}, TCase{8, 25, tmSinglePass, 0},
                         TCase{2, 0, tmCentreOfCurvature, 0}, TCase{10, 0, tmSinglePass, 40}}) {
    SCOPED_TRACE("order " + std::to_string(c.Order) + ", " + std::to_string(c.Lenslets));
    TSHSystem system = DefaultSystem();
    system.ObstructionPct = c.ObstructionPct;
    system.TestMode = c.Mode;
    const TSimGeometry g = testing::SimGeometry(c.ObstructionPct / 100);
    TSHReference reference = testing::SimReference(g);
    if (c.Lenslets > 0) reference.Spots.resize(c.Lenslets);
    const TSHImageEvals images = {testing::SimImage(g, reference, {})};
    const TSHOptions options = testing::ManualPupilOptions(g, c.Order);

    TZBasisCache cache;
    PrepareAnnularBases(cache, options, system);
    ASSERT_EQ(cache.Entries.size(), 2u);
    const TZBasisCache::Entry prepared_a = cache.Entries[1];
    const TZBasisCache::Entry prepared_b = cache.Entries[0];
    const TModalSetup setup =
        SetUpModalAnalysis(g.Sensor, system, options, reference, images, &cache);
    ASSERT_EQ(setup.ErrorText, "");
    const bool reduced = c.Lenslets > 0;
    EXPECT_EQ(setup.OrderReduced, reduced);
    EXPECT_EQ(cache.Entries.size(), reduced ? 4u : 2u);
    EXPECT_EQ(setup.BasisA == prepared_a.Basis, !reduced);
    EXPECT_EQ(setup.BasisB == prepared_b.Basis, !reduced);
    EXPECT_EQ(prepared_a.MaskSize, kMapSize);
    EXPECT_EQ(prepared_b.MaskSize, kMonteCarloMaskSize);
  }
}

}  // namespace
}  // namespace orvo

/*
 * Checks the optical figures derived from a fitted wavefront, from Strehl ratio and aberration
 * amounts to focus offset, best conic and the texts that show them. Expected values come from
 * closed formulas worked out in the tests. The conic tests also build a modal setup from a
 * simulated flat measurement and compare it with the Seidel formula, which doubles as a made-up
 * measured coefficient for the conic search. NaN marks a figure that does not apply, and the texts
 * print it as a dash.
 */
#include "shcore/figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "shcore/modal.h"
#include "sim_measurement.h"

namespace orvo {
namespace {

using testing::ManualPupilOptions;
using testing::SimGeometry;
using testing::SimImage;
using testing::SimReference;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// In nanometres. The SetOpticalFigures test passes no wavelength of its own yet expects Strehl
// values at this one, so the default sensor or system must carry the same value.
constexpr double kLambda = 632.8;

TEST(MarechalStrehl, GaussianOfThePhaseRms) {
  struct Case {
    double rms, lambda, strehl;
  };
  const double two_pi = 2 * std::numbers::pi;
  // The RMS enters squared, so -40 gives the same Strehl as 40. At 1e6 nm the exponent is about
  // -1e8 and the exponential underflows to zero. A zero or negative wavelength must yield 0
  // instead of a division by zero or a plausible number.
  for (const Case c :
       {Case{0, kLambda, 1.0}, Case{kLambda / 14, kLambda, std::exp(-std::pow(two_pi / 14, 2))},
        Case{40, 550, std::exp(-std::pow(two_pi * 40 / 550, 2))},
        Case{-40, 550, std::exp(-std::pow(two_pi * 40 / 550, 2))}, Case{1e6, kLambda, 0.0},
        Case{10, 0, 0.0}, Case{10, -500, 0.0}}) {
    EXPECT_NEAR(MarechalStrehl(c.rms, c.lambda), c.strehl, 1e-14) << c.rms << " nm at " << c.lambda;
  }
  EXPECT_NEAR(MarechalStrehl(kLambda / 14, kLambda), 0.818, 5e-4);

  EXPECT_EQ(StrehlWithUncertainty(0, 0, kLambda).StrehlUnc, 0.0);
  const TStrehl s = StrehlWithUncertainty(40, 5, kLambda);
  // The uncertainty is one-sided: the Strehl lost when the RMS grows by its own uncertainty, here
  // from 40 to 45 nm.
  EXPECT_NEAR(s.StrehlUnc, MarechalStrehl(40, kLambda) - MarechalStrehl(45, kLambda), 1e-15);
}

TEST(AberrationAmounts, OnlyWhereTheOrderReachesAndNeverNegative) {
  // Fifteen modes are the orders 0 to 4. Paired modes combine as a root sum of squares, which
  // drops their signs: 3 and 5 give hypot(-3, 4) = 5, 7 and 8 give hypot(-6, -8) = 10, 6 and 9
  // give hypot(5, -12) = 13. Spherical is the single mode 12 and keeps its sign.
  TDoubleVector a(15, 0.0);
  a[3] = -3;
  a[5] = 4;
  a[6] = 5;
  a[9] = -12;
  a[7] = -6;
  a[8] = -8;
  a[12] = -7.5;
  const TAberrationAmounts order4 = AberrationAmounts(a, 15);
  EXPECT_DOUBLE_EQ(order4.AstigNm, 5);
  EXPECT_DOUBLE_EQ(order4.ComaNm, 10);
  EXPECT_DOUBLE_EQ(order4.TrefoilNm, 13);
  EXPECT_DOUBLE_EQ(order4.SphericalNm, -7.5);

  // Six modes end at order 2, so astigmatism is still there, but the modes of coma, trefoil and
  // spherical are not. Those must read NaN, since 0 would claim a measured absence.
  const TAberrationAmounts order2 = AberrationAmounts(TDoubleVector(a.begin(), a.begin() + 6), 6);
  EXPECT_DOUBLE_EQ(order2.AstigNm, 5);
  EXPECT_TRUE(std::isnan(order2.ComaNm));
  EXPECT_TRUE(std::isnan(order2.TrefoilNm));
  EXPECT_TRUE(std::isnan(order2.SphericalNm));
  EXPECT_TRUE(std::isnan(AberrationAmounts(TDoubleVector(3, 1.0), 3).AstigNm));
}

// A focus shift dz in a beam of focal ratio F adds dz (1 - cos u) to the edge path, tan u =
// 1 / (2F); the defocus term sqrt(3) (2 rho^2 - 1) a4 rises by 2 sqrt(3) a4 from centre to edge.
TEST(FocusOffset, MatchesTheGeometryOfAShiftedFocus) {
  TSHSystem system = DefaultSystem();
  TDoubleVector a(6, 0.0);
  a[4] = 100;
  for (const double f_ratio : {8.0, 5.0}) {
    system.FocalMm = f_ratio * system.DiameterMm;
    const double edge_nm = 2 * std::sqrt(3.0) * a[4];
    const double geometric_mm = edge_nm * 1e-6 / (1 - std::cos(std::atan(1 / (2 * f_ratio))));
    // The 1 % allows for the small-angle form 8 F^2 of 1 / (1 - cos u), which falls short by about
    // 0.3 % at f/8 and 0.7 % at f/5.
    EXPECT_NEAR(FocusOffsetMm(a, 6, system) / geometric_mm, 1.0, 0.01) << "f/" << f_ratio;
  }
  system.FocalMm = 8 * system.DiameterMm;
  // 8 F^2 times the edge path: 8 * 64 * 346.41e-6 mm = 0.17736 mm. The exact cosine would give
  // 0.1779, outside this tolerance.
  EXPECT_NEAR(FocusOffsetMm(a, 6, system), 0.1774, 5e-5);
  EXPECT_TRUE(std::isnan(FocusOffsetMm(a, 3, system)));
  system.TestMode = tmCentreOfCurvature;
  EXPECT_TRUE(std::isnan(FocusOffsetMm(a, 6, system)));
}

// A mirror of radius R, conic K and semi-aperture h0 tested at its centre of curvature: its
// sag departs from the sphere's by K h^4 / (8 R^3) to fourth order in h, and the reflected
// wavefront by twice that, K h^4 / (4 R^3). Of rho^4 the part along Z(4,0) = sqrt(5) (6 rho^4
// - 6 rho^2 + 1) is 1 / (6 sqrt(5)). The terms of sixth order are (h0 / R)^2 smaller.
double SeidelCocSphericalNm(double conic, double radius_mm, double semi_aperture_mm) {
  // The factor 1e6 turns mm into nm. For K = -1, R = 2400 and h0 = 75 the edge departure is -572.2
  // nm, and its part along Z(4,0) is -42.65 nm.
  return conic * std::pow(semi_aperture_mm, 4) / (4 * std::pow(radius_mm, 3)) * 1e6 /
         (6 * std::sqrt(5.0));
}

// The lenslets, rows and bases of a simulated flat measurement of a mirror at its centre of
// curvature, order 4.
TModalSetup CocSetup(const TSHSystem& system) {
  // The system holds the obstruction in percent, the simulated geometry takes a fraction.
  const TSimGeometry g = SimGeometry(system.ObstructionPct / 100);
  const TSHReference reference = SimReference(g);
  const TSHImageEvals images = {SimImage(g, reference, {})};
  return SetUpModalAnalysis(g.Sensor, system, ManualPupilOptions(g, 4), reference, images);
}

TSHSystem CocSystem(double diameter_mm, double radius_mm, double conic_target) {
  TSHSystem system = DefaultSystem();
  system.DiameterMm = diameter_mm;
  // In the centre of curvature mode FocalMm carries the radius of curvature, not a focal length.
  system.FocalMm = radius_mm;
  system.ConicTarget = conic_target;
  system.TestMode = tmCentreOfCurvature;
  return system;
}

TEST(CocSphericalOfConic, MatchesTheSeidelSphericalOfTheMirror) {
  struct Case {
    double diameter, radius, obstruction_pct;
  };
  for (const Case c : {Case{150, 2400, 0}, Case{100, 3000, 25}}) {
    TSHSystem system = CocSystem(c.diameter, c.radius, -1);
    // Must be set before CocSetup, which builds the simulated pupil from it.
    system.ObstructionPct = c.obstruction_pct;
    const TModalSetup setup = CocSetup(system);
    ASSERT_EQ(setup.ErrorText, "");
    ASSERT_EQ(setup.ModeCount, 15);
    // A sphere tested at its centre of curvature returns a perfect wavefront, so K = 0 has no
    // spherical term.
    EXPECT_NEAR(CocSphericalOfConic(0, system, setup), 0.0, 1e-4);
    for (const double k : {-1.0, -0.5, -3.0}) {
      const double seidel = SeidelCocSphericalNm(k, c.radius, c.diameter / 2);
      EXPECT_NEAR(CocSphericalOfConic(k, system, setup) / seidel, 1.0, 0.005)
          << "D " << c.diameter << " R " << c.radius << " K " << k;
    }
  }
  // Without mode 12 there is nothing to fit.
  TSHSystem system = CocSystem(150, 2400, -1);
  TModalSetup setup = CocSetup(system);
  // Ten modes stop at order 3, index 9.
  setup.ModeCount = 10;
  EXPECT_TRUE(std::isnan(CocSphericalOfConic(-1, system, setup)));
}

TEST(SearchBestConic, RecoversTheConicOfTheMeasuredSpherical) {
  const TSHSystem system = CocSystem(150, 2400, -1);
  const TModalSetup setup = CocSetup(system);
  ASSERT_EQ(setup.ErrorText, "");
  const auto expected = [&](double k) { return CocSphericalOfConic(k, system, setup); };
  struct Case {
    double truth, target;
  };
  for (const Case c : {Case{-1, -1}, Case{-0.9, -1}, Case{-0.3, 0}}) {
    const double measured = SeidelCocSphericalNm(c.truth, 2400, 75);
    const TBestConic best = SearchBestConic(c.target, measured, 0.5, expected);
    EXPECT_NEAR(best.BestConic, c.truth, 0.01) << "target " << c.target;
    // Two starting evaluations plus at most eight passes.
    EXPECT_LE(best.Evaluations, 10);
    // The measured coefficient's sigma over d(spherical)/dK.
    EXPECT_NEAR(best.BestConicUnc, 0.5 / std::abs(SeidelCocSphericalNm(1, 2400, 75)), 1e-3);
    // The ratio divides by the target conic, so a spherical target has none.
    if (c.target == 0) {
      EXPECT_TRUE(std::isnan(best.ConicRatioPct));
    } else {
      EXPECT_NEAR(best.ConicRatioPct, 100 * c.truth / c.target, 1);
    }
  }
}

TEST(SearchBestConic, EndsOnFlatNanOrWildExpectations) {
  // A constant expectation has no slope for a secant step, so the search gives up after its two
  // starting evaluations and leaves every figure NaN.
  const TBestConic flat = SearchBestConic(-1, 12, 0.5, [](double) { return 3.0; });
  EXPECT_TRUE(std::isnan(flat.BestConic));
  EXPECT_TRUE(std::isnan(flat.BestConicUnc));
  EXPECT_TRUE(std::isnan(flat.ConicRatioPct));
  EXPECT_EQ(flat.Evaluations, 2);

  const TBestConic failed = SearchBestConic(-1, 12, 0.5, [](double) { return kNaN; });
  EXPECT_TRUE(std::isnan(failed.BestConic));

  // A function without a root near the start: eight passes at most, ten evaluations.
  const TBestConic wild =
      SearchBestConic(-1, 12, 0.5, [](double k) { return std::sin(40 * k) + 0.01 * k * k; });
  EXPECT_LE(wild.Evaluations, 10);

  // A linear expectation is solved by the first secant step.
  const TBestConic linear = SearchBestConic(-1, -28, 2, [](double k) { return 40 * k; });
  // 40 K = -28 gives K = -0.7, the sigma of 2 over the slope of 40 gives 0.05, and -0.7 against
  // the target of -1 is 70 %.
  EXPECT_NEAR(linear.BestConic, -0.7, 1e-12);
  EXPECT_NEAR(linear.BestConicUnc, 2.0 / 40, 1e-12);
  EXPECT_NEAR(linear.ConicRatioPct, 70, 1e-9);
}

TEST(SetOpticalFigures, FillsTheFiguresOfTheTestMode) {
  TSHSystem system = CocSystem(150, 2400, -1);
  const TModalSetup setup = CocSetup(system);
  ASSERT_EQ(setup.ErrorText, "");
  TSHResult result;
  result.ModeCount = 15;
  result.PvNm = 200;
  result.RmsNm = 45.2;
  result.RmsUncNm = 3;
  result.CoefNm.assign(15, 0.0);
  result.CoefNm[4] = 100;
  result.CoefNm[5] = 20;
  result.CircleSigmaNm.assign(15, 0.0);
  result.CircleSigmaNm[12] = 0.5;
  result.MeasuredCoefNm.assign(15, 0.0);
  // The conic is sought from the measured coefficients, while SphericalNm comes from CoefNm, whose
  // mode 12 stays zero here. Mixing up the two arrays would fail one of the checks below.
  result.MeasuredCoefNm[12] = SeidelCocSphericalNm(-0.9, 2400, 75);

  SetOpticalFigures(result, DefaultSensor(), system, setup);
  EXPECT_NEAR(result.Strehl, MarechalStrehl(45.2, kLambda), 1e-15);
  EXPECT_NEAR(result.StrehlUnc, MarechalStrehl(45.2, kLambda) - MarechalStrehl(48.2, kLambda),
              1e-15);
  // Reflection doubles a surface error in the wavefront, so the surface figures are half of PvNm
  // and RmsNm.
  EXPECT_EQ(result.SurfacePvNm, 100);
  EXPECT_EQ(result.SurfaceRmsNm, 22.6);
  EXPECT_EQ(result.AstigNm, 20);
  EXPECT_EQ(result.SphericalNm, 0);
  EXPECT_TRUE(std::isnan(result.FocusOffsetMm));
  EXPECT_NEAR(result.BestConic, -0.9, 0.01);
  EXPECT_NEAR(result.ConicRatioPct, 90, 1);

  // Another test mode: a focus offset and no conic.
  system.TestMode = tmSinglePass;
  system.FocalMm = 8 * system.DiameterMm;
  // The same result is filled again on purpose: the conic figures of the first call must be
  // overwritten with NaN, not left standing.
  SetOpticalFigures(result, DefaultSensor(), system, setup);
  EXPECT_NEAR(result.FocusOffsetMm, 0.1774, 5e-5);
  EXPECT_TRUE(std::isnan(result.BestConic));
  EXPECT_TRUE(std::isnan(result.BestConicUnc));
  EXPECT_TRUE(std::isnan(result.ConicRatioPct));
}

TEST(FigureTexts, LambdaFractionAndSummary) {
  struct Case {
    double value;
    const char* text;
  };
  // A value too small to give a useful fraction, zero or negative reads as infinity. Otherwise the
  // divisor is lambda over the value to one decimal, as in 632.8 / 150 = 4.2.
  for (const Case c :
       {Case{kNaN, "-"}, Case{0, "lambda/inf"}, Case{1e-9, "lambda/inf"}, Case{-5, "lambda/inf"},
        Case{63.28, "lambda/10.0"}, Case{kLambda / 14, "lambda/14.0"}, Case{150, "lambda/4.2"}}) {
    EXPECT_EQ(LambdaFractionText(c.value, kLambda), c.text) << c.value;
  }

  TSHResult result;
  result.Strehl = 0.8176;
  result.RmsNm = 45.2;
  result.PvNm = 150;
  EXPECT_EQ(FigureSummaryText(kLambda, result),
            "Strehl 0.818\r\nRMS 45.2 nm (lambda/14.0)\r\nPV 150.0 nm (lambda/4.2)");
  result.Strehl = result.RmsNm = result.PvNm = kNaN;
  EXPECT_EQ(FigureSummaryText(kLambda, result), "Strehl -\r\nRMS - nm (-)\r\nPV - nm (-)");
}

TEST(FigureTexts, ReliabilityNameAndLine) {
  // Indexed by level + 1. The first and last entries are values outside the enumeration, which
  // fall back to LOW.
  const char* names[] = {"LOW", "LOW", "LIMITED", "NORMAL", "HIGH", "LOW"};
  for (int level = -1; level <= 4; ++level) {
    EXPECT_EQ(ReliabilityName(static_cast<TSHReliability>(level)), names[level + 1]);
  }

  TSHResult result;
  result.Valid = true;
  result.Reliability = rlLimited;
  result.ReliabilityText =
      "- only 8.5 lenslets across the pupil\r\n- one image only (seeing / vibration not "
      "averaged, uncertainty from the fit)";
  // The dash that opens each reason is dropped and the line breaks become semicolons, giving a
  // single line.
  EXPECT_EQ(ReliabilityLineText(result),
            "Reliability LIMITED: only 8.5 lenslets across the pupil; one image only (seeing / "
            "vibration not averaged, uncertainty from the fit)");
  // A "- " inside a reason is part of its text.
  result.Reliability = rlLow;
  result.ReliabilityText = "- large scatter of the images (RMS 40.0 +- 30.0 nm)";
  EXPECT_EQ(ReliabilityLineText(result),
            "Reliability LOW: large scatter of the images (RMS 40.0 +- 30.0 nm)");

  // The reason text is still set here, so the level alone silences the line.
  result.Reliability = rlNormal;
  EXPECT_EQ(ReliabilityLineText(result), "");
  result.Reliability = rlLow;
  // An invalid result gets no line even at LOW.
  result.Valid = false;
  EXPECT_EQ(ReliabilityLineText(result), "");
}

}  // namespace
}  // namespace orvo

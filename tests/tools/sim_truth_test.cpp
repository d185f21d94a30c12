#include "sim/sim_truth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

// PV and RMS of single modes on the full disc follow from their closed forms: the RMS is the
// coefficient, the PV the range of the polynomial times the coefficient.
TEST(SimTruth, PvAndRmsOfKnownModes) {
  struct Case {
    std::vector<double> coefs;
    double pv, rms, pv_no_defocus, rms_no_defocus;
  } cases[] = {
      // Pure tilt and piston vanish.
      {{30, 80, -40}, 0, 0, 0, 0},
      // Defocus sqrt(3)(2 rho^2 - 1) spans 2 sqrt(3); gone when defocus is removed.
      {{0, 0, 0, 0, 50}, 50 * 2 * std::sqrt(3.0), 50, 0, 0},
      // Spherical sqrt(5)(6 rho^4 - 6 rho^2 + 1) spans -0.5 .. 1; orthogonal to defocus.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -20},
       20 * 1.5 * std::sqrt(5.0),
       20,
       20 * 1.5 * std::sqrt(5.0),
       20},
      // Astigmatism sqrt(6) rho^2 cos(2 theta) spans -1 .. 1 on the rim, plus a tilt that goes.
      {{0, 25, 0, 0, 0, 40}, 40 * 2 * std::sqrt(6.0), 40, 40 * 2 * std::sqrt(6.0), 40},
  };
  for (const Case& c : cases) {
    const TSimWavefrontStats s = SimWavefrontStats(MakeSimWavefront(c.coefs), 0);
    EXPECT_NEAR(s.PvNm, c.pv, 1e-3 * c.pv + 1e-6);
    EXPECT_NEAR(s.RmsNm, c.rms, 1e-3 * c.rms + 1e-6);
    EXPECT_NEAR(s.PvNoDefocusNm, c.pv_no_defocus, 1e-3 * c.pv_no_defocus + 1e-6);
    EXPECT_NEAR(s.RmsNoDefocusNm, c.rms_no_defocus, 1e-3 * c.rms_no_defocus + 1e-6);
  }
}

// On an annulus defocus is no longer orthogonal to piston: the RMS of sqrt(3)(2 rho^2 - 1) about
// its mean over eps .. 1 is sqrt(3) x 2 x the standard deviation of rho^2, which for a uniform
// area density is (1 - eps^2) / sqrt(12).
TEST(SimTruth, DefocusOnAnAnnulus) {
  const double eps = 0.4;
  const TSimWavefrontStats s = SimWavefrontStats(MakeSimWavefront({0, 0, 0, 0, 10}), eps);
  EXPECT_NEAR(s.RmsNm, 10 * std::sqrt(3.0) * 2 * (1 - eps * eps) / std::sqrt(12.0), 2e-3);
  EXPECT_NEAR(s.PvNm, 10 * std::sqrt(3.0) * 2 * (1 - eps * eps), 1e-6);
  EXPECT_NEAR(s.RmsNoDefocusNm, 0, 1e-6);
}

}  // namespace
}  // namespace orvo

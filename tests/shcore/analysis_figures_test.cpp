// The zonal reconstruction and the optical figures as AnalyzeWavefront reports them, checked
// against simulated and closed-form wavefronts.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "optics/linalg.h"
#include "shcore/result.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"
#include "sim_measurement.h"

namespace orvo {
namespace {

using testing::Coefs;
using testing::ManualPupilOptions;
using testing::SharedBases;
using testing::SimAnalysis;
using testing::SimGeometry;
using testing::SimImage;
using testing::SimReference;

// The analysis with the map method `reconstruction`.
const TSHResult& RunWith(SimAnalysis& a, TSHReconstruction reconstruction) {
  a.options.Reconstruction = reconstruction;
  return a.Run();
}

constexpr double kLambda = 632.8;  // the default sensor's wavelength

double Marechal(double rms_nm) {
  const double phase = 2 * std::numbers::pi * rms_nm / kLambda;
  return std::exp(-phase * phase);
}

// A wavefront [nm] at normalised pupil coordinates, x to the right and y upwards.
using TWavefrontFunction = std::function<double(double x, double y)>;

// One image of a closed-form wavefront: every reference lenslet's spot moves by the lenslet
// focal length times the mean wavefront slope over its square cell, each mean taken from the
// end values of 64 chords across the cell (the integral of a derivative along a chord is exact).
// Image y points down the rows, pupil y up.
TSHImageEval ClosedFormImage(const TSimGeometry& g, const TSHReference& reference,
                             const TWavefrontFunction& wavefront) {
  const double pitch = NominalPitchPx(g.Sensor);
  const double pixel_mm = g.Sensor.PixelUm / 1000;
  const auto at_pixel = [&](double x, double y) {
    return wavefront((x - g.PupilX) / g.PupilR, -(y - g.PupilY) / g.PupilR);
  };
  constexpr int kChords = 64;
  TSHImageEval eval;
  for (const TSHSpot& spot : reference.Spots) {
    double dx = 0;  // sums of end differences [nm]
    double dy = 0;
    for (int c = 0; c < kChords; ++c) {
      const double off = ((c + 0.5) / kChords - 0.5) * pitch;
      dx += at_pixel(spot.X + pitch / 2, spot.Y + off) - at_pixel(spot.X - pitch / 2, spot.Y + off);
      dy += at_pixel(spot.X + off, spot.Y + pitch / 2) - at_pixel(spot.X + off, spot.Y - pitch / 2);
    }
    // nm per pixel -> radians -> displacement in pixels.
    const double px_per_nm_px = g.Sensor.LensletFocalMm * 1e-6 / (pixel_mm * pixel_mm);
    TSHMeasSpot m;
    m.Valid = m.Found = true;
    m.DX = dx / (kChords * pitch) * px_per_nm_px;
    m.DY = dy / (kChords * pitch) * px_per_nm_px;
    m.X = spot.X + m.DX;
    m.Y = spot.Y + m.DY;
    m.Flux = spot.Flux;
    eval.Spots.push_back(m);
  }
  eval.Stats.ValidCount = static_cast<int>(eval.Spots.size());
  eval.Valid = true;
  return eval;
}

// Mean of the map over the mask pixels whose pupil radius lies in [lo, hi).
double RingMean(const TSHResult& r, double lo, double hi) {
  double sum = 0;
  int count = 0;
  const int n = r.Map.height();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double rho = std::hypot((j + 0.5) / n * 2 - 1, 1 - (i + 0.5) / n * 2);
      if (r.Mask(i, j) == 0 || rho < lo || rho >= hi) continue;
      sum += r.Map(i, j);
      ++count;
    }
  }
  return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
}

// Height of a ring between 0.55 and 0.85 of the radius above the mean of the rings inside and
// outside it, and the radius of its highest quarter-pitch ring.
double RingHeight(const TSHResult& r, double pitch, double& radius) {
  const double base = 0.5 * (RingMean(r, 0.45, 0.55) + RingMean(r, 0.85, 0.95));
  double peak = -1e300;
  for (double lo = 0.55; lo < 0.85; lo += pitch / 4) {
    const double v = RingMean(r, lo, lo + pitch / 4);
    if (v > peak) {
      peak = v;
      radius = lo + pitch / 8;
    }
  }
  return peak - base;
}

// RMS over the mask pixels of a wavefront less its least-squares piston, tilts and defocus.
double TrueRmsWithoutLowModes(const TSHResult& r, const TWavefrontFunction& wavefront) {
  const int modes[] = {0, 1, 2, 4};
  TDoubleMatrix a(4, TDoubleVector(4, 0.0));
  TDoubleVector b(4, 0.0);
  std::vector<std::array<double, 5>> points;  // value and the four mode values
  const int n = r.Mask.height();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (r.Mask(i, j) == 0) continue;
      const double x = (j + 0.5) / n * 2 - 1;
      const double y = 1 - (i + 0.5) / n * 2;
      std::array<double, 5> p{wavefront(x, y)};
      for (size_t k = 0; k < 4; ++k) p[k + 1] = SimZernikeValue(modes[k], x, y);
      for (size_t k = 0; k < 4; ++k) {
        b[k] += p[k + 1] * p[0];
        for (size_t l = 0; l < 4; ++l) a[k][l] += p[k + 1] * p[l + 1];
      }
      points.push_back(p);
    }
  }
  TDoubleVector c;
  EXPECT_TRUE(SolveLinearSystem(a, b, c));
  double squares = 0;
  for (const auto& p : points) {
    double v = p[0];
    for (size_t k = 0; k < 4; ++k) v -= c[k] * p[k + 1];
    squares += v * v;
  }
  return std::sqrt(squares / static_cast<double>(points.size()));
}

TEST(AnalysisZonal, SmoothWavefrontsReportTheZonalFiguresNearModalAndTruth) {
  struct Case {
    const char* name;
    double obstruction;
    bool remove_defocus;
    std::vector<double> coefs;
  };
  const std::vector<Case> cases = {
      {"full pupil", 0, true,
       Coefs({{1, 90}, {2, -60}, {3, 40}, {5, 50}, {6, 25}, {8, 40}, {12, 30}})},
      {"obstructed, defocus kept", 0.3, false, Coefs({{4, 70}, {7, -45}, {9, 30}, {12, -25}})},
  };
  for (const Case& c : cases) {
    SimAnalysis a(c.obstruction);
    a.options.RemoveDefocus = c.remove_defocus;
    a.AddImage(c.coefs);
    const TSHResult modal = RunWith(a, rcModal);
    const TSHResult& r = RunWith(a, rcZonal);
    ASSERT_TRUE(r.Valid) << c.name << ": " << r.ErrorText;
    const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(c.coefs), c.obstruction);
    const double truth = c.remove_defocus ? stats.RmsNoDefocusNm : stats.RmsNm;

    // The zonal figures are reported, and the modal ones kept beside them.
    EXPECT_EQ(r.PvNm, r.ZonalPvNm) << c.name;
    EXPECT_EQ(r.RmsNm, r.ZonalRmsNm) << c.name;
    EXPECT_EQ(r.ModalRmsNm, modal.ModalRmsNm) << c.name;
    EXPECT_NEAR(r.ZonalRmsNm / r.ModalRmsNm, 1, 0.05) << c.name;
    EXPECT_NEAR(r.ZonalRmsNm / truth, 1, 0.05)
        << c.name << ": zonal " << r.ZonalRmsNm << " nm, true " << truth << " nm";
    // The modal choice computes the same zonal values but reports the modal figures.
    EXPECT_EQ(modal.ZonalRmsNm, r.ZonalRmsNm) << c.name;
    EXPECT_EQ(modal.RmsNm, modal.ModalRmsNm) << c.name;
    EXPECT_NE(modal.Map, r.Map) << c.name;

    // Strehl from the reported (zonal) RMS.
    EXPECT_NEAR(r.Strehl, Marechal(r.RmsNm), 1e-12) << c.name;
    EXPECT_NEAR(r.StrehlUnc, std::abs(Marechal(r.RmsNm + r.RmsUncNm) - r.Strehl), 1e-12);
    EXPECT_NEAR(modal.Strehl, Marechal(modal.ModalRmsNm), 1e-12) << c.name;
    // Zonal and modal agree: no warning at all.
    EXPECT_EQ(r.Warnings, "") << c.name;
  }
}

TEST(AnalysisZonal, PureTiltGivesAZeroZonalMap) {
  SimAnalysis a;
  a.AddImage({0, 120, -80});
  const TSHResult& r = RunWith(a, rcZonal);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  double worst = 0;
  for (int i = 0; i < r.Map.height(); ++i) {
    for (int j = 0; j < r.Map.width(); ++j) {
      if (r.Mask(i, j) != 0) worst = std::max(worst, std::abs(r.Map(i, j)));
    }
  }
  EXPECT_LT(worst, 1e-4);
  for (const TSHLenslet& l : r.Lenslets) ASSERT_NEAR(l.ZonalNm, 0, 1e-4);
  EXPECT_LT(r.PvNm, 1e-4);
  EXPECT_NEAR(r.Strehl, 1, 1e-9);
}

// A circular zone of the given height, two lenslet pitches wide at half height, at 0.7 of the
// radius.
TWavefrontFunction Zone(double height_nm, double pitch) {
  return [height_nm, pitch](double x, double y) {
    const double d = (std::hypot(x, y) - 0.7) / (2 * pitch);
    return height_nm * std::exp(-4 * std::log(2.0) * d * d);
  };
}

TEST(AnalysisZonal, NarrowZoneShowsInTheZonalResultOnly) {
  SimAnalysis a;
  const double pitch = NominalPitchPx(a.geometry.Sensor) / a.geometry.PupilR;

  // The closed-form route gives the simulator's displacements for a Zernike wavefront on every
  // fully lit lenslet.
  const std::vector<double> coma = Coefs({{3, 80}, {8, -120}, {12, 60}});
  const TSimWavefront simulated = MakeSimWavefront(coma);
  const TSHImageEval closed = ClosedFormImage(a.geometry, a.reference, [&](double x, double y) {
    return SimWavefrontValue(simulated, x, y);
  });
  const TSHImageEval sim = SimImage(a.geometry, a.reference, coma);
  for (size_t k = 0; k < a.reference.Spots.size(); ++k) {
    if (a.reference.Spots[k].Flux < 1) continue;
    ASSERT_NEAR(closed.Spots[k].DX, sim.Spots[k].DX, 1e-6) << k;
    ASSERT_NEAR(closed.Spots[k].DY, sim.Spots[k].DY, 1e-6) << k;
  }

  const TWavefrontFunction zone = Zone(30, pitch);
  a.images = {ClosedFormImage(a.geometry, a.reference, zone)};
  const TSHResult modal = RunWith(a, rcModal);
  const TSHResult& r = RunWith(a, rcZonal);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  ASSERT_EQ(r.ModeCount, 28);
  double radius = 0;
  const double height = RingHeight(r, pitch, radius);
  EXPECT_GE(height, 15.0);
  EXPECT_NEAR(radius, 0.7, pitch / 2);
  double modal_radius = 0;
  const double modal_height = RingHeight(modal, pitch, modal_radius);
  EXPECT_LT(modal_height, height / 2) << "modal " << modal_height << " nm, zonal " << height;

  // A zone two lenslets wide loses some of its height to the slopes averaged over the cells
  // and to the interpolation between lenslets.
  const double truth = TrueRmsWithoutLowModes(r, zone);
  EXPECT_GT(r.RmsNm, 0.8 * truth) << "zonal " << r.RmsNm << " nm, true " << truth << " nm";
  EXPECT_LT(r.RmsNm, 1.05 * truth) << "zonal " << r.RmsNm << " nm, true " << truth << " nm";
  EXPECT_NEAR(r.Strehl, Marechal(r.ZonalRmsNm), 1e-12);
}

std::string ZonalWarning(const TSHResult& r) {
  return "Zonal RMS " + FormatFixed(r.ZonalRmsNm, 1) + " nm differs from the modal RMS " +
         FormatFixed(r.ModalRmsNm, 1) + " nm: structure not described by " +
         std::to_string(r.ModeCount) + " modes (or noise) - compare the zonal map.";
}

// Z(10,10) = rho^10 cos(10 theta) has no gradient in common with the modes of order 6: the modal
// fit sees almost nothing of it, the zonal solve nearly all.
TEST(AnalysisZonal, StructureBeyondTheModesWarnsWhicheverMapIsChosen) {
  SimAnalysis a;
  std::vector<double> ripple(66, 0.0);
  ripple[65] = 40;
  a.AddImage(ripple);
  for (const TSHReconstruction reconstruction : {rcModal, rcZonal}) {
    const TSHResult& r = RunWith(a, reconstruction);
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    EXPECT_LT(r.ModalRmsNm, 4) << reconstruction;
    EXPECT_GT(r.ZonalRmsNm, 0.8 * 40) << reconstruction;
    EXPECT_LT(r.ZonalRmsNm, 1.05 * 40) << reconstruction;
    EXPECT_EQ(r.Warnings, ZonalWarning(r)) << reconstruction;
  }
}

TEST(AnalysisZonal, ScatteredLensletsKeepTheModalResultWithoutZonalFigures) {
  SimAnalysis a;
  // Every second lenslet in both directions: none has a grid neighbour.
  std::erase_if(a.reference.Spots, [](const TSHSpot& s) { return s.I % 2 != 0 || s.J % 2 != 0; });
  a.AddImage(Coefs({{3, 40}, {8, 30}, {12, 20}}));
  const TSHResult modal = RunWith(a, rcModal);
  const TSHResult& r = RunWith(a, rcZonal);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  ASSERT_GT(r.Lenslets.size(), 100u);
  EXPECT_TRUE(std::isnan(r.ZonalPvNm));
  EXPECT_TRUE(std::isnan(r.ZonalRmsNm));
  for (const TSHLenslet& l : r.Lenslets) ASSERT_TRUE(std::isnan(l.ZonalNm));
  EXPECT_EQ(r.Map, modal.Map);
  EXPECT_EQ(r.PvNm, r.ModalPvNm);
  EXPECT_EQ(r.RmsNm, r.ModalRmsNm);
  const TSimWavefrontStats truth =
      SimWavefrontStats(MakeSimWavefront(Coefs({{3, 40}, {8, 30}, {12, 20}})), 0);
  EXPECT_NEAR(r.RmsNm, truth.RmsNoDefocusNm, 0.03 * truth.RmsNoDefocusNm);
  EXPECT_NEAR(r.Strehl, Marechal(r.RmsNm), 1e-12);
  EXPECT_EQ(r.Warnings, "");
}

TEST(AnalysisFigures, FocusOffsetOfTheReportedDefocus) {
  // f/8: 200 mm aperture, 1600 mm focal length; 100 nm of defocus in the reported wavefront,
  // which in double pass is half of what the sensor sees.
  for (const TSHTestMode mode : {tmSinglePass, tmDoublePass}) {
    SimAnalysis a;
    a.system.TestMode = mode;
    const double seen = mode == tmDoublePass ? 2 : 1;
    a.AddImage(Coefs({{4, seen * 100}, {5, seen * 30}}));
    const TSHResult& r = RunWith(a, rcModal);
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    EXPECT_NEAR(r.FocusOffsetMm, 0.1774, 0.002) << "test mode " << mode;
    EXPECT_TRUE(std::isnan(r.BestConic));
    EXPECT_NEAR(r.AstigNm, 30, 0.5);
  }
}

// A conic mirror (vertex radius R, conic K) tested with a point source at its centre of
// curvature. Its surface, h^2 - 2 R z + (1 + K) z^2 = 0, lies at distance d(h) from the source;
// the light reflected there travels 2 (d - R) further than from the sphere of radius R about
// the source, so the returned wavefront is -2 (d - R), positive where the mirror stands nearer
// the source.
double ConicWavefrontNm(double conic, double radius_mm, double semi_aperture_mm, double rho) {
  const double h = rho * semi_aperture_mm;
  const double r = radius_mm;
  const double z =
      conic == -1 ? h * h / (2 * r) : (r - std::sqrt(r * r - (1 + conic) * h * h)) / (1 + conic);
  return -2 * (std::hypot(h, r - z) - r) * 1e6;
}

// The rotationally symmetric Zernike coefficients Z(n,0), n = 0 .. 20, of a radial wavefront,
// by the orthogonality of the unit-RMS modes over the disc: c = 2 int W(rho) Z(rho) rho drho.
std::vector<double> RadialZernikeCoefs(const std::function<double(double)>& wavefront) {
  constexpr int kSteps = 20000;
  std::vector<double> values(kSteps);
  for (int s = 0; s < kSteps; ++s) values[s] = wavefront((s + 0.5) / kSteps);
  std::vector<double> coefs(221, 0.0);
  for (int n = 0; n <= 20; n += 2) {
    const int j = n * (n + 2) / 2;
    double sum = 0;
    for (int s = 0; s < kSteps; ++s) {
      const double rho = (s + 0.5) / kSteps;
      sum += values[s] * SimZernikeValue(j, rho, 0) * rho;
    }
    coefs[static_cast<size_t>(j)] = 2 * sum / kSteps;
  }
  // The fit must reproduce the wavefront, or the simulated mirror is not the conic.
  const TSimWavefront fitted = MakeSimWavefront(coefs);
  for (double rho = 0; rho <= 1; rho += 0.01) {
    EXPECT_NEAR(SimWavefrontValue(fitted, rho, 0), wavefront(rho), 0.01) << "rho " << rho;
  }
  return coefs;
}

// The simulated image of a mirror of the given conic at its centre of curvature, with a surface
// error on top (Zernike coefficients of the surface, doubled in the wavefront).
std::vector<double> CocWavefront(const TSHSystem& system, double conic,
                                 const std::vector<double>& surface_nm = {}) {
  std::vector<double> coefs = RadialZernikeCoefs([&](double rho) {
    return ConicWavefrontNm(conic, system.FocalMm, system.DiameterMm / 2, rho);
  });
  for (size_t j = 0; j < surface_nm.size(); ++j) coefs[j] += 2 * surface_nm[j];
  return coefs;
}

struct ConicCase {
  const char* name;
  double truth, target;
  bool warns;  // the truth lies more than 0.1 from the target
};

void PrintTo(const ConicCase& c, std::ostream* os) { *os << c.name; }

class BestFitConic : public ::testing::TestWithParam<ConicCase> {};

// A 200 mm mirror of 1600 mm radius (f/4).
TEST_P(BestFitConic, AtTheCentreOfCurvature) {
  const ConicCase& c = GetParam();
  SimAnalysis a;
  a.system.TestMode = tmCentreOfCurvature;
  a.system.ConicTarget = c.target;
  a.AddImage(CocWavefront(a.system, c.truth));
  const TSHResult& r = RunWith(a, rcModal);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_NEAR(r.BestConic, c.truth, 0.01);
  EXPECT_GT(r.BestConicUnc, 0);
  if (c.target == 0) {
    EXPECT_TRUE(std::isnan(r.ConicRatioPct));
  } else {
    EXPECT_NEAR(r.ConicRatioPct, 100 * c.truth / c.target, 1);
  }
  EXPECT_TRUE(std::isnan(r.FocusOffsetMm));
  const std::string warning = "Best-fit conic " + FormatFixed(r.BestConic, 3) +
                              " differs from the target " + FormatFixed(c.target, 3) + ".";
  // Within 0.01 of 0.1 from the target the warning may go either way.
  if (std::abs(std::abs(c.truth - c.target) - 0.1) > 0.01) {
    EXPECT_EQ(r.Warnings, c.warns ? warning : "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    AnalysisFigures, BestFitConic,
    ::testing::Values(ConicCase{"paraboloid_as_intended", -1, -1, false},
                      ConicCase{"K_minus_0_9_for_a_paraboloid", -0.9, -1, false},
                      ConicCase{"K_minus_0_75_for_a_paraboloid", -0.75, -1, true},
                      ConicCase{"K_minus_0_2_for_a_sphere", -0.2, 0, true},
                      ConicCase{"sphere_as_intended", 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalysisFigures, SurfaceIsHalfTheWavefrontAtTheCentreOfCurvature) {
  SimAnalysis a;
  a.system.TestMode = tmCentreOfCurvature;
  // A paraboloid as intended, with 15 nm RMS of astigmatism and 10 nm of coma on its surface.
  const std::vector<double> surface = Coefs({{5, 15}, {8, 10}});
  a.AddImage(CocWavefront(a.system, -1, surface));
  const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(surface), 0);
  // The zonal solve integrates the same slopes less those of the target conic, so its figures
  // show the surface error too, a little smoothed.
  for (const TSHReconstruction reconstruction : {rcModal, rcZonal}) {
    const double tolerance = reconstruction == rcModal ? 0.02 : 0.05;
    const TSHResult& r = RunWith(a, reconstruction);
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    EXPECT_NEAR(r.SurfaceRmsNm, truth.RmsNoDefocusNm, tolerance * truth.RmsNoDefocusNm)
        << reconstruction;
    EXPECT_NEAR(r.SurfacePvNm, truth.PvNoDefocusNm, 1.5 * tolerance * truth.PvNoDefocusNm)
        << reconstruction;
    EXPECT_EQ(r.SurfaceRmsNm, 0.5 * r.RmsNm);
    EXPECT_EQ(r.SurfacePvNm, 0.5 * r.PvNm);
    EXPECT_NEAR(r.BestConic, -1, 0.01);
    EXPECT_NEAR(r.Strehl, Marechal(r.RmsNm), 1e-12);
  }
}

}  // namespace
}  // namespace orvo

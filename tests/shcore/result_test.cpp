#include "shcore/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "optics/zernike.h"
#include "shcore/monte_carlo.h"
#include "sim/sim_random.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"
#include "sim_measurement.h"

namespace orvo {
namespace {

using testing::ManualPupilOptions;
using testing::SimGeometry;
using testing::SimImage;
using testing::SimReference;

// The bases depend only on the mask, so the tests share them as a session would.
TZBasisCache& SharedBases() {
  static TZBasisCache cache;
  return cache;
}

struct Analysis {
  TSimGeometry geometry;
  TSHReference reference;
  TSHImageEvals images;
  TSHOptions options;
  TSHSystem system = DefaultSystem();
  TSHResult result;

  explicit Analysis(double obstruction = 0) : geometry(SimGeometry(obstruction)) {
    reference = SimReference(geometry);
    options = ManualPupilOptions(geometry);
    system.ObstructionPct = 100 * obstruction;
  }
  void AddImage(const std::vector<double>& zernike_nm) {
    images.push_back(SimImage(geometry, reference, zernike_nm));
  }
  const TSHResult& Run() {
    TIntArray numbers;
    for (size_t i = 0; i < images.size(); ++i) numbers.push_back(static_cast<int>(i) + 3);
    AnalyzeWavefront(result, geometry.Sensor, system, options, reference, images, numbers,
                     &SharedBases());
    return result;
  }
};

std::vector<double> Coefs(std::initializer_list<std::pair<int, double>> modes) {
  std::vector<double> c(28, 0.0);
  for (const auto& [j, v] : modes) c[static_cast<size_t>(j)] = v;
  return c;
}

// The reported coefficients against the true ones: 2 % of the true value plus 1 nm, piston and
// tilts (which no slope fit sees) and, when removed, defocus left out of the PV and RMS only.
void ExpectCoefficients(const TSHResult& r, const std::vector<double>& truth,
                        const std::string& label) {
  ASSERT_TRUE(r.Valid) << label << ": " << r.ErrorText;
  for (int j = 1; j < r.ModeCount; ++j) {
    const double t = static_cast<size_t>(j) < truth.size() ? truth[static_cast<size_t>(j)] : 0.0;
    EXPECT_NEAR(r.CoefNm[static_cast<size_t>(j)], t, 0.02 * std::abs(t) + 1.0)
        << label << ", mode " << j;
  }
}

TEST(AnalyzeWavefront, NoiseFreeModesComeBackWithTheirPvAndRms) {
  struct Case {
    const char* name;
    std::vector<double> coefs;
  };
  const std::vector<Case> cases = {
      {"defocus", Coefs({{4, 150}})},
      {"astigmatism 45", Coefs({{3, -120}})},
      {"astigmatism 0", Coefs({{5, 80}})},
      {"coma y", Coefs({{7, 100}})},
      {"coma x", Coefs({{8, -60}})},
      {"trefoil", Coefs({{9, 200}})},
      {"spherical", Coefs({{12, 50}})},
      {"Z(6,0)", Coefs({{24, 70}})},
      {"mixed", Coefs({{1, 300}, {2, -200}, {3, 40}, {4, -90}, {6, 25}, {7, -35}, {8, 60},
                       {10, -15}, {12, 45}, {13, 20}, {16, -12}, {18, 10}, {24, -20}, {27, 8}})},
  };
  for (const Case& c : cases) {
    Analysis a;
    a.AddImage(c.coefs);
    // Defocus alone would leave nothing once removed: keep it in the map for that case.
    const bool keep_defocus = std::string(c.name) == "defocus";
    a.options.RemoveDefocus = !keep_defocus;
    const TSHResult& r = a.Run();
    ExpectCoefficients(r, c.coefs, c.name);
    const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(c.coefs), 0);
    const double pv = keep_defocus ? truth.PvNm : truth.PvNoDefocusNm;
    const double rms = keep_defocus ? truth.RmsNm : truth.RmsNoDefocusNm;
    EXPECT_NEAR(r.PvNm, pv, 0.02 * pv) << c.name;
    EXPECT_NEAR(r.RmsNm, rms, 0.02 * rms) << c.name;
    EXPECT_EQ(r.PvNm, r.ModalPvNm);
    // The single-image figures come from the small basis of the Monte Carlo.
    ASSERT_EQ(r.ImageRmsNm.size(), 1u);
    EXPECT_NEAR(r.ImageRmsNm[0], rms, 0.03 * rms) << c.name;
    EXPECT_NEAR(r.ImageTiltXNm[0], c.coefs[2], 0.02 * std::abs(c.coefs[2]) + 1) << c.name;
    EXPECT_NEAR(r.ImageTiltYNm[0], c.coefs[1], 0.02 * std::abs(c.coefs[1]) + 1) << c.name;
    EXPECT_NEAR(r.ImageDefocusNm[0], c.coefs[4], 0.02 * std::abs(c.coefs[4]) + 1) << c.name;
  }
}


// Parity of a mode under a mirror of one pupil axis, from the simulator's own mode values.
double Parity(int j, bool mirror_x, bool mirror_y) {
  const double x = 0.31;
  const double y = 0.47;
  return SimZernikeValue(j, mirror_x ? -x : x, mirror_y ? -y : y) / SimZernikeValue(j, x, y);
}

TEST(AnalyzeWavefront, FlipsMirrorTheModesAndInvertSignNegatesThem) {
  const std::vector<double> truth =
      Coefs({{3, 60}, {5, -45}, {6, 30}, {7, 50}, {8, 80}, {9, -25}, {12, 40}, {11, 20}});
  struct Case {
    bool flip_x, flip_y, invert;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, false, false},
                        Case{false, true, false}, Case{false, false, true},
                        Case{true, true, true}}) {
    Analysis a;
    a.AddImage(truth);
    a.options.FlipX = c.flip_x;
    a.options.FlipY = c.flip_y;
    a.options.InvertSign = c.invert;
    std::vector<double> expected(truth.size(), 0.0);
    for (int j = 3; j < static_cast<int>(truth.size()); ++j) {
      const size_t k = static_cast<size_t>(j);
      if (truth[k] == 0) continue;
      expected[k] = truth[k] * Parity(j, c.flip_x, c.flip_y) * (c.invert ? -1 : 1);
    }
    const std::string label = std::string("flip x ") + (c.flip_x ? "on" : "off") + ", flip y " +
                              (c.flip_y ? "on" : "off") + ", invert " + (c.invert ? "on" : "off");
    ExpectCoefficients(a.Run(), expected, label);
  }
  // Coma x is odd in x: a flip of x changes its sign; with no flip it keeps its own.
  EXPECT_NEAR(Parity(8, true, false), -1, 1e-12);
  EXPECT_NEAR(Parity(8, false, true), 1, 1e-12);
}

TEST(AnalyzeWavefront, MapShowsThePupilAsTheCameraSeesIt) {
  Analysis a;
  const std::vector<double> truth = Coefs({{7, 100}, {8, 60}});
  a.AddImage(truth);
  const TSHResult& r = a.Run();
  ASSERT_TRUE(r.Valid);
  ASSERT_EQ(r.Map.width(), 256);
  const TSimWavefront wavefront = MakeSimWavefront(truth);
  // Pixels near the top, the bottom, the left and the right of the pupil.
  for (const auto& [row, col] : {std::pair{12, 128}, {243, 128}, {128, 12}, {128, 243}}) {
    ASSERT_EQ(r.Mask(row, col), 1);
    const double x = (col + 0.5) / 128 - 1;
    const double y = 1 - (row + 0.5) / 128;
    EXPECT_NEAR(r.Map(row, col), SimWavefrontValue(wavefront, x, y), 3.0)
        << "row " << row << ", column " << col;
  }
}

TEST(AnalyzeWavefront, DoublePassHalvesTheWavefront) {
  const std::vector<double> truth = Coefs({{3, 80}, {8, -120}, {12, 60}});
  Analysis a;
  a.system.TestMode = 1;
  a.AddImage(truth);
  const TSHResult& r = a.Run();
  std::vector<double> half = truth;
  for (double& c : half) c /= 2;
  ExpectCoefficients(r, half, "double pass");
  for (size_t j = 0; j < r.CircleCoefNm.size(); ++j) {
    EXPECT_DOUBLE_EQ(r.MeasuredCoefNm[j], 2 * r.CircleCoefNm[j]);
  }
  const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(truth), 0);
  EXPECT_NEAR(r.RmsNm, stats.RmsNoDefocusNm / 2, 0.01 * stats.RmsNoDefocusNm);
}

TEST(AnalyzeWavefront, CentreOfCurvatureReportsTheDeviationFromTheTargetConic) {
  // A paraboloid at its centre of curvature returns nearly W(1) rho^4, which is spherical
  // aberration of W(1) / (6 sqrt 5) on top of defocus and piston.
  const double edge = ExpectedCocWavefront(-1, 1600, 100, 1.0);
  const double spherical = edge / (6 * std::sqrt(5.0));
  Analysis a;
  a.system.TestMode = 2;
  a.system.ConicTarget = -1;
  a.options.ZernikeOrder = 4;
  const std::vector<double> deviation = Coefs({{5, 40}, {8, 30}, {12, 20}});
  std::vector<double> seen = deviation;
  seen[12] += spherical;
  seen[4] += edge / (2 * std::sqrt(3.0));
  a.AddImage(seen);
  const TSHResult& r = a.Run();
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_TRUE(r.Removed[4]);  // defocus is always removed at the centre of curvature
  for (int j : {5, 8, 12}) {
    const size_t k = static_cast<size_t>(j);
    EXPECT_NEAR(r.CircleCoefNm[k], deviation[k], 0.02 * deviation[k] + 1) << j;
  }
  EXPECT_NEAR(r.MeasuredCoefNm[12], seen[12], 0.02 * std::abs(seen[12]) + 1);
}

TEST(AnalyzeWavefront, ObstructedPupilCoefficientsAreProjectionsOnTheAnnularBasis) {
  const double eps = 0.25;
  const std::vector<double> truth =
      Coefs({{3, 70}, {4, 50}, {6, -40}, {7, 90}, {8, -60}, {12, 80}, {13, 25}, {24, 30}});
  Analysis a(eps);
  a.AddImage(truth);
  const TSHResult& r = a.Run();
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  // On the annulus the circle modes are no longer orthogonal: the true reported coefficient is
  // the mean over the mask of the true wavefront times each orthonormal mode.
  const auto basis = AnnularBasisFor(&SharedBases(), 256, eps, r.ModeCount);
  ASSERT_TRUE(basis);
  const TSimWavefront wavefront = MakeSimWavefront(truth);
  std::vector<double> values(static_cast<size_t>(basis->PixelCount));
  for (int k = 0; k < basis->PixelCount; ++k) {
    values[static_cast<size_t>(k)] = SimWavefrontValue(
        wavefront, (basis->PixCol[k] + 0.5) / 128 - 1, 1 - (basis->PixRow[k] + 0.5) / 128);
  }
  std::vector<double> projected(static_cast<size_t>(r.ModeCount));
  for (int i = 0; i < r.ModeCount; ++i) {
    double sum = 0;
    for (int k = 0; k < basis->PixelCount; ++k) {
      sum += values[static_cast<size_t>(k)] * basis->Ortho(i, k);
    }
    projected[static_cast<size_t>(i)] = sum / basis->PixelCount;
  }
  ExpectCoefficients(r, projected, "obstructed");
  const TSimWavefrontStats stats = SimWavefrontStats(wavefront, eps);
  EXPECT_NEAR(r.PvNm, stats.PvNoDefocusNm, 0.02 * stats.PvNoDefocusNm);
  EXPECT_NEAR(r.RmsNm, stats.RmsNoDefocusNm, 0.02 * stats.RmsNoDefocusNm);
}

TEST(AnalyzeWavefront, RmsUncertaintyMatchesTheScatterOfRepeats) {
  const std::vector<double> truth = Coefs({{3, 40}, {7, -30}, {8, 25}, {12, 20}});
  const int repeats = 20;
  const int images = 5;
  double rms_sum = 0, rms_squares = 0, unc_sum = 0;
  for (int r = 0; r < repeats; ++r) {
    Analysis a;
    TSimRandom random(1000 + r, 1);
    for (int i = 0; i < images; ++i) {
      std::vector<double> shot = truth;
      shot[1] += 150 * random.Normal();  // tilt jitter of the seeing
      shot[2] += 150 * random.Normal();
      a.images.push_back(SimImage(a.geometry, a.reference, shot, 0.15, &random));
    }
    const TSHResult& result = a.Run();
    ASSERT_TRUE(result.Valid) << result.ErrorText;
    rms_sum += result.RmsNm;
    rms_squares += result.RmsNm * result.RmsNm;
    unc_sum += result.RmsUncNm;
  }
  const double mean = rms_sum / repeats;
  const double scatter = std::sqrt((rms_squares - repeats * mean * mean) / (repeats - 1));
  const double uncertainty = unc_sum / repeats;
  EXPECT_GT(uncertainty, scatter / 2);
  EXPECT_LT(uncertainty, scatter * 2);
  EXPECT_GT(scatter, 0.1);  // the noise must show, or the comparison says nothing
}

}  // namespace
}  // namespace orvo

/*
 * Runs the wavefront analysis on simulated spot images and compares its coefficients, PV, RMS, map
 * and uncertainties with the wavefront that was put in. The usual path is a coefficient list, an
 * image simulated from it, a run with the options under test, and a comparison with statistics the
 * simulator computes on its own. Further tests cover the conversion to surface terms, the Monte
 * Carlo generator, the messages for unusable input and the warnings for images that were not
 * evaluated. Coefficients are in nm, indexed by mode from 0, and normalised so that each is the
 * RMS of its mode on the full circle.
 */
#include "shcore/result.h"

#include <gtest/gtest.h>

#include <algorithm>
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

using testing::Coefs;
using testing::ManualPupilOptions;
using testing::SharedBases;
using testing::SimAnalysis;
using testing::SimGeometry;
using testing::SimImage;
using testing::SimReference;

// The reported coefficients against the true ones: 2 % of the true value plus 1 nm, piston and
// tilts (which no slope fit sees) and, when removed, defocus left out of the PV and RMS only.
void ExpectCoefficients(const TSHResult& r, const std::vector<double>& truth,
                        const std::string& label) {
  // A failed ASSERT leaves this helper only; the calling test goes on with its own checks.
  ASSERT_TRUE(r.Valid) << label << ": " << r.ErrorText;
  // Starts at 1: piston has no slope and cannot be recovered, while the tilts are compared like
  // the other modes.
  for (int j = 1; j < r.ModeCount; ++j) {
    // Modes beyond the end of truth count as zero, so leakage into them may reach 1 nm; a true 80
    // nm may be off by 2.6 nm.
    const double t = static_cast<size_t>(j) < truth.size() ? truth[static_cast<size_t>(j)] : 0.0;
    EXPECT_NEAR(r.CoefNm[static_cast<size_t>(j)], t, 0.02 * std::abs(t) + 1.0)
        << label << ", mode " << j;
  }
}

class NoiseFreeSlopes : public ::testing::TestWithParam<testing::ModeCase> {};

// One run for each wavefront of the shared mode list. The cases need at least five coefficients,
// because the tilts and defocus are read by index below.
TEST_P(NoiseFreeSlopes, ModesComeBackWithTheirPvAndRms) {
  const testing::ModeCase& c = GetParam();
  SimAnalysis a;
  a.AddImage(c.coefs);
  a.options.RemoveDefocus = !c.keep_defocus;
  const TSHResult& r = a.Run();
  ExpectCoefficients(r, c.coefs, c.name);
  const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(c.coefs), 0);
  // The truth has to follow the option: with defocus removed, PV and RMS are compared with the
  // figures that leave it out.
  const double pv = c.keep_defocus ? truth.PvNm : truth.PvNoDefocusNm;
  const double rms = c.keep_defocus ? truth.RmsNm : truth.RmsNoDefocusNm;
  EXPECT_NEAR(r.PvNm, pv, 0.02 * pv);
  EXPECT_NEAR(r.RmsNm, rms, 0.02 * rms);
  // Exact equality: with the reconstruction these options select, the reported PV is the modal one
  // itself and not a second calculation.
  EXPECT_EQ(r.PvNm, r.ModalPvNm);
  // The single-image figures come from the small basis of the Monte Carlo.
  ASSERT_EQ(r.ImageRmsNm.size(), 1u);
  EXPECT_NEAR(r.ImageRmsNm[0], rms, 0.03 * rms);
  // Tilt x is mode 2 and tilt y is mode 1, so the indices run against the order of the names.
  EXPECT_NEAR(r.ImageTiltXNm[0], c.coefs[2], 0.02 * std::abs(c.coefs[2]) + 1);
  EXPECT_NEAR(r.ImageTiltYNm[0], c.coefs[1], 0.02 * std::abs(c.coefs[1]) + 1);
  EXPECT_NEAR(r.ImageDefocusNm[0], c.coefs[4], 0.02 * std::abs(c.coefs[4]) + 1);
}

INSTANTIATE_TEST_SUITE_P(AnalyzeWavefront, NoiseFreeSlopes,
                         ::testing::ValuesIn(testing::ModeCases()),
                         [](const auto& info) { return testing::TestName(info.param.name); });

// The PV takes the rims of the pupil too, where these wavefronts have their extremes; the mask
// pixels alone stop short of them and give a PV some 0.5 % small.
TEST(AnalyzeWavefront, PvReachesTheRimsOfThePupil) {
  // Wavefronts with extremes on the outer rim, with defocus kept, and with an obstruction that
  // adds an inner rim.
  struct Case {
    const char* name;
    std::vector<double> coefs;
    double obstruction;
    bool remove_defocus;
  };
  const std::vector<Case> cases = {
      {"astigmatism 0", Coefs({{5, 80}}), 0, true},
      {"coma and astigmatism", Coefs({{5, 25}, {7, -18}}), 0, true},
      {"defocus kept", Coefs({{4, 60}, {8, 30}}), 0, false},
      {"obstructed", Coefs({{3, 40}, {12, 30}}), 0.3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimAnalysis a(c.obstruction);
    a.options.RemoveDefocus = c.remove_defocus;
    a.AddImage(c.coefs);
    const TSHResult& r = a.Run();
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(c.coefs), c.obstruction);
    const double pv = c.remove_defocus ? truth.PvNoDefocusNm : truth.PvNm;
    // Tight enough to tell the two ways apart: 80 nm of astigmatism has a PV of 2 sqrt(6) x 80 =
    // 392 nm, so 0.8 nm is allowed here, while the mask pixels alone miss more than 1.5 nm.
    EXPECT_NEAR(r.PvNm, pv, 0.002 * pv);
    EXPECT_GE(r.PvNm, MapStatistics(r.Map, r.Mask).PvNm);
  }
  SimAnalysis a;
  a.AddImage(Coefs({{5, 80}}));
  const TSHResult& r = a.Run();
  // Proves the premise: if the mask pixels reached the rim values too, the checks above could not
  // show that the rims are taken.
  EXPECT_LT(MapStatistics(r.Map, r.Mask).PvNm, 0.996 * r.PvNm);
}

// Parity of a mode under a mirror of one pupil axis, from the simulator's own mode values.
double Parity(int j, bool mirror_x, bool mirror_y) {
  // The mode value at this point is the divisor, so the point lies off both axes and the
  // diagonals, where many modes are zero.
  const double x = 0.31;
  const double y = 0.47;
  return SimZernikeValue(j, mirror_x ? -x : x, mirror_y ? -y : y) / SimZernikeValue(j, x, y);
}

// Expected signs come from the simulator's mode values and not from a table, so the analysis is
// checked against an independent source.
TEST(AnalyzeWavefront, FlipsMirrorTheModesAndInvertSignNegatesThem) {
  const std::vector<double> truth =
      Coefs({{3, 60}, {5, -45}, {6, 30}, {7, 50}, {8, 80}, {9, -25}, {12, 40}, {11, 20}});
  struct Case {
    bool flip_x, flip_y, invert;
  };
  for (const Case& c :
       {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
        Case{false, false, true}, Case{true, true, true}}) {
    SimAnalysis a;
    a.AddImage(truth);
    a.options.FlipX = c.flip_x;
    a.options.FlipY = c.flip_y;
    a.options.InvertSign = c.invert;
    std::vector<double> expected(truth.size(), 0.0);
    for (int j = 3; j < static_cast<int>(truth.size()); ++j) {
      const size_t k = static_cast<size_t>(j);
      // Absent modes keep the zero they were given, and Parity is not asked about them.
      if (truth[k] == 0) continue;
      // With both flips and the inversion, mode 8 changes sign for x and again for the inversion
      // and stays at 80, while mode 3 changes for x, for y and for the inversion and becomes -60.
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

// The two comas are odd, one in y and one in x, and differ in size, so a mirrored or transposed
// map cannot pass.
TEST(AnalyzeWavefront, MapShowsThePupilAsTheCameraSeesIt) {
  SimAnalysis a;
  const std::vector<double> truth = Coefs({{7, 100}, {8, 60}});
  a.AddImage(truth);
  const TSHResult& r = a.Run();
  ASSERT_TRUE(r.Valid);
  ASSERT_EQ(r.Map.width(), 256);
  const TSimWavefront wavefront = MakeSimWavefront(truth);
  // Pixels near the top, the bottom, the left and the right of the pupil.
  for (const auto& [row, col] : {std::pair{12, 128}, {243, 128}, {128, 12}, {128, 243}}) {
    ASSERT_EQ(r.Mask(row, col), 1);
    // Pixel centres on a 256-pixel map of the unit circle: column 243 gives 243.5 / 128 - 1 =
    // 0.90. Rows count downwards, so y takes the opposite sign and row 12 gives +0.90.
    const double x = (col + 0.5) / 128 - 1;
    const double y = 1 - (row + 0.5) / 128;
    EXPECT_NEAR(r.Map(row, col), SimWavefrontValue(wavefront, x, y), 3.0)
        << "row " << row << ", column " << col;
  }
}

// Light that meets the surface twice carries twice its error, so the result has to be half of what
// the spots show.
TEST(AnalyzeWavefront, DoublePassHalvesTheWavefront) {
  const std::vector<double> truth = Coefs({{3, 80}, {8, -120}, {12, 60}});
  SimAnalysis a;
  a.system.TestMode = tmDoublePass;
  a.AddImage(truth);
  const TSHResult& r = a.Run();
  std::vector<double> half = truth;
  for (double& c : half) c /= 2;
  ExpectCoefficients(r, half, "double pass");
  for (size_t j = 0; j < r.CircleCoefNm.size(); ++j) {
    // The measured coefficients keep the value before halving; the factor of two loses no digits,
    // so the match is to rounding.
    EXPECT_DOUBLE_EQ(r.MeasuredCoefNm[j], 2 * r.CircleCoefNm[j]);
  }
  const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(truth), 0);
  // One per cent of the full RMS is two per cent of the halved one, the tolerance used in the
  // other tests.
  EXPECT_NEAR(r.RmsNm, stats.RmsNoDefocusNm / 2, 0.01 * stats.RmsNoDefocusNm);
}

TEST(AnalyzeWavefront, CentreOfCurvatureReportsTheDeviationFromTheTargetConic) {
  // A paraboloid at its centre of curvature returns nearly W(1) rho^4, which is spherical
  // aberration of W(1) / (6 sqrt 5) on top of defocus and piston.
  const double edge = ExpectedCocWavefront(-1, 1600, 100, 1.0);
  // In normalised modes rho^4 holds sqrt(5)(6 rho^4 - 6 rho^2 + 1) with the weight 1 / (6 sqrt 5),
  // which makes this the share of mode 12.
  const double spherical = edge / (6 * std::sqrt(5.0));
  SimAnalysis a;
  a.system.TestMode = tmCentreOfCurvature;
  a.system.ConicTarget = -1;
  // Order 4 has 15 modes, 0 to 14, and so still includes spherical aberration as mode 12.
  a.options.ZernikeOrder = 4;
  const std::vector<double> deviation = Coefs({{5, 40}, {8, 30}, {12, 20}});
  std::vector<double> seen = deviation;
  seen[12] += spherical;
  // The rho^2 part of rho^4 appears as defocus with the weight 1 / (2 sqrt 3). It is added so that
  // the simulated wavefront is the full rho^4 term, less its piston.
  seen[4] += edge / (2 * std::sqrt(3.0));
  a.AddImage(seen);
  const TSHResult& r = a.Run();
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_TRUE(r.Removed[4]);  // defocus is always removed at the centre of curvature
  for (int j : {5, 8, 12}) {
    const size_t k = static_cast<size_t>(j);
    // The target conic's share must be gone here. The tolerance takes the deviation without its
    // sign, so these three values have to stay positive.
    EXPECT_NEAR(r.CircleCoefNm[k], deviation[k], 0.02 * deviation[k] + 1) << j;
  }
  // The measured coefficient still holds the target's spherical aberration on top of the 20 nm
  // deviation.
  EXPECT_NEAR(r.MeasuredCoefNm[12], seen[12], 0.02 * std::abs(seen[12]) + 1);
}

// The truth is worked out numerically here, since the circle coefficients that were put in are not
// the ones an annular basis reports.
TEST(AnalyzeWavefront, ObstructedPupilCoefficientsAreProjectionsOnTheAnnularBasis) {
  const double eps = 0.25;
  const std::vector<double> truth =
      Coefs({{3, 70}, {4, 50}, {6, -40}, {7, 90}, {8, -60}, {12, 80}, {13, 25}, {24, 30}});
  SimAnalysis a(eps);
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
    // The same pixel-centre mapping as in the map test; it has to match the basis grid of 256
    // pixels, hence the 128.
    values[static_cast<size_t>(k)] = SimWavefrontValue(
        wavefront, (basis->PixCol[k] + 0.5) / 128 - 1, 1 - (basis->PixRow[k] + 0.5) / 128);
  }
  std::vector<double> projected(static_cast<size_t>(r.ModeCount));
  for (int i = 0; i < r.ModeCount; ++i) {
    double sum = 0;
    for (int k = 0; k < basis->PixelCount; ++k) {
      // For modes that are orthonormal over the mask, the mean of wavefront times mode is the
      // coefficient itself, with no system to solve.
      sum += values[static_cast<size_t>(k)] * basis->Ortho(i, k);
    }
    projected[static_cast<size_t>(i)] = sum / basis->PixelCount;
  }
  ExpectCoefficients(r, projected, "obstructed");
  const TSimWavefrontStats stats = SimWavefrontStats(wavefront, eps);
  EXPECT_NEAR(r.PvNm, stats.PvNoDefocusNm, 0.02 * stats.PvNoDefocusNm);
  EXPECT_NEAR(r.RmsNm, stats.RmsNoDefocusNm, 0.02 * stats.RmsNoDefocusNm);
}

// Repeats a noisy five-image measurement 20 times and compares the real spread of the RMS with the
// mean uncertainty the runs claim.
TEST(AnalyzeWavefront, RmsUncertaintyMatchesTheScatterOfRepeats) {
  const std::vector<double> truth = Coefs({{3, 40}, {7, -30}, {8, 25}, {12, 20}});
  const int repeats = 20;
  const int images = 5;
  double rms_sum = 0, rms_squares = 0, unc_sum = 0;
  for (int r = 0; r < repeats; ++r) {
    SimAnalysis a;
    // A seed for each repeat: the repeats differ from one another, but every test run sees the
    // same noise.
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
  // Sample standard deviation from the running sums, with 19 degrees of freedom, because the mean
  // comes from the same 20 values.
  const double scatter = std::sqrt((rms_squares - repeats * mean * mean) / (repeats - 1));
  const double uncertainty = unc_sum / repeats;
  // A scatter from 20 values is itself uncertain by about 1 / sqrt(2 x 19) = 16 %, so a factor of
  // two leaves room and still catches a wrong scale.
  EXPECT_GT(uncertainty, scatter / 2);
  EXPECT_LT(uncertainty, scatter * 2);
  EXPECT_GT(scatter, 0.1);  // the noise must show, or the comparison says nothing
}

// An image may be too sparse for a fit of its own and still count in the combined one. Its
// single-image figures must be NaN, not zeros that would pass for measurements.
TEST(AnalyzeWavefront, FailedSingleFitLeavesNanAndNoScatter) {
  SimAnalysis one;
  TSimRandom random(5, 1);
  const std::vector<double> truth = Coefs({{3, 50}, {8, 30}});
  one.images.push_back(SimImage(one.geometry, one.reference, truth, 0.1, &random));
  const TSHResult single = one.Run();

  // The same image again, but with only the five central spots valid: its own fit fails, and
  // the combined slopes are those of the first image.
  SimAnalysis two;
  two.images = one.images;
  TSHImageEval sparse = one.images[0];
  for (size_t k = 0; k < sparse.Spots.size(); ++k) {
    // |I| + |J| <= 1 leaves the centre lenslet and its four neighbours. Image and reference spots
    // share the index k.
    const TSHSpot& spot = two.reference.Spots[k];
    if (std::abs(spot.I) + std::abs(spot.J) > 1) sparse.Spots[k].Valid = false;
  }
  two.images.push_back(sparse);
  const TSHResult& r = two.Run();
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  ASSERT_EQ(r.ImagesUsed, 2);
  // The expected indices are 3 and 4 and not the positions 0 and 1, so a result listing plain
  // positions would fail.
  EXPECT_EQ(r.ImageIndex, (TIntArray{3, 4}));
  EXPECT_EQ(r.ImageLenslets[1], 5);
  EXPECT_FALSE(std::isnan(r.ImageRmsNm[0]));
  for (const TDoubleVector* v :
       {&r.ImageRmsNm, &r.ImagePvNm, &r.ImageTiltXNm, &r.ImageTiltYNm, &r.ImageDefocusNm}) {
    EXPECT_TRUE(std::isnan((*v)[1]));
  }
  ASSERT_EQ(r.CircleSigmaNm.size(), single.CircleSigmaNm.size());
  // Also guards the tolerance below, which is scaled by this value and would shrink to nothing at
  // zero.
  EXPECT_GT(single.CircleSigmaNm[8], 0);
  for (size_t j = 0; j < r.CircleSigmaNm.size(); ++j) {
    // One usable fit shows no scatter between images, so the sigmas must equal those of the
    // single-image run.
    EXPECT_NEAR(r.CircleSigmaNm[j], single.CircleSigmaNm[j], 1e-9 * single.CircleSigmaNm[8]);
  }
}

TEST(MonteCarlo, GeneratorFollowsXorShift64StarAndBoxMuller) {
  // First draws for the analysis seed, computed independently.
  TXorShift64Star g = SeededXorShift(kMonteCarloSeed);
  EXPECT_DOUBLE_EQ(NextUniform(g), 0.014587069462458024);
  EXPECT_DOUBLE_EQ(NextUniform(g), 0.18891845467369162);
  EXPECT_DOUBLE_EQ(NextUniform(g), 0.7236383523340266);
  TXorShift64Star n = SeededXorShift(kMonteCarloSeed);
  // The first normal uses up the first two uniforms: sqrt(-2 ln 0.014587) = 2.908 times cos(2 pi x
  // 0.188918) = 0.374 gives 1.0888. A fresh generator is needed, as the other has already moved
  // on.
  EXPECT_DOUBLE_EQ(NextNormal(n), 1.0887762493404407);
  double sum = 0, squares = 0;
  const int count = 200000;
  for (int i = 0; i < count; ++i) {
    const double z = NextNormal(n);
    sum += z;
    squares += z * z;
  }
  // Over 200000 draws the mean has a standard error of 0.0022 and the mean square one of 0.0032,
  // so 0.01 is over three of them. The seed is fixed, so the outcome cannot vary.
  EXPECT_NEAR(sum / count, 0, 0.01);
  EXPECT_NEAR(squares / count, 1, 0.01);
}

TEST(MonteCarlo, SameInputsGiveTheSameUncertainties) {
  SimAnalysis a;
  TSimRandom random(9, 1);
  for (int i = 0; i < 3; ++i) {
    a.images.push_back(SimImage(a.geometry, a.reference, Coefs({{5, 60}}), 0.1, &random));
  }
  // Taken as a copy, so the second run cannot change it.
  const TSHResult first = a.Run();
  const TSHResult& second = a.Run();
  ASSERT_TRUE(first.Valid);
  EXPECT_GT(first.RmsUncNm, 0);
  // Compared exactly: this holds only if each run starts the random sequence from the same state.
  EXPECT_EQ(first.PvUncNm, second.PvUncNm);
  EXPECT_EQ(first.RmsUncNm, second.RmsUncNm);
  // A basis without pixels has no extremes to report; the answer is NaN and not a perfect 0.
  const TPvRms none = BasisPvRms(TZAnnularBasis{}, {0, 1}, {});
  EXPECT_TRUE(std::isnan(none.PvNm) && std::isnan(none.RmsNm));
}

// Keeps the reference lenslets nearest to the pupil centre (lenslet 0, 0).
void KeepCentralSpots(TSHReference& reference, size_t count) {
  // Rings of equal distance hold 1, 4, 4 and 4 lenslets, so a cut at 11 or 12 falls inside the
  // fourth ring. The stable sort settles such ties by the original order, which keeps the choice
  // repeatable.
  std::stable_sort(reference.Spots.begin(), reference.Spots.end(),
                   [](const TSHSpot& p, const TSHSpot& q) {
                     return p.I * p.I + p.J * p.J < q.I * q.I + q.J * q.J;
                   });
  // count must not exceed the number of spots, or resize would append default ones.
  reference.Spots.resize(count);
}

// Each case spoils one input of a working analysis, after the image has been made, and expects the
// matching message.
TEST(AnalyzeWavefront, BadInputStopsWithItsMessage) {
  struct Case {
    const char* name;
    std::string message;
    void (*spoil)(SimAnalysis&);
  };
  const std::vector<Case> cases = {
      {"no pitch", ValidateSensor(TSHSensor{}), [](SimAnalysis& a) { a.geometry.Sensor = {}; }},
      {"no reference", "No reference (calibration image, file or ideal grid).",
       [](SimAnalysis& a) { a.reference.Valid = false; }},
      {"no valid image", "No evaluated measurement image.",
       [](SimAnalysis& a) { a.images[0].Valid = false; }},
      {"pupil outside the image", "Only 0 lenslets inside the pupil.",
       [](SimAnalysis& a) { a.options.PupilX = 5000; }},
      {"pupil of 3 px", "Only 0 lenslets inside the pupil.",
       [](SimAnalysis& a) { a.options.PupilR = 3; }},
      {"11 lenslets", "Only 11 lenslets inside the pupil.",
       [](SimAnalysis& a) { KeepCentralSpots(a.reference, 11); }},
      {"singular system", "The fit of the slopes failed (singular system - too few lenslets?).",
       [](SimAnalysis& a) {
         // Twelve spots pass the lenslet count that stops eleven. All at the pupil centre, they
         // give the same equations again and again, so the fit is what fails.
         a.reference.Spots.resize(12);
         for (TSHSpot& s : a.reference.Spots) {
           s.X = a.geometry.PupilX;
           s.Y = a.geometry.PupilY;
         }
       }},
  };
  for (const Case& c : cases) {
    SimAnalysis a;
    a.AddImage(Coefs({{5, 60}}));
    c.spoil(a);
    const TSHResult& r = a.Run();
    EXPECT_FALSE(r.Valid) << c.name;
    EXPECT_EQ(r.ErrorText, c.message) << c.name;
    // A refused run must hand back no partial data that a caller could show as a result.
    EXPECT_TRUE(r.CoefNm.empty() && r.Lenslets.empty() && r.Map.empty() && r.ImageRmsNm.empty())
        << c.name;
    EXPECT_EQ(r.ModeCount, 0) << c.name;
  }
}

TEST(AnalyzeWavefront, TwelveLensletsLowerTheOrderToTwo) {
  SimAnalysis a;
  // Done before the image is added: the sort reorders the reference, and image spots are matched
  // to it by index.
  KeepCentralSpots(a.reference, 12);
  a.AddImage(Coefs({{5, 60}}));
  const TSHResult& r = a.Run();
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_EQ(r.ZernikeOrder, 2);
  // Orders 0 to 2 have 1 + 2 + 3 = 6 modes. Mode 5, the one put in, is the last that still fits.
  EXPECT_EQ(r.ModeCount, 6);
  EXPECT_TRUE(r.OrderReduced);
  EXPECT_EQ(r.Warnings, "Zernike order reduced to 2 (6 modes, only 12 lenslets).");
  EXPECT_NEAR(r.CoefNm[5], 60, 0.02 * 60 + 1);
}

// Of the four images only dim.png and new.png count: good.png is valid and off.png is not in use.
// An empty error text is reported as "not evaluated".
TEST(AddUnevaluatedImages, WarnsAndLimitsForImagesInUseThatFailed) {
  TSHMeasurement m = NewMeasurement();
  auto add = [&](const std::string& file, bool enabled, bool valid, const std::string& error) {
    TSHImageItem item;
    item.FileName = file;
    item.Enabled = enabled;
    item.Eval.Valid = valid;
    item.Eval.ErrorText = error;
    m.Images.push_back(item);
  };
  add("/data/run/good.png", true, true, "");
  add("/data/run/dim.png", true, false, "only 5 valid spots");
  add("/data/run/off.png", false, false, "only 2 valid spots");
  add("/data/run/new.png", true, false, "");

  TSHResult high;
  high.Valid = true;
  high.Reliability = rlHigh;
  high.ReliabilityText = "- enough lenslets, several images, consistent results";
  // The level falls from HIGH to LIMITED, and the praising line is replaced, since it would
  // contradict the new reason.
  AddUnevaluatedImages(m, high);
  EXPECT_EQ(high.Reliability, rlLimited);
  EXPECT_EQ(high.ReliabilityText, "- 2 image(s) in use not evaluated");
  EXPECT_EQ(high.Warnings,
            "dim.png: not used - only 5 valid spots\r\nnew.png: not used - not evaluated\r\n"
            "Reliability LIMITED: 2 image(s) in use not evaluated.");

  TSHResult low;
  low.Valid = true;
  low.Reliability = rlLow;
  low.ReliabilityText = "- only 5.0 lenslets across the pupil";
  low.Warnings = "Zernike order reduced to 2 (6 modes, only 12 lenslets).";
  // LOW is already worse than LIMITED and stays. The reason is appended, and no line about a
  // lowered level joins the warnings.
  AddUnevaluatedImages(m, low);
  EXPECT_EQ(low.Reliability, rlLow);
  EXPECT_EQ(low.ReliabilityText,
            "- only 5.0 lenslets across the pupil\r\n- 2 image(s) in use not evaluated");
  EXPECT_EQ(low.Warnings,
            "Zernike order reduced to 2 (6 modes, only 12 lenslets).\r\n"
            "dim.png: not used - only 5 valid spots\r\nnew.png: not used - not evaluated");

  TSHResult failed;
  // A result that is not valid is left untouched, so its own error stays the only message.
  AddUnevaluatedImages(m, failed);
  EXPECT_TRUE(failed.Warnings.empty() && failed.ReliabilityText.empty());
}

}  // namespace
}  // namespace orvo

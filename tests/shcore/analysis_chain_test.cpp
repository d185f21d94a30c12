// The whole measurement chain against the simulator's truth: image files written by the
// simulator, the reference and the evaluations made from them, and the analysis result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "mode_table.h"
#include "shared_bases.h"
#include "shcore/measurement_evaluation.h"
#include "shcore/reliability.h"
#include "shcore/result.h"
#include "shcore/set_file.h"
#include "sim/sim_image_file.h"
#include "sim/sim_random.h"
#include "sim/sim_set.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"
#include "sim_scene.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::NearestTrueSpot;
using test::QuietSimParams;
using test::TrueSpots;
using testing::Coefs;
using testing::MixedModes;
using testing::ModeCase;
using testing::ModeCases;
using testing::SharedBases;
using testing::TestName;

constexpr double kPitchPx = 30;  // of the default sensor

// A noise-free camera with a pupil of 20 lenslets across, placed off the image centre and off
// the lenslet grid so that no symmetry hides a fault, with the simulator's default spot.
TSimParams ChainParams(double obstruction = 0) {
  TSimParams p = QuietSimParams(640, 640, 300, obstruction);
  p.Geometry.PupilX = 322.4;
  p.Geometry.PupilY = 316.7;
  p.Geometry.OffsetX = 7.3;
  p.Geometry.OffsetY = -11.6;
  return p;
}

void ManualPupil(TSHOptions& options, const TSimGeometry& g) {
  options.PupilManual = true;
  options.PupilX = g.PupilX;
  options.PupilY = g.PupilY;
  options.PupilR = g.PupilR;
}

TSHOptions ManualPupilOf(TSHOptions options, const TSimGeometry& g) {
  ManualPupil(options, g);
  return options;
}

// Detection thresholds low enough that the reference keeps the rim lenslets lit down to a
// tenth; with the defaults it drops those lit less than half.
void KeepTheRim(TSHOptions& options) {
  options.ThresholdPct = 5;
  options.MinFluxPct = 10;
}

TSHImageItem Item(const std::string& file) {
  TSHImageItem item;
  item.FileName = file;
  return item;
}

// The evaluated images of a measurement, ready to be analysed with any options.
struct Evaluated {
  TSHMeasurement measurement;
  TSHReference reference;
  std::string message;  // of ReferenceForMeasurement
  TSHCollectedEvals collected;
};

// Evaluation of every image and collection against a reference made before.
Evaluated EvaluateWith(TSHMeasurement m, const TSHReference& reference) {
  Evaluated e;
  e.reference = reference;
  EvaluateAllImages(m, e.reference);
  e.collected = CollectEvaluations(m);
  e.measurement = std::move(m);
  return e;
}

// Reference, evaluation of every image and collection, as the analysis driver runs them.
Evaluated Evaluate(TSHMeasurement m) {
  std::string message;
  const TSHReference reference = ReferenceForMeasurement(m, message);
  Evaluated e = EvaluateWith(std::move(m), reference);
  e.message = message;
  return e;
}

TSHResult Analyze(const Evaluated& e, const TSHOptions& options) {
  TSHResult result;
  AnalyzeWavefront(result, e.measurement.Sensor, e.measurement.System, options, e.reference,
                   e.collected.Evals, e.collected.Indices, &SharedBases());
  return result;
}

TSHResult Analyze(const Evaluated& e) { return Analyze(e, e.measurement.Options); }

// A smaller scene for the rules: 15.2 lenslets across, just above the lowest count that adds
// no reason.
TSimParams RuleParams() {
  TSimParams p = QuietSimParams(480, 480, 228);
  p.Geometry.PupilX = 241.6;
  p.Geometry.PupilY = 236.3;
  p.Geometry.OffsetX = -4.2;
  p.Geometry.OffsetY = 8.9;
  p.Spot.SigmaPx = 2.2;
  p.Images = 2;
  p.ZernikeNm = Coefs({{5, 40}, {8, 30}});
  return p;
}

// One camera frame of the measurement p, as the simulator writes its images.
TDoubleImage Frame(const TSimParams& p, const std::vector<double>& zernike_nm) {
  return SimulateShot(p, MakeSimPattern(p), zernike_nm, kSimImageStream + 1).Frame;
}

// A folder for the files of each test.
class AnalysisChain : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The simulator writes the set into folder `name`; the measurement comes from its set file,
  // with the order of the analysis fixed at 6.
  TSHMeasurement WriteSet(const TSimParams& p, const std::string& name) {
    return WriteSetInto(p, dir_ / name);
  }

  static TSHMeasurement WriteSetInto(const TSimParams& p, const fs::path& folder) {
    const TSimSetFiles files = WriteSimulatedSet(p, folder.string());
    TSHMeasurement m;
    std::string error;
    EXPECT_TRUE(ReadSetFile((folder / files.SetFile).string(), m, error)) << error;
    m.Options.ZernikeOrder = 6;
    return m;
  }

  // The set of RuleParams with the simulation's pupil entered, written once for the tests that
  // change only the measurement or the options.
  static const TSHMeasurement& RuleMeasurement() {
    if (!rule_measurement_) {
      const TSimParams p = RuleParams();
      rule_dir_ = std::make_unique<testing::TestFolder>("AnalysisChain.rules");
      TSHMeasurement m = WriteSetInto(p, rule_dir_->path());
      ManualPupil(m.Options, p.Geometry);
      rule_measurement_ = std::make_unique<TSHMeasurement>(m);
    }
    return *rule_measurement_;
  }
  // That set evaluated, once.
  static const Evaluated& RuleSet() {
    if (!rule_set_) {
      rule_set_ = std::make_unique<Evaluated>(Evaluate(RuleMeasurement()));
      EXPECT_TRUE(rule_set_->reference.Valid) << rule_set_->message;
    }
    return *rule_set_;
  }
  static void TearDownTestSuite() {
    rule_set_.reset();
    rule_measurement_.reset();
    rule_dir_.reset();
  }
  static inline std::unique_ptr<testing::TestFolder> rule_dir_;
  static inline std::unique_ptr<TSHMeasurement> rule_measurement_;
  static inline std::unique_ptr<Evaluated> rule_set_;

  // One more measurement image of the camera of p, as the simulator writes it.
  std::string WriteImage(const TSimParams& p, const std::vector<double>& zernike_nm,
                         const std::string& name) {
    WriteSimImage(Path(name), Frame(p, zernike_nm), p.Format, p.Camera.Bits, p.Camera.ExposureS);
    return Path(name);
  }

  testing::TestFolder dir_;
};

// The true reported coefficients: on a clear pupil the simulated ones; on an annulus the
// projections of the true wavefront onto the modes orthonormalised on the mask.
std::vector<double> TrueCoefficients(const std::vector<double>& zernike_nm, double obstruction,
                                     int modes) {
  std::vector<double> truth(static_cast<size_t>(modes), 0.0);
  if (obstruction == 0) {
    for (size_t j = 0; j < truth.size() && j < zernike_nm.size(); ++j) truth[j] = zernike_nm[j];
    return truth;
  }
  const auto basis = AnnularBasisFor(&SharedBases(), 256, obstruction, modes);
  EXPECT_TRUE(basis);
  if (!basis) return truth;
  const TSimWavefront wavefront = MakeSimWavefront(zernike_nm);
  std::vector<double> values(static_cast<size_t>(basis->PixelCount));
  for (int k = 0; k < basis->PixelCount; ++k) {
    values[static_cast<size_t>(k)] = SimWavefrontValue(
        wavefront, (basis->PixCol[k] + 0.5) / 128 - 1, 1 - (basis->PixRow[k] + 0.5) / 128);
  }
  for (int i = 0; i < modes; ++i) {
    double sum = 0;
    for (int k = 0; k < basis->PixelCount; ++k) {
      sum += values[static_cast<size_t>(k)] * basis->Ortho(i, k);
    }
    truth[static_cast<size_t>(i)] = sum / basis->PixelCount;
  }
  return truth;
}

// The mean offset of the measured reference spots from the true cell centres [px]. The spots of
// a flat wavefront all sit at one sub-pixel phase, so the centroid's pull towards the pixel
// centres is the same for all of them and shows up as a tilt of every measured image.
std::pair<double, double> ReferenceOffset(const TSHReference& reference, const TSimParams& p) {
  const std::vector<TSimSpot> cells = TrueSpots(p, {});
  double sx = 0, sy = 0;
  int n = 0;
  for (const TSHSpot& s : reference.Spots) {
    const TSimSpot* t = NearestTrueSpot(cells, s.X, s.Y, 0.3 * kPitchPx);
    if (t == nullptr) continue;
    sx += s.X - t->CellX;
    sy += s.Y - t->CellY;
    ++n;
  }
  return {n > 0 ? sx / n : 0.0, n > 0 ? sy / n : 0.0};
}

// Tilt coefficient [nm] of a 1 px displacement on every lenslet: pixel / f x the pupil radius
// in mm, halved for the 2 rho of the tilt modes.
double TiltNmPerPx(const TSHSensor& s, double radius_px) {
  return s.PixelUm / 1000 / s.LensletFocalMm * radius_px * s.PixelUm / 1000 * 1e6 / 2;
}

struct Bounds {
  double rel;     // of the true coefficient
  double abs_nm;  // added to it
  double stat;    // PV and RMS, relative
};

constexpr Bounds kManualBounds{0.02, 1.0, 0.02};
constexpr Bounds kAutoBounds{0.03, 2.0, 0.03};

// The errors of one analysis against the truth; coefficient errors as a share of their bound
// (1 = on it).
struct Errors {
  double coef = 0;  // worst of the modes above the tilts
  int coef_mode = 0;
  double coef_nm = 0;
  double tilt = 0;  // worst tilt, the bound widened by the reference offset
  double pv = 0;    // relative
  double rms = 0;
  std::string Text() const {
    std::ostringstream s;
    s << "worst mode " << coef_mode << " off by " << coef_nm << " nm (" << coef
      << " of its bound), tilt " << tilt << " of its bound, PV " << 100 * pv << " %, RMS "
      << 100 * rms << " %";
    return s.str();
  }
  bool Within(const Bounds& b) const {
    return coef <= 1 && tilt <= 1 && std::abs(pv) <= b.stat && std::abs(rms) <= b.stat;
  }
};

// `scale` multiplies the simulated wavefront (1/2 in double pass, a parity for flips); PV and
// RMS are compared with defocus removed unless `defocus_kept`.
Errors Compare(const TSHResult& r, const std::vector<double>& truth_nm,
               const TSimWavefrontStats& stats, bool defocus_kept, const Bounds& b,
               std::pair<double, double> reference_offset, double obstruction = 0,
               double scale = 1) {
  Errors e;
  const std::vector<double> truth = TrueCoefficients(truth_nm, obstruction, r.ModeCount);
  const double tilt_per_px = TiltNmPerPx(DefaultSensor(), r.Pupil.RadiusPx);
  for (int j = 1; j < r.ModeCount; ++j) {
    const size_t k = static_cast<size_t>(j);
    const double d = r.CoefNm[k] - truth[k];
    double bound = b.rel * std::abs(truth[k]) + b.abs_nm;
    if (j < 3) {
      bound += tilt_per_px * std::abs(j == 2 ? reference_offset.first : reference_offset.second);
      e.tilt = std::max(e.tilt, std::abs(d) / bound);
      continue;
    }
    if (std::abs(d) / bound > e.coef) {
      e.coef = std::abs(d) / bound;
      e.coef_mode = j;
      e.coef_nm = d;
    }
  }
  const double pv = std::abs(scale) * (defocus_kept ? stats.PvNm : stats.PvNoDefocusNm);
  const double rms = std::abs(scale) * (defocus_kept ? stats.RmsNm : stats.RmsNoDefocusNm);
  e.pv = r.PvNm / pv - 1;
  e.rms = r.RmsNm / rms - 1;
  return e;
}

// Every case of the mode table from one flat reference image and one measurement image, with
// the simulation's pupil entered by hand and with the automatic pupil on a reference that keeps
// the rim lenslets. Both pupils share the files of one case, which cost more than the analyses.
class NoiseFreeImages : public AnalysisChain, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(NoiseFreeImages, ModesComeBackThroughTheFiles) {
  const ModeCase& mc = GetParam();
  const TSimParams p = ChainParams();
  const TSHMeasurement written = WriteSet(p, "set");
  const std::string image = WriteImage(p, mc.coefs, "image.png");
  const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(mc.coefs), 0);
  for (const bool entered : {true, false}) {
    SCOPED_TRACE(entered ? "pupil entered" : "automatic pupil");
    TSHMeasurement m = written;
    if (entered) {
      ManualPupil(m.Options, p.Geometry);
    } else {
      KeepTheRim(m.Options);
    }
    const Evaluated flat = Evaluate(m);
    ASSERT_TRUE(flat.reference.Valid) << flat.message;
    m.Images = {Item(image)};
    m.Options.RemoveDefocus = !mc.keep_defocus;
    const Evaluated e = EvaluateWith(m, flat.reference);
    ASSERT_EQ(e.collected.Evals.size(), 1u);
    const TSHResult r = Analyze(e);
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    EXPECT_EQ(r.PupilAuto, !entered);
    const Bounds& bounds = entered ? kManualBounds : kAutoBounds;
    const Errors err =
        Compare(r, mc.coefs, stats, mc.keep_defocus, bounds, ReferenceOffset(flat.reference, p));
    EXPECT_TRUE(err.Within(bounds)) << err.Text();
    EXPECT_NEAR(r.Pupil.RadiusPx, p.Geometry.PupilR, 0.03 * kPitchPx);
  }
}

INSTANTIATE_TEST_SUITE_P(AnalysisChain, NoiseFreeImages, ::testing::ValuesIn(ModeCases()),
                         [](const auto& info) { return TestName(info.param.name); });

struct PupilCase {
  const char* name;
  void (*simulate)(TSimParams&);
  bool ideal_grid = false;
};

void PrintTo(const PupilCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PupilCase>& PupilCases() {
  static const std::vector<PupilCase> cases = {
      {"20 across", [](TSimParams&) {}},
      {"15 across", [](TSimParams& p) { p.Geometry.PupilR = 225; }},
      {"40 across",
       [](TSimParams& p) {
         p.Geometry.Width = p.Geometry.Height = 1280;
         p.Geometry.PupilX = 642.4;
         p.Geometry.PupilY = 636.7;
         p.Geometry.PupilR = 600;
       }},
      {"25 % obstruction", [](TSimParams& p) { p.Geometry.Obstruction = 0.25; }},
      {"40 % obstruction", [](TSimParams& p) { p.Geometry.Obstruction = 0.4; }},
      {"rotated grid", [](TSimParams& p) { p.Geometry.RotationDeg = 8; }},
      {"ideal grid", [](TSimParams&) {}, true},
      {"camera noise and vignetting", [](TSimParams& p) { p.Camera = DefaultSimParams().Camera; }},
  };
  return cases;
}

// The automatic pupil with the default detection thresholds, which keep in the reference only
// the lenslets lit at least half: it counts the light of the dimmer rim cells too, so that it
// finds the simulated pupil whatever its size, obstruction, the grid's rotation or the kind of
// reference (the centre lies off the grid by a fraction of a pitch in every case), and the
// wavefront comes back as with the pupil entered by hand: every mode within 2 % + 1 nm of the
// truth and the RMS within 1 % + 0.5 nm.
class AutomaticPupil : public AnalysisChain, public ::testing::WithParamInterface<PupilCase> {};

TEST_P(AutomaticPupil, WithTheDefaultThresholdsCountsTheDimRimCells) {
  const PupilCase& c = GetParam();
  const std::vector<double> truth = MixedModes().coefs;
  TSimParams p = ChainParams();
  c.simulate(p);
  p.ZernikeNm = truth;
  TSHMeasurement m = WriteSet(p, "set");
  if (c.ideal_grid) m.CalSource = csIdealGrid;
  ASSERT_FALSE(m.Options.PupilManual);
  ASSERT_EQ(m.Options.ThresholdPct, 15);
  ASSERT_EQ(m.Options.MinFluxPct, 50);
  const Evaluated e = Evaluate(m);
  ASSERT_TRUE(e.reference.Valid) << e.message;
  const TSHResult r = Analyze(e);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  ASSERT_TRUE(r.PupilAuto);
  const TSimGeometry& g = p.Geometry;
  EXPECT_NEAR(r.Pupil.RadiusPx, g.PupilR, 0.03 * kPitchPx);
  EXPECT_LT(std::hypot(r.Pupil.CentreX - g.PupilX, r.Pupil.CentreY - g.PupilY), 0.03 * kPitchPx)
      << r.Pupil.CentreX << ", " << r.Pupil.CentreY;

  const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(truth), g.Obstruction);
  const Errors err = Compare(r, truth, stats, false, kManualBounds, ReferenceOffset(e.reference, p),
                             g.Obstruction);
  EXPECT_LE(err.coef, 1) << err.Text();
  // An ideal grid is placed on the measured spots themselves and so takes out their tilt.
  if (!c.ideal_grid) {
    EXPECT_LE(err.tilt, 1) << err.Text();
  }
  EXPECT_LE(std::abs(r.RmsNm - stats.RmsNoDefocusNm), 0.01 * stats.RmsNoDefocusNm + 0.5)
      << err.Text();
  // A round pupil is no vignetted beam, and its spots follow one wavefront.
  for (const TSHResult& graded : {r, Analyze(e, ManualPupilOf(m.Options, g))}) {
    EXPECT_EQ(graded.ReliabilityText.find("the beam may be vignetted"), std::string::npos)
        << graded.ReliabilityText;
    EXPECT_EQ(graded.ReliabilityText.find("zonal RMS"), std::string::npos)
        << graded.ReliabilityText;
  }
}

INSTANTIATE_TEST_SUITE_P(AnalysisChain, AutomaticPupil, ::testing::ValuesIn(PupilCases()),
                         [](const auto& info) { return TestName(info.param.name); });

// Parity of a mode under a mirror of one pupil axis, from the simulator's own mode values.
double Parity(int j, bool mirror_x, bool mirror_y) {
  const double x = 0.31;
  const double y = 0.47;
  return SimZernikeValue(j, mirror_x ? -x : x, mirror_y ? -y : y) / SimZernikeValue(j, x, y);
}

TEST_F(AnalysisChain, SignsAndOrientationFollowTheOptions) {
  const std::vector<double> truth =
      Coefs({{3, 60}, {5, -45}, {7, 50}, {8, 80}, {9, -40}, {11, 20}, {12, 30}});
  TSimParams p = ChainParams();
  p.ZernikeNm = truth;
  TSHMeasurement m = WriteSet(p, "set");
  ManualPupil(m.Options, p.Geometry);
  m.Options.RemoveDefocus = true;
  const Evaluated e = Evaluate(m);
  ASSERT_TRUE(e.reference.Valid) << e.message;
  const auto offset = ReferenceOffset(e.reference, p);
  const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(truth), 0);

  // A positive coma x of the simulation is a positive coma x of the result.
  const TSHResult plain = Analyze(e);
  ASSERT_TRUE(plain.Valid) << plain.ErrorText;
  EXPECT_NEAR(plain.CoefNm[8], 80, 0.02 * 80 + 1);
  EXPECT_NEAR(plain.CoefNm[7], 50, 0.02 * 50 + 1);

  struct Case {
    bool flip_x, flip_y, invert;
  };
  for (const Case& c : {Case{true, false, false}, Case{false, true, false},
                        Case{false, false, true}, Case{true, true, true}}) {
    TSHOptions options = m.Options;
    options.FlipX = c.flip_x;
    options.FlipY = c.flip_y;
    options.InvertSign = c.invert;
    std::vector<double> expected(truth.size(), 0.0);
    for (size_t j = 3; j < truth.size(); ++j) {
      if (truth[j] != 0) {
        expected[j] =
            truth[j] * Parity(static_cast<int>(j), c.flip_x, c.flip_y) * (c.invert ? -1 : 1);
      }
    }
    const TSHResult r = Analyze(e, options);
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    const Errors err = Compare(r, expected, stats, false, kManualBounds, offset);
    EXPECT_TRUE(err.Within(kManualBounds)) << "flip x " << c.flip_x << ", flip y " << c.flip_y
                                           << ", invert " << c.invert << ": " << err.Text();
  }
  EXPECT_NEAR(Parity(8, true, false), -1, 1e-12);  // coma x changes its sign with a flip of x
  EXPECT_NEAR(Parity(8, false, true), 1, 1e-12);   // and keeps it with a flip of y

  Evaluated double_pass = e;
  double_pass.measurement.System.TestMode = tmDoublePass;
  const TSHResult r = Analyze(double_pass);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  std::vector<double> half = truth;
  for (double& v : half) v /= 2;
  const Errors err = Compare(r, half, stats, false, kManualBounds, offset, 0, 0.5);
  EXPECT_TRUE(err.Within(kManualBounds)) << "double pass: " << err.Text();
}

// A 25 % central obstruction, the files in 16-bit FITS.
TEST_F(AnalysisChain, ObstructedPupilFromFitsFiles) {
  const double eps = 0.25;
  const std::vector<double> truth =
      Coefs({{3, 70}, {4, 50}, {6, -40}, {7, 90}, {8, -60}, {12, 80}, {13, 25}, {24, 30}});
  TSimParams p = ChainParams(eps);
  p.Format = TSimFormat::Fits;
  p.ZernikeNm = truth;
  TSHMeasurement m = WriteSet(p, "set");
  ASSERT_EQ(m.System.ObstructionPct, 25);
  ASSERT_TRUE(m.Images.at(0).FileName.ends_with(".fits"));
  m.Options.RemoveDefocus = true;
  const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(truth), eps);

  TSHMeasurement manual = m;
  ManualPupil(manual.Options, p.Geometry);
  const Evaluated em = Evaluate(manual);
  ASSERT_TRUE(em.reference.Valid) << em.message;
  const TSHResult rm = Analyze(em);
  ASSERT_TRUE(rm.Valid) << rm.ErrorText;
  const Errors errm =
      Compare(rm, truth, stats, false, kManualBounds, ReferenceOffset(em.reference, p), eps);
  EXPECT_TRUE(errm.Within(kManualBounds)) << "manual pupil: " << errm.Text();
  EXPECT_EQ(rm.Warnings.find("No valid spot near the centre"), std::string::npos);

  KeepTheRim(m.Options);
  const Evaluated ea = Evaluate(m);
  ASSERT_TRUE(ea.reference.Valid) << ea.message;
  const TSHResult ra = Analyze(ea);
  ASSERT_TRUE(ra.Valid) << ra.ErrorText;
  ASSERT_TRUE(ra.PupilAuto);
  EXPECT_NEAR(ra.Pupil.RadiusPx, p.Geometry.PupilR, 0.03 * kPitchPx);
  const Errors erra =
      Compare(ra, truth, stats, false, kAutoBounds, ReferenceOffset(ea.reference, p), eps);
  EXPECT_TRUE(erra.Within(kAutoBounds)) << "automatic pupil: " << erra.Text();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// Valid spots of a frame flagged saturated as the measurement does: two pixels at full scale
// within the aperture of a true spot.
int SaturatedSpots(const TDoubleImage& frame, const std::vector<TSimSpot>& spots, double radius) {
  int count = 0;
  for (const TSimSpot& s : spots) {
    int full = 0;
    for (int r = std::max(0, static_cast<int>(s.Y - radius));
         r <= std::min(frame.height() - 1, static_cast<int>(s.Y + radius) + 1); ++r) {
      for (int c = std::max(0, static_cast<int>(s.X - radius));
           c <= std::min(frame.width() - 1, static_cast<int>(s.X + radius) + 1); ++c) {
        if (std::hypot(c - s.X, r - s.Y) <= radius && frame(r, c) >= 0.995 * 65535) ++full;
      }
    }
    if (full >= 2) ++count;
  }
  return count;
}

struct RuleCase {
  const char* name;
  void (*simulate)(TSimParams&);  // null: the shared set of RuleParams
  // Changes the measurement read from the set file; returns the expected reason lines, a line
  // ending in "(" standing for its beginning.
  std::vector<std::string> (*adjust)(TSHMeasurement&, const TSimParams&);
  TSHReliability level;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

const std::vector<RuleCase>& RuleCases() {
  constexpr void (*none)(TSimParams&) = nullptr;
  static const std::vector<RuleCase> cases = {
      {"two equal images", none,
       [](TSHMeasurement&, const TSimParams&) {
         return std::vector<std::string>{kDefaultReliabilityReason};
       },
       rlHigh},
      {"one image", none,
       [](TSHMeasurement& m, const TSimParams&) {
         m.Images.resize(1);
         return std::vector<std::string>{
             "- one image only (seeing / vibration not averaged, uncertainty from the fit)"};
       },
       rlNormal},
      {"few lenslets",
       [](TSimParams& p) {
         p.Geometry.PupilR = 75;
         p.ZernikeNm = Coefs({{4, 100}});
       },
       [](TSHMeasurement&, const TSimParams&) {
         return std::vector<std::string>{"- only 5.0 lenslets across the pupil"};
       },
       rlLow},
      {"ideal grid", none,
       [](TSHMeasurement& m, const TSimParams&) {
         m.CalSource = csIdealGrid;
         return std::vector<std::string>{
             "- no reference image: ideal grid, the result depends on the nominal pitch and "
             "pixel size"};
       },
       rlNormal},
      {"pitch mismatch", none,
       [](TSHMeasurement& m, const TSimParams&) {
         m.Sensor.PixelUm = 5.2;
         return std::vector<std::string>{
             "- pitch of the reference 30.00 px differs from the nominal " +
             FormatFixed(NominalPitchPx(m.Sensor), 2) +
             " px - check the pixel size and the lenslet pitch"};
       },
       rlLimited},
      {"saturation", [](TSimParams& p) { p.Spot.PeakAdu = 90000; },
       [](TSHMeasurement&, const TSimParams& p) {
         const int reference = SaturatedSpots(Frame(p, {}), TrueSpots(p, {}), 6);
         const int image = SaturatedSpots(Frame(p, p.ZernikeNm), TrueSpots(p, p.ZernikeNm), 6);
         EXPECT_GT(reference, 20);
         return std::vector<std::string>{
             "- " + std::to_string(2 * image) + " saturated spots",
             "- " + std::to_string(reference) + " saturated reference spots"};
       },
       rlLimited},
      {"spots near the edge",
       [](TSimParams& p) {
         p.ZernikeNm = Coefs({{4, 3000}});
       },
       [](TSHMeasurement&, const TSimParams&) {
         return std::vector<std::string>{
             "- spots near the edge of their sub-apertures (dynamic range of the sensor)"};
       },
       rlLimited},
  };
  return cases;
}

class ReliabilityRules : public AnalysisChain, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ReliabilityRules, FireOnSimulatedMeasurements) {
  const RuleCase& c = GetParam();
  TSimParams p = RuleParams();
  TSHMeasurement m;
  if (c.simulate == nullptr) {
    m = RuleMeasurement();
  } else {
    c.simulate(p);
    m = WriteSet(p, "set");
    ManualPupil(m.Options, p.Geometry);
  }
  const std::vector<std::string> expected = c.adjust(m, p);
  const Evaluated e = Evaluate(m);
  const TSHResult r = Analyze(e);
  ASSERT_TRUE(r.Valid) << r.ErrorText << e.message;
  EXPECT_EQ(r.Reliability, c.level) << r.ReliabilityText;
  const std::vector<std::string> lines = Lines(r.ReliabilityText);
  for (const std::string& line : expected) {
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return line.ends_with("(") ? l.starts_with(line) : l == line;
    });
    EXPECT_TRUE(found) << "missing \"" << line << "\" in\n" << r.ReliabilityText;
  }
}

INSTANTIATE_TEST_SUITE_P(AnalysisChain, ReliabilityRules, ::testing::ValuesIn(RuleCases()),
                         [](const auto& info) { return TestName(info.param.name); });

// Rules that need images of their own: one image loses a band of lenslets, or two images
// differ in their RMS.
TEST_F(AnalysisChain, MissingSpotsAndScatterOfTheImages) {
  const TSimParams p = RuleParams();
  TSHMeasurement m = RuleSet().measurement;
  const TSHReference& reference = RuleSet().reference;
  ASSERT_TRUE(reference.Valid);

  // The left columns of the second image show only the background, up to halfway between two
  // columns of spots.
  TDoubleImage cut = Frame(p, p.ZernikeNm);
  const double edge = p.Geometry.PupilX + p.Geometry.OffsetX - 3.5 * kPitchPx;
  const double background = cut(0, 0);
  for (int r = 0; r < cut.height(); ++r) {
    for (int c = 0; c < edge; ++c) cut(r, c) = background;
  }
  WriteSimImage(Path("cut.png"), cut, TSimFormat::Png, 16, 1);
  m.Images = {Item(WriteImage(p, p.ZernikeNm, "whole.png")), Item(Path("cut.png"))};
  const TSHResult missing = Analyze(EvaluateWith(m, reference));
  ASSERT_TRUE(missing.Valid) << missing.ErrorText;
  const auto lost = std::count_if(missing.Lenslets.begin(), missing.Lenslets.end(),
                                  [&](const TSHLenslet& l) { return l.RefX < edge; });
  const double share = 100.0 * lost / (2.0 * missing.Lenslets.size());
  ASSERT_GT(share, 10);
  ASSERT_EQ(missing.ImageLenslets.size(), 2u);
  EXPECT_EQ(missing.ImageLenslets[1], missing.ImageLenslets[0] - lost);
  EXPECT_EQ(missing.Reliability, rlLimited) << missing.ReliabilityText;
  EXPECT_EQ(missing.ReliabilityText,
            "- " + FormatFixed(share, 0) + " % of the spots missing in some images");

  m.Images = {Item(WriteImage(p, Coefs({{8, 10}}), "small.png")),
              Item(WriteImage(p, Coefs({{8, 100}}), "large.png"))};
  const TSHResult scatter = Analyze(EvaluateWith(m, reference));
  ASSERT_TRUE(scatter.Valid) << scatter.ErrorText;
  ASSERT_EQ(scatter.ImageRmsNm.size(), 2u);
  EXPECT_NEAR(scatter.ImageRmsNm[0], 10, 1);
  EXPECT_NEAR(scatter.ImageRmsNm[1], 100, 2);
  EXPECT_EQ(scatter.Reliability, rlLow);
  EXPECT_TRUE(scatter.ReliabilityText.starts_with("- large scatter of the images (RMS 55."))
      << scatter.ReliabilityText;
}

// A beam cut by a straight edge fills only part of the pupil entered by hand, and the automatic
// pupil, the circle of the lit area, leaves lit lenslets outside it besides: either way LOW.
class CutBeam : public AnalysisChain, public ::testing::WithParamInterface<double> {};

TEST_P(CutBeam, IsOfLowReliabilityWithEitherPupil) {
  const std::string cause = ": the beam may be vignetted or the pupil misplaced";
  TSimParams p = ChainParams();
  p.Images = 2;
  p.ZernikeNm = Coefs({{5, 40}, {8, 30}});
  p.Geometry.EdgeCut = GetParam();
  p.Geometry.EdgeCutDeg = 30;
  TSHMeasurement m = WriteSet(p, "set");
  const Evaluated e = Evaluate(m);
  ASSERT_TRUE(e.reference.Valid) << e.message;
  TSHOptions manual = m.Options;
  ManualPupil(manual, p.Geometry);
  for (const TSHOptions& options : {m.Options, manual}) {
    SCOPED_TRACE(options.PupilManual ? "pupil entered" : "automatic pupil");
    const TSHResult r = Analyze(e, options);
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    EXPECT_EQ(r.Reliability, rlLow) << r.ReliabilityText;
    const std::vector<std::string> lines = Lines(r.ReliabilityText);
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with("- only ") && l.ends_with(cause) &&
             (l.find("lie outside it") != std::string::npos) == !options.PupilManual;
    });
    EXPECT_TRUE(found) << r.ReliabilityText;
  }
}

INSTANTIATE_TEST_SUITE_P(AnalysisChain, CutBeam, ::testing::Values(0.3, 0.5), [](const auto& info) {
  return "cut_" + FormatFixed(100 * info.param, 0) + "_percent";
});

// A frame whose spots follow no wavefront is LOW; a frame of random blobs without spots is not
// evaluated at all.
TEST_F(AnalysisChain, ReliabilitySeesAFrameWithoutASpotPattern) {
  // Every spot of the image moved at random by up to a quarter of a pitch: the spots that stay
  // near their prediction follow no wavefront, many others are lost.
  const TSimParams p = RuleParams();
  std::vector<TSimSpot> spots = TrueSpots(p, p.ZernikeNm);
  TSimRandom random(5, 1);
  for (TSimSpot& s : spots) {
    const double radius = 0.25 * kPitchPx * std::sqrt(random.Uniform());
    const double angle = 2 * std::numbers::pi * random.Uniform();
    s.X += radius * std::cos(angle);
    s.Y += radius * std::sin(angle);
  }
  WriteSimImage(Path("scrambled.png"), test::RenderSimSpots(p, spots), TSimFormat::Png, 16, 1);
  TSHMeasurement m = RuleSet().measurement;
  m.Images = {Item(Path("scrambled.png"))};
  const TSHResult scrambled = Analyze(EvaluateWith(m, RuleSet().reference));
  ASSERT_TRUE(scrambled.Valid) << scrambled.ErrorText;
  EXPECT_EQ(scrambled.Reliability, rlLow) << scrambled.ReliabilityText;

  TSimParams blobs = RuleParams();
  blobs.Blobs = 5;
  blobs.Images = 1;
  const Evaluated b = Evaluate(WriteSet(blobs, "blobs"));
  ASSERT_TRUE(b.reference.Valid) << b.message;
  EXPECT_TRUE(b.measurement.Images.at(0).Eval.ErrorText.starts_with("only "))
      << b.measurement.Images.at(0).Eval.ErrorText;
  EXPECT_EQ(Analyze(b).ErrorText, "No evaluated measurement image.");
}

TEST_F(AnalysisChain, EmptyCentreWarnsWhenTheObstructionIsNotEntered) {
  TSimParams p = RuleParams();
  p.Geometry.Obstruction = 0.3;
  TSHMeasurement m = WriteSet(p, "set");
  ASSERT_EQ(m.System.ObstructionPct, 30);
  const Evaluated e = Evaluate(m);
  ASSERT_TRUE(e.reference.Valid) << e.message;
  const std::string warning =
      "No valid spot near the centre of the pupil - enter the central obstruction.";
  const TSHResult entered = Analyze(e);
  ASSERT_TRUE(entered.Valid) << entered.ErrorText;
  EXPECT_EQ(entered.Warnings.find(warning), std::string::npos) << entered.Warnings;

  Evaluated forgotten = e;
  forgotten.measurement.System.ObstructionPct = 0;
  const TSHResult r = Analyze(forgotten);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  const std::vector<std::string> lines = Lines(r.Warnings);
  EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << r.Warnings;
  // Entered by hand, the pupil is the user's own: no warning.
  TSHOptions manual = forgotten.measurement.Options;
  ManualPupil(manual, p.Geometry);
  const TSHResult by_hand = Analyze(forgotten, manual);
  ASSERT_TRUE(by_hand.Valid) << by_hand.ErrorText;
  EXPECT_EQ(by_hand.Warnings.find(warning), std::string::npos) << by_hand.Warnings;
}

TEST_F(AnalysisChain, ManualPupilOfTwoPixelsOrLessFallsBackToTheAutomaticOne) {
  const TSimParams p = RuleParams();
  const Evaluated& e = RuleSet();
  ASSERT_TRUE(e.reference.Valid);
  const TSHPupil automatic = AutoPupil(e.reference, e.collected.Evals, 0);
  ASSERT_TRUE(automatic.Valid);
  TSHOptions options = e.measurement.Options;
  ManualPupil(options, p.Geometry);
  for (const double radius : {2.0, 0.0, -5.0}) {
    options.PupilR = radius;
    const TSHResult r = Analyze(e, options);
    ASSERT_TRUE(r.Valid) << radius << ": " << r.ErrorText;
    EXPECT_TRUE(r.PupilAuto) << radius;
    EXPECT_EQ(r.Pupil.CentreX, automatic.CentreX) << radius;
    EXPECT_EQ(r.Pupil.CentreY, automatic.CentreY) << radius;
    EXPECT_EQ(r.Pupil.RadiusPx, automatic.RadiusPx) << radius;
  }
  // Just above 2 px the tiny pupil is taken as entered, and holds no lenslet.
  options.PupilR = 2.01;
  const TSHResult tiny = Analyze(e, options);
  EXPECT_FALSE(tiny.Valid);
  EXPECT_EQ(tiny.ErrorText, "Only 0 lenslets inside the pupil.");
}

TEST_F(AnalysisChain, BadInputStopsWithItsMessage) {
  const TSimParams p = RuleParams();
  const Evaluated& e = RuleSet();
  const TSHMeasurement& m = e.measurement;
  ASSERT_TRUE(e.reference.Valid);
  const TSHResult clean = Analyze(e);
  ASSERT_TRUE(clean.Valid) << clean.ErrorText;

  // Image files cannot hold NaN; a float FITS file can. A square of NaN over one lenslet's
  // spot loses that lenslet and nothing else.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TDoubleImage frame = Frame(p, p.ZernikeNm);
  const TSHSpot& hidden = e.reference.Spots[e.reference.Spots.size() / 2 + 3];
  TDoubleImage patched = frame;
  for (int r = static_cast<int>(hidden.Y) - 14; r <= static_cast<int>(hidden.Y) + 14; ++r) {
    for (int c = static_cast<int>(hidden.X) - 14; c <= static_cast<int>(hidden.X) + 14; ++c) {
      patched(r, c) = nan;
    }
  }
  WriteSimImage(Path("patched.fits"), patched, TSimFormat::Fits, 32, 1);
  WriteSimImage(Path("nan.fits"), TDoubleImage(p.Geometry.Width, p.Geometry.Height, nan),
                TSimFormat::Fits, 32, 1);
  TSHMeasurement nan_images = m;
  nan_images.Images = {Item(Path("patched.fits")), Item(Path("nan.fits"))};
  const Evaluated ne = EvaluateWith(nan_images, e.reference);
  EXPECT_EQ(ne.measurement.Images[1].Eval.ErrorText, "only 0 valid spots");
  ASSERT_EQ(ne.collected.Indices, (TIntArray{0}));
  const TSHResult patched_result = Analyze(ne);
  ASSERT_TRUE(patched_result.Valid) << patched_result.ErrorText;
  EXPECT_EQ(patched_result.Lenslets.size(), clean.Lenslets.size() - 1);
  for (const TSHLenslet& l : patched_result.Lenslets) {
    EXPECT_FALSE(l.RefX == hidden.X && l.RefY == hidden.Y);
  }
  const Errors err =
      Compare(patched_result, p.ZernikeNm, SimWavefrontStats(MakeSimWavefront(p.ZernikeNm), 0),
              false, kManualBounds, ReferenceOffset(e.reference, p));
  EXPECT_TRUE(err.Within(kManualBounds)) << err.Text();
  EXPECT_TRUE(std::isfinite(patched_result.RmsUncNm));

  struct Case {
    const char* name;
    std::function<void(TSHMeasurement&)> change;
    std::string reference_message;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"only a NaN image", [&](TSHMeasurement& s) { s.Images = {Item(Path("nan.fits"))}; }, "",
       "No evaluated measurement image."},
      {"a NaN reference", [&](TSHMeasurement& s) { s.RefImageFile = Path("nan.fits"); },
       "Reference image: Only 0 spots found in the reference image (pitch 30.0 px expected).",
       "No reference (calibration image, file or ideal grid)."},
      {"a pupil outside the image",
       [](TSHMeasurement& s) {
         s.Options.PupilX = 2000;
         s.Options.PupilY = -900;
       },
       "", "Only 0 lenslets inside the pupil."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSHMeasurement s = m;
    c.change(s);
    const Evaluated bad = Evaluate(s);
    EXPECT_EQ(bad.message, c.reference_message);
    const TSHResult r = Analyze(bad);
    EXPECT_FALSE(r.Valid);
    EXPECT_EQ(r.ErrorText, c.error);
    EXPECT_TRUE(r.CoefNm.empty());
    EXPECT_TRUE(r.Lenslets.empty());
  }
}

// The simulator's default spot (sigma 1.8 px): every centroid, of the reference and of an
// aberrated image, lies within 0.002 px of the truth. The thresholded centroid alone pulled
// these spots towards the pixel centres by up to 0.011 px.
TEST_F(AnalysisChain, CentroidsOfTheDefaultSpotCarryNoPixelPull) {
  TSimParams p = RuleParams();
  p.Spot.SigmaPx = 1.8;
  p.Images = 1;
  p.ZernikeNm = MixedModes().coefs;
  const Evaluated e = Evaluate(WriteSet(p, "set"));
  ASSERT_TRUE(e.reference.Valid) << e.message;
  ASSERT_EQ(e.collected.Evals.size(), 1u);
  const std::vector<TSimSpot> cells = TrueSpots(p, {});
  const std::vector<TSimSpot> spots = TrueSpots(p, p.ZernikeNm);
  double worst_reference = 0, worst_image = 0;
  for (size_t k = 0; k < e.reference.Spots.size(); ++k) {
    const TSHSpot& s = e.reference.Spots[k];
    const TSimSpot* cell = NearestTrueSpot(cells, s.X, s.Y, 0.3 * kPitchPx);
    ASSERT_NE(cell, nullptr);
    worst_reference = std::max(worst_reference, std::hypot(s.X - cell->X, s.Y - cell->Y));
    const TSHMeasSpot& m = e.collected.Evals[0].Spots[k];
    ASSERT_TRUE(m.Valid) << k;
    const TSimSpot* t = test::TrueSpotOf(spots, cell->I, cell->J);
    ASSERT_NE(t, nullptr);
    worst_image = std::max(worst_image, std::hypot(m.X - t->X, m.Y - t->Y));
  }
  EXPECT_LT(worst_reference, 0.002);
  EXPECT_LT(worst_image, 0.002);
}

}  // namespace
}  // namespace orvo

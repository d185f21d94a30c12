// The whole measurement chain against the simulator's truth: image files written by the
// simulator, the reference and the evaluations made from them, and the analysis result.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "shcore/measurement_evaluation.h"
#include "shcore/reliability.h"
#include "shcore/result.h"
#include "shcore/set_file.h"
#include "sim/sim_image_file.h"
#include "sim/sim_set.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"
#include "sim_scene.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::NearestTrueSpot;
using test::QuietSimParams;
using test::TrueSpots;

TZBasisCache& SharedBases() {
  static TZBasisCache cache;
  return cache;
}

constexpr double kPitchPx = 30;  // of the default sensor

// A noise-free camera with a pupil of 20 lenslets across, placed off the image centre and off
// the lenslet grid so that no symmetry hides a fault. The thresholded centroid pulls a spot
// towards the nearest pixel centre, by up to 0.011 px for the simulator's default spot of sigma
// 1.8 px; that alone puts about 1 nm into single modes of this sensor. With sigma 2.2 px the
// pull stays below 0.005 px, so the accuracy cases measure the rest of the chain;
// CentroidPullOfTheDefaultSpot holds the pull itself.
TSimParams ChainParams(double obstruction = 0) {
  TSimParams p = QuietSimParams(640, 640, 300, obstruction);
  p.Geometry.PupilX = 322.4;
  p.Geometry.PupilY = 316.7;
  p.Geometry.OffsetX = 7.3;
  p.Geometry.OffsetY = -11.6;
  p.Spot.SigmaPx = 2.2;
  return p;
}

std::vector<double> Coefs(std::initializer_list<std::pair<int, double>> modes) {
  std::vector<double> c(28, 0.0);
  for (const auto& [j, v] : modes) c[static_cast<size_t>(j)] = v;
  return c;
}

void ManualPupil(TSHOptions& options, const TSimGeometry& g) {
  options.PupilManual = true;
  options.PupilX = g.PupilX;
  options.PupilY = g.PupilY;
  options.PupilR = g.PupilR;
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

// A scratch folder for the files of one test, removed afterwards.
class AnalysisChain : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        fs::temp_directory_path() / ("orvo_chain_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The simulator writes the set into folder `name`; the measurement comes from its set file,
  // with the order of the analysis fixed at 6.
  TSHMeasurement WriteSet(const TSimParams& p, const std::string& name) {
    const TSimSetFiles files = WriteSimulatedSet(p, Path(name));
    TSHMeasurement m;
    std::string error;
    EXPECT_TRUE(ReadSetFile((dir_ / name / files.SetFile).string(), m, error)) << error;
    m.Options.ZernikeOrder = 6;
    return m;
  }

  // One more measurement image of the camera of p, as the simulator writes it.
  std::string WriteImage(const TSimParams& p, const std::vector<double>& zernike_nm,
                         const std::string& name) {
    WriteSimImage(Path(name), Frame(p, zernike_nm), p.Format, p.Camera.Bits, p.Camera.ExposureS);
    return Path(name);
  }

  static TDoubleImage Frame(const TSimParams& p, const std::vector<double>& zernike_nm) {
    return SimulateShot(p, MakeSimPattern(p), zernike_nm, kSimImageStream + 1).Frame;
  }

  fs::path dir_;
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

struct ModeCase {
  const char* name;
  std::vector<double> coefs;
  bool keep_defocus = false;  // defocus alone leaves nothing once removed
};

const std::vector<ModeCase>& ModeCases() {
  static const std::vector<ModeCase> cases = {
      {"defocus", Coefs({{4, 150}}), true},
      {"astigmatism 45", Coefs({{3, -120}})},
      {"astigmatism 0", Coefs({{5, 80}})},
      {"coma y", Coefs({{7, 100}})},
      {"coma x", Coefs({{8, -60}})},
      {"trefoil", Coefs({{9, 200}})},
      {"spherical", Coefs({{12, 50}})},
      {"Z(6,0)", Coefs({{24, 70}})},
      {"mixed", Coefs({{3, 40},
                       {4, -90},
                       {6, 25},
                       {7, -35},
                       {8, 60},
                       {10, -15},
                       {12, 45},
                       {13, 20},
                       {16, -12},
                       {18, 10},
                       {24, -20},
                       {27, 8}})},
  };
  return cases;
}

// Every case of the table from one flat reference image and one measurement image: the
// simulation's pupil entered by hand, then the automatic pupil on a reference that keeps the
// rim lenslets.
TEST_F(AnalysisChain, NoiseFreeModesComeBackThroughTheFiles) {
  const TSimParams p = ChainParams();
  TSHMeasurement manual_set = WriteSet(p, "set");
  ManualPupil(manual_set.Options, p.Geometry);
  TSHMeasurement rim_set = manual_set;
  rim_set.Options.PupilManual = false;
  KeepTheRim(rim_set.Options);
  const Evaluated manual_flat = Evaluate(manual_set);
  const Evaluated rim_flat = Evaluate(rim_set);
  ASSERT_TRUE(manual_flat.reference.Valid) << manual_flat.message;
  ASSERT_TRUE(rim_flat.reference.Valid) << rim_flat.message;
  const auto manual_offset = ReferenceOffset(manual_flat.reference, p);
  const auto rim_offset = ReferenceOffset(rim_flat.reference, p);
  for (const ModeCase& mc : ModeCases()) {
    SCOPED_TRACE(mc.name);
    const std::string image = WriteImage(p, mc.coefs, std::string(mc.name) + ".png");
    const TSimWavefrontStats stats = SimWavefrontStats(MakeSimWavefront(mc.coefs), 0);
    for (TSHMeasurement* m : {&manual_set, &rim_set}) {
      m->Images = {Item(image)};
      m->Options.RemoveDefocus = !mc.keep_defocus;
    }

    const Evaluated manual = EvaluateWith(manual_set, manual_flat.reference);
    ASSERT_EQ(manual.collected.Evals.size(), 1u);
    const TSHResult rm = Analyze(manual);
    ASSERT_TRUE(rm.Valid) << rm.ErrorText;
    EXPECT_FALSE(rm.PupilAuto);
    const Errors em = Compare(rm, mc.coefs, stats, mc.keep_defocus, kManualBounds, manual_offset);
    EXPECT_TRUE(em.Within(kManualBounds)) << "manual pupil: " << em.Text();

    const TSHResult ra = Analyze(EvaluateWith(rim_set, rim_flat.reference));
    ASSERT_TRUE(ra.Valid) << ra.ErrorText;
    EXPECT_TRUE(ra.PupilAuto);
    const Errors ea = Compare(ra, mc.coefs, stats, mc.keep_defocus, kAutoBounds, rim_offset);
    EXPECT_TRUE(ea.Within(kAutoBounds)) << "automatic pupil: " << ea.Text();
    EXPECT_NEAR(ra.Pupil.RadiusPx, p.Geometry.PupilR, 0.03 * kPitchPx);
  }
}

}  // namespace
}  // namespace orvo

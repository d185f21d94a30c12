// The test stand's own wavefront, saved as our result.json or as a DFTFringe .wft, read back and
// subtracted from a measurement made through the same stand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "../shcore/sim_measurement.h"
#include "app/result_json.h"
#include "app/system_wavefront_file.h"
#include "report/wft_export.h"
#include "sim/sim_truth.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::Coefs;
using testing::SimAnalysis;

// The optics under test (A) and the stand (B): both with modes of their own and spherical
// aberration in common; no defocus or tilt, which the analysis removes.
const std::vector<double> kOptics = Coefs({{5, 80}, {8, -40}, {12, 30}, {6, 15}});
const std::vector<double> kStand = Coefs({{3, 60}, {7, 45}, {9, -25}, {12, -20}, {24, 12}});

std::vector<double> Sum(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> s(std::max(a.size(), b.size()), 0.0);
  for (size_t j = 0; j < a.size(); ++j) s[j] += a[j];
  for (size_t j = 0; j < b.size(); ++j) s[j] += b[j];
  return s;
}

// Three images of the wavefront with 0.01 px of centroid noise, so that the coefficients have
// an uncertainty of their own.
SimAnalysis Measured(const std::vector<double>& zernike_nm, uint64_t seed) {
  SimAnalysis s;
  TSimRandom random(seed, 1);
  for (int k = 0; k < 3; ++k) {
    s.images.push_back(testing::SimImage(s.geometry, s.reference, zernike_nm, 0.01, &random));
  }
  return s;
}

TSHResult Analyze(const SimAnalysis& s, const TSystemWavefront* stand) {
  TSHResult result;
  AnalyzeWavefront(result, s.geometry.Sensor, s.system, s.options, s.reference, s.images, {0, 1, 2},
                   &testing::SharedBases(), stand);
  return result;
}

TSHMeasurement MeasurementOf(const SimAnalysis& s) {
  TSHMeasurement m = NewMeasurement();
  m.Sensor = s.geometry.Sensor;
  m.System = s.system;
  m.Options = s.options;
  return m;
}

// The stand measured alone and saved as both files; `edit` changes the parameters written.
struct SavedStand {
  testing::TestFolder folder;
  SimAnalysis stand = Measured(kStand, 5);
  TSHResult result = Analyze(stand, nullptr);
  fs::path json = folder / "stand.json";
  fs::path wft = folder / "stand.wft";

  explicit SavedStand(void (*edit)(TSHMeasurement&) = nullptr) {
    EXPECT_TRUE(result.Valid) << result.ErrorText;
    TSHMeasurement m = MeasurementOf(stand);
    if (edit != nullptr) edit(m);
    WriteResultJson(json, m, stand.reference, result, TOpticsResult(), TResultJsonContext());
    ExportWft(wft, result, m);
  }
};

TSystemWavefront Read(const fs::path& file) {
  TSystemWavefront w;
  std::string error;
  EXPECT_TRUE(ReadSystemWavefront(file, w, error)) << error;
  return w;
}

// A measurement of A + B less the saved B gives A within the bounds of the accuracy tests (2 %
// of each coefficient plus 1 nm, 2 % of PV and RMS), through either file; the result keeps what
// was subtracted and the figures before.
TEST(SystemWavefront, MeasurementThroughTheStandLessTheStandGivesTheOptics) {
  const SavedStand saved;
  const SimAnalysis through = Measured(Sum(kOptics, kStand), 9);
  const TSHResult uncorrected = Analyze(through, nullptr);
  const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(kOptics), 0);
  const TSimWavefrontStats stand_truth = SimWavefrontStats(MakeSimWavefront(kStand), 0);
  for (const fs::path& file : {saved.json, saved.wft}) {
    SCOPED_TRACE(file.filename().string());
    const TSystemWavefront w = Read(file);
    const TSHResult r = Analyze(through, &w);
    ASSERT_TRUE(r.Valid) << r.ErrorText;
    for (int j = 3; j < r.ModeCount; ++j) {
      const auto k = static_cast<size_t>(j);
      EXPECT_NEAR(r.CoefNm[k], kOptics[k], 0.02 * std::abs(kOptics[k]) + 1.0) << "mode " << j;
    }
    EXPECT_NEAR(r.RmsNm / truth.RmsNoDefocusNm, 1, 0.02) << r.RmsNm;
    EXPECT_NEAR(r.PvNm / truth.PvNoDefocusNm, 1, 0.02) << r.PvNm;

    const TSystemSubtraction& s = r.SystemSubtracted;
    EXPECT_EQ(s.File, file.string());
    EXPECT_EQ(s.FromMap, file.extension() == ".wft");
    EXPECT_NEAR(s.RmsNm / stand_truth.RmsNoDefocusNm, 1, 0.02) << s.RmsNm;
    EXPECT_NEAR(s.MeasuredRmsNm, uncorrected.RmsNm, 1e-9 * uncorrected.RmsNm);
    EXPECT_NEAR(s.CoefNm[7], kStand[7], 0.02 * kStand[7] + 1.0);
  }
}

// From result.json the stand's uncertainty adds to the measurement's in quadrature, mode by mode.
TEST(SystemWavefront, UncertaintiesOfTheSavedCoefficientsAddInQuadrature) {
  const SavedStand saved;
  const SimAnalysis through = Measured(Sum(kOptics, kStand), 9);
  const TSHResult plain = Analyze(through, nullptr);
  const TSystemWavefront w = Read(saved.json);
  const TSHResult r = Analyze(through, &w);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  for (size_t j = 3; j < r.CircleSigmaNm.size(); ++j) {
    ASSERT_GT(saved.result.CircleSigmaNm[j], 0) << j;
    EXPECT_NEAR(r.CircleSigmaNm[j],
                std::hypot(plain.CircleSigmaNm[j], saved.result.CircleSigmaNm[j]),
                1e-9 * r.CircleSigmaNm[j])
        << j;
  }
  EXPECT_GT(r.RmsUncNm, plain.RmsUncNm);
}

// A map holds structure finer than the analysis' modes; its slopes are taken off lenslet by
// lenslet, so the zonal map loses that structure too. The stand here is Z(8,0), beyond the
// analysis' order 6, drawn on the grid as DFTFringe holds a map.
TEST(SystemWavefront, AMapsFinerStructureLeavesTheZonalMapToo) {
  const testing::TestFolder folder;
  std::vector<double> fine(45, 0.0);
  fine[40] = 30;
  const TSimWavefront wavefront = MakeSimWavefront(fine);
  const TByteMask mask = PupilMask(256, 0);
  TDoubleImage map(256, 256, 0.0);
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      // The file's outside ellipse: centre 127.5, radius 127.5 cells.
      if (mask(i, j) != 0)
        map(i, j) = SimWavefrontValue(wavefront, (j - 127.5) / 127.5, (127.5 - i) / 127.5);
    }
  }
  WriteWft(folder / "fine.wft", map, mask, 632.8, 200, 3200, 0, 0, 0, true);

  // The same noise in both measurements: they differ by the stand alone.
  SimAnalysis optics = Measured(kOptics, 9);
  SimAnalysis through = Measured(Sum(kOptics, fine), 9);
  optics.options.Reconstruction = rcZonal;
  through.options.Reconstruction = rcZonal;
  const TSHResult alone = Analyze(optics, nullptr);
  const TSHResult plain = Analyze(through, nullptr);
  const TSystemWavefront stand = Read(folder / "fine.wft");
  const TSHResult r = Analyze(through, &stand);
  ASSERT_TRUE(alone.Valid && plain.Valid && r.Valid) << r.ErrorText;
  EXPECT_GT(std::abs(plain.ZonalRmsNm - alone.ZonalRmsNm), 3.0) << "the stand shows in the map";
  EXPECT_NEAR(r.ZonalRmsNm, alone.ZonalRmsNm, 0.01 * alone.ZonalRmsNm);
}

// A stand saved with fewer modes than the analysis fits corrects only those, and says so.
TEST(SystemWavefront, AStandOfALowerOrderCorrectsItsModesAndWarns) {
  testing::TestFolder folder;
  SimAnalysis stand = Measured(kStand, 5);
  stand.options.ZernikeOrder = 4;
  const TSHResult low = Analyze(stand, nullptr);
  ASSERT_TRUE(low.Valid) << low.ErrorText;
  ASSERT_EQ(low.ModeCount, 15);
  WriteResultJson(folder / "low.json", MeasurementOf(stand), stand.reference, low, TOpticsResult(),
                  TResultJsonContext());
  const TSystemWavefront w = Read(folder / "low.json");
  const TSHResult r = Analyze(Measured(Sum(kOptics, kStand), 9), &w);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_NE(r.Warnings.find("System wavefront: it holds 15 modes; the 13 modes above them are not "
                            "corrected."),
            std::string::npos)
      << r.Warnings;
  EXPECT_NEAR(r.CoefNm[7], kOptics[7], 1.0);   // coma, within the stand's order
  EXPECT_NEAR(r.CoefNm[24], kStand[24], 1.0);  // Z(6,0), beyond it, stays
}

struct MismatchCase {
  const char* name;
  void (*edit)(TSHMeasurement&);
  const char* values;  // both values as the message gives them
};

// A stand saved at another wavelength, for another diameter or in another test mode is refused
// with the file and both values; a difference within the printing of the values is not.
TEST(SystemWavefront, AStandOfAnotherSetUpIsRefusedWithItsReason) {
  const MismatchCase cases[] = {
      {"wavelength", [](TSHMeasurement& m) { m.Sensor.WavelengthNm = 532; },
       "was measured at 532.0 nm, this measurement at 632.8 nm"},
      {"diameter", [](TSHMeasurement& m) { m.System.DiameterMm = 150; },
       "is for a diameter of 150.00 mm, this measurement for 200.00 mm"},
      {"close enough", [](TSHMeasurement& m) { m.Sensor.WavelengthNm = 632.9; }, nullptr},
  };
  const SimAnalysis through = Measured(Sum(kOptics, kStand), 9);
  for (const MismatchCase& c : cases) {
    const SavedStand saved(c.edit);
    for (const fs::path& file : {saved.json, saved.wft}) {
      SCOPED_TRACE(std::string(c.name) + ", " + file.filename().string());
      const TSystemWavefront w = Read(file);
      const TSHResult r = Analyze(through, &w);
      if (c.values == nullptr) {
        EXPECT_TRUE(r.Valid) << r.ErrorText;
        continue;
      }
      EXPECT_FALSE(r.Valid);
      EXPECT_EQ(r.ErrorText, "The system wavefront " + file.string() +
                                 " cannot be subtracted: it " + c.values + ".");
    }
  }
  // result.json also says its test mode; a .wft does not.
  const SavedStand double_pass([](TSHMeasurement& m) { m.System.TestMode = tmDoublePass; });
  const TSystemWavefront w = Read(double_pass.json);
  EXPECT_EQ(Analyze(through, &w).ErrorText,
            "The system wavefront " + double_pass.json.string() +
                " cannot be subtracted: it was measured in double pass (autocollimation), this "
                "measurement in single pass.");
}

// Files that hold no stand's wavefront are refused with a message that names them.
TEST(SystemWavefront, FilesThatHoldNoWavefrontAreRefused) {
  const testing::TestFolder folder;
  const SavedStand saved;
  std::string cut_wft;
  {
    std::ifstream in(saved.wft, std::ios::binary);
    cut_wft.assign(std::istreambuf_iterator<char>(in), {});
    cut_wft.resize(cut_wft.size() / 2);
  }
  struct Case {
    const char* name;
    std::string content;  // none: the file is missing
    const char* error;
  };
  const Case cases[] = {
      {"missing.json", "", nullptr},
      {"text.json", "not json", nullptr},
      {"other.json", R"({"format": "something else"})", "not an OrvoWave result.json."},
      {"failed.json", R"({"format": "OrvoWave result", "valid": false})",
       "it holds no valid result."},
      {"cut.wft", cut_wft, "the file ends inside its map."},
      {"huge.wft", "100000\r\n100000\r\n0\r\n", "is not supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / c.name;
    if (!c.content.empty()) std::ofstream(file, std::ios::binary) << c.content;
    TSystemWavefront w;
    std::string error;
    EXPECT_FALSE(ReadSystemWavefront(file, w, error));
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
    if (c.error != nullptr) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace orvo

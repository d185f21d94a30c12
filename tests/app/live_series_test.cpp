// The rolling analysis of live mode against the simulator's truth.

#include "app/live_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/live_frames.h"
#include "app/result_json.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"

namespace orvo {
namespace {

using test::ExpectMode;
using test::FakeHost;
using test::SmallSimParams;

class LiveSeriesTest : public test::SessionTest {
 protected:
  void SetUp() override { test::OpenLiveSetup(session_, host_, CopySimulatedSet("set"), setup_); }

  // Frame `number` written and evaluated.
  TLiveFrame Frame(int number, double defocus_nm) {
    TLiveFrame frame;
    frame.File = Path("frame_" + std::to_string(number) + ".png");
    frame.TimeS = 0.5 * number;
    test::WriteLiveFrame(frame.File, number, defocus_nm);
    frame.Eval = EvaluateLiveFrame(setup_, frame.File, field_);
    EXPECT_TRUE(frame.Eval.Valid) << frame.Eval.ErrorText;
    return frame;
  }

  FakeHost host_;
  AnalysisSession session_{host_};
  TLiveSetup setup_;
  TSpotField field_;
};

// Six frames of defocus 10, 20, .. 60 nm through a rolling set of three: the set holds the last
// three, so its defocus is their mean, and every history point is the mean of the frames in the
// set at its time; the other modes and the RMS are the simulated ones.
TEST_F(LiveSeriesTest, RollingSetHoldsTheLastFramesAndComesBackToTheTruth) {
  TLiveSeries series;
  SetLiveCapacity(series, setup_, 3);
  std::vector<std::string> files;
  for (int k = 1; k <= 6; ++k) {
    TLiveFrame frame = Frame(k, 10.0 * k);
    files.push_back(frame.File);
    AddLiveFrame(series, setup_, std::move(frame));
    ASSERT_TRUE(series.Result.Valid) << series.Result.ErrorText;
  }
  EXPECT_EQ(LiveFiles(series), std::vector<std::string>(files.begin() + 3, files.end()));
  const TSHResult& r = series.Result;
  EXPECT_EQ(r.ImagesUsed, 3);
  EXPECT_FALSE(r.PupilAuto);
  ExpectMode(r, 4, 50);
  ExpectMode(r, 5, 60);
  ExpectMode(r, 8, 45);
  ExpectMode(r, 12, 30);
  // Defocus is removed from the map and its figures, as the Analyze action does by default.
  ASSERT_TRUE(setup_.Measurement.Options.RemoveDefocus);
  const TSimWavefrontStats truth =
      SimWavefrontStats(MakeSimWavefront(test::LiveFrameZernike(6, 0)), 0);
  EXPECT_NEAR(r.RmsNm, truth.RmsNoDefocusNm, 0.02 * truth.RmsNoDefocusNm);
  EXPECT_NEAR(r.PvNm, truth.PvNoDefocusNm, 0.02 * truth.PvNoDefocusNm);

  const double kMeanDefocus[] = {10, 15, 20, 30, 40, 50};
  ASSERT_EQ(series.History.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    const TLiveHistoryPoint& p = series.History[k];
    EXPECT_DOUBLE_EQ(p.TimeS, 0.5 * static_cast<double>(k + 1));
    EXPECT_NEAR(p.DefocusNm, kMeanDefocus[k], 0.02 * kMeanDefocus[k] + 1) << "point " << k;
    EXPECT_NEAR(p.AstigNm, 60, 0.02 * 60 + 1) << "point " << k;
    EXPECT_NEAR(p.ComaNm, 45, 0.02 * 45 + 1) << "point " << k;
    EXPECT_NEAR(p.RmsNm, truth.RmsNoDefocusNm, 0.02 * truth.RmsNoDefocusNm) << "point " << k;
  }

  // A smaller set keeps the newest frames; the capacity stays within 1 .. 50.
  SetLiveCapacity(series, setup_, 0);
  EXPECT_EQ(series.Capacity, 1);
  EXPECT_EQ(LiveFiles(series), std::vector<std::string>{files.back()});
  ExpectMode(series.Result, 4, 60);
  SetLiveCapacity(series, setup_, 99);
  EXPECT_EQ(series.Capacity, 50);
}

// Frames that cannot be used say why.
TEST_F(LiveSeriesTest, UnusableFramesSayWhy) {
  std::ofstream(Path("text.png"), std::ios::binary) << "not an image at all";
  TSimParams wide = SmallSimParams();
  wide.Geometry.Width = 500;
  const TSimShot wide_shot = SimulateShot(wide, MakeSimPattern(wide), {}, kSimImageStream);
  WriteSimImage(Path("wide.png"), wide_shot.Frame, TSimFormat::Png, 16, 1);
  TSimParams dark = SmallSimParams();
  dark.Spot.PeakAdu = 0;
  const TSimShot dark_shot = SimulateShot(dark, MakeSimPattern(dark), {}, kSimImageStream);
  WriteSimImage(Path("dark.png"), dark_shot.Frame, TSimFormat::Png, 16, 1);

  const std::pair<std::string, std::string> kCases[] = {
      {"missing.png", "File not found: " + Path("missing.png")},
      {"text.png", "text.png"},
      {"wide.png", "image 500x480 differs from the reference 480x480"},
      {"dark.png", "only 0 valid spots"},
  };
  for (const auto& [name, error] : kCases) {
    const TSHImageEval eval = EvaluateLiveFrame(setup_, Path(name), field_);
    EXPECT_FALSE(eval.Valid) << name;
    EXPECT_NE(eval.ErrorText.find(error), std::string::npos) << name << ": " << eval.ErrorText;
  }
}

// Live mode needs the reference; calibration frames that cannot be built stop it at the start.
TEST_F(LiveSeriesTest, SetupNeedsAReferenceAndUsableCalibrationFrames) {
  std::string error;
  MakeLiveSetup(session_.Measurement(), TSHReference(), error);
  EXPECT_EQ(error, "Live view needs a valid reference - load the reference image or file first.");
  TSHMeasurement m = session_.Measurement();
  m.Dark.Enabled = true;
  m.Dark.MastersBuilt = false;
  MakeLiveSetup(m, session_.Reference(), error);
  EXPECT_EQ(error, "Dark frame: choose the file.");
}

// With the options subtracting the test stand's wavefront, the rolling analysis is that of the
// optics under test: a frame of the stand's astigmatism, coma and spherical aberration plus a
// defocus, less a saved result of the stand alone, leaves the defocus only.
TEST_F(LiveSeriesTest, SubtractsTheStandsWavefront) {
  TLiveSeries stand;
  AddLiveFrame(stand, setup_, Frame(1, 0));
  ASSERT_TRUE(stand.Result.Valid) << stand.Result.ErrorText;
  const std::string json = Path("stand.json");
  WriteResultJson(json, setup_.Measurement, setup_.Reference, stand.Result, TOpticsResult(),
                  TResultJsonContext());

  TSHMeasurement m = session_.Measurement();
  m.Options.SubtractSystem = true;
  m.Options.SystemFile = json;
  std::string error;
  const TLiveSetup corrected = MakeLiveSetup(m, session_.Reference(), error);
  ASSERT_EQ(error, "");
  TLiveSeries series;
  AddLiveFrame(series, corrected, Frame(2, 40));
  const TSHResult& r = series.Result;
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  EXPECT_EQ(r.SystemSubtracted.File, json);
  ExpectMode(r, 4, 40);
  for (const int mode : {3, 5, 7, 8, 12}) ExpectMode(r, mode, 0);

  m.Options.SystemFile = "";
  MakeLiveSetup(m, session_.Reference(), error);
  EXPECT_EQ(error, "No system wavefront file chosen to subtract.");
  m.Options.SystemFile = Path("missing.json");
  MakeLiveSetup(m, session_.Reference(), error);
  EXPECT_NE(error.find("missing.json"), std::string::npos) << error;
}

TEST(LiveScatterOf, SpreadOfTheFramesWithAFitOfTheirOwn) {
  TSHResult r;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  r.ImageRmsNm = {10, 14, nan};
  r.ImagePvNm = {50, 70, 60};
  const TLiveScatter s = LiveScatter(r);
  EXPECT_EQ(s.Frames, 2);
  EXPECT_DOUBLE_EQ(s.RmsMeanNm, 12);
  EXPECT_DOUBLE_EQ(s.RmsSdNm, 2);
  EXPECT_DOUBLE_EQ(s.PvMeanNm, 60);
  EXPECT_DOUBLE_EQ(s.PvSdNm, 10);
}

}  // namespace
}  // namespace orvo

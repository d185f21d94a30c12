// The analysis driver on simulated sets: the result against the simulation's truth, which
// stages run again after which change, and the status texts and boxes of its failures.

#include "app/analysis_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/numbers.h"
#include "session_fixture.h"
#include "shcore/figures.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"

namespace orvo {
namespace {

using test::FakeHost;
using test::SessionTest;
using test::SharedSetFile;
using test::SharedSetFolder;
using test::SmallSimParams;

constexpr char kMeasuring[] = "Measuring the spots...";
constexpr char kBuilding[] = "Building the reference...";
constexpr char kNoImage[] = "No measurement image could be evaluated - see the column Note.";

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(SessionTest, OpenedSimulatedSetIsAnalysedToTheTruth) {
  FakeHost host;
  AnalysisSession session(host);
  const std::string set = SharedSetFile();
  ASSERT_TRUE(session.OpenSet(set));
  EXPECT_EQ(host.LastStatus(), "Set opened: " + set);
  EXPECT_TRUE(session.Reference().Valid) << session.ReferenceMessage();
  EXPECT_FALSE(session.Modified());
  EXPECT_EQ(session.SetFile(), set);

  // The pupil entered by hand, as the simulation made it: the automatic one of the default
  // thresholds leaves out the rim lenslets lit less than half.
  const TSimParams p = SmallSimParams();
  host.edit = [&p](TSHMeasurement& m) {
    m.Options.PupilManual = true;
    m.Options.PupilX = p.Geometry.PupilX;
    m.Options.PupilY = p.Geometry.PupilY;
    m.Options.PupilR = p.Geometry.PupilR;
  };
  session.PupilChanged();
  EXPECT_TRUE(session.Modified());
  EXPECT_FALSE(session.ReferenceDirty());

  host.Clear();
  ASSERT_TRUE(session.Analyze(false)) << host.LastStatus();
  const TSHResult& r = session.Result();
  EXPECT_FALSE(r.PupilAuto);
  ASSERT_TRUE(r.Valid) << r.ErrorText;
  ASSERT_TRUE(session.Measurement().Options.RemoveDefocus);
  const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(p.ZernikeNm), 0);
  EXPECT_NEAR(r.PvNm, truth.PvNoDefocusNm, 0.03 * truth.PvNoDefocusNm);
  EXPECT_NEAR(r.RmsNm, truth.RmsNoDefocusNm, 0.03 * truth.RmsNoDefocusNm);
  EXPECT_EQ(r.ImagesUsed, 2);
  EXPECT_TRUE(session.Optics().Valid);

  // The reference was built when the set was opened, so only the spots are measured.
  const std::vector<std::string> expected = {
      kMeasuring,
      "Measuring the spots... image 1 of 2",
      "Measuring the spots... image 2 of 2",
      "Spots measured: 2 of 2 enabled images valid.",
      "Analysing...",
      "Done: wavefront PV " + FormatFixed(r.PvNm, 1) + " nm, RMS " + FormatFixed(r.RmsNm, 1) +
          " nm, Strehl " + FormatFixed(r.Strehl, 3) + ", reliability " +
          ReliabilityName(r.Reliability) + " (2 images, " + std::to_string(r.Lenslets.size()) +
          " lenslets)."};
  EXPECT_EQ(host.statuses, expected);
  EXPECT_GT(r.Lenslets.size(), 100u);
  EXPECT_TRUE(host.warnings.empty());
  EXPECT_EQ(host.busy_depth, 0);
  EXPECT_FALSE(session.ReferenceDirty());
  EXPECT_FALSE(session.SpotsDirty());
  EXPECT_TRUE(session.LastError().empty());
}

// Which stages each change invalidates, seen from what the next Analyze runs again.
// One Analyze takes the controls once, however many steps (reference, spots, wavefront) it
// runs: each further read could see other values than the first.
TEST_F(SessionTest, AnalyzeReadsTheControlsOnce) {
  FakeHost host;
  AnalysisSession session(host);
  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  session.InvalidateReference();
  host.controls_read = 0;
  ASSERT_TRUE(session.Analyze(true)) << host.LastStatus();
  EXPECT_EQ(host.controls_read, 1);
  host.controls_read = 0;
  ASSERT_TRUE(session.EvaluateSpots(true));
  EXPECT_EQ(host.controls_read, 1);
}

TEST_F(SessionTest, ChangesRebuildOnlyWhatDependsOnThem) {
  FakeHost host;
  AnalysisSession session(host);
  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  ASSERT_TRUE(session.Analyze(true));
  const double modal_rms = session.Result().RmsNm;

  // The title leaves the result in place.
  session.TitleChanged("  Mirror 200/1600  ");
  EXPECT_EQ(session.Measurement().Title, "Mirror 200/1600");
  EXPECT_TRUE(session.Result().Valid);
  EXPECT_TRUE(session.Modified());

  // The map method clears the result but keeps the reference and the spot evaluations.
  host.edit = [](TSHMeasurement& m) { m.Options.Reconstruction = rcZonal; };
  session.EvaluationOptionChanged();
  EXPECT_FALSE(session.Result().Valid);
  EXPECT_FALSE(session.ReferenceDirty());
  EXPECT_FALSE(session.SpotsDirty());
  host.Clear();
  ASSERT_TRUE(session.Analyze(true)) << host.LastStatus();
  EXPECT_FALSE(host.Said(kMeasuring));
  EXPECT_FALSE(host.Said(kBuilding));
  EXPECT_NE(session.Result().RmsNm, modal_rms);  // the zonal map was made

  // The automatic pupil with fresh spots reports the stored estimate without measuring again.
  host.Clear();
  session.ApplyAutoPupil();
  EXPECT_FALSE(host.Said(kMeasuring));
  EXPECT_FALSE(session.Result().Valid);
  const TSHPupil& pupil = session.AutoPupilEstimate();
  ASSERT_TRUE(pupil.Valid);
  const TSimGeometry g = SmallSimParams().Geometry;
  EXPECT_NEAR(pupil.CentreX, g.PupilX, 3);
  EXPECT_NEAR(pupil.CentreY, g.PupilY, 3);
  EXPECT_NEAR(pupil.RadiusPx, g.PupilR, 0.05 * g.PupilR);
  EXPECT_EQ(host.LastStatus(), "Automatic pupil: x " + FormatFixed(pupil.CentreX, 1) + ", y " +
                                   FormatFixed(pupil.CentreY, 1) + ", r " +
                                   FormatFixed(pupil.RadiusPx, 1) + " px.");

  // A spot option needs a new reference and new evaluations.
  host.edit = [](TSHMeasurement& m) { m.Options.ThresholdPct += 5; };
  session.SpotOptionChanged();
  EXPECT_TRUE(session.ReferenceDirty());
  EXPECT_TRUE(session.SpotsDirty());
  host.Clear();
  ASSERT_TRUE(session.Analyze(true));
  EXPECT_TRUE(host.Said(kBuilding));
  EXPECT_TRUE(host.Said(kMeasuring));

  // Another colour channel prepares every image again.
  for (const TSHImageItem& item : session.Measurement().Images) ASSERT_TRUE(item.Loaded);
  host.edit = [](TSHMeasurement& m) { m.Options.Channel = 2; };
  session.EvaluationOptionChanged();
  for (const TSHImageItem& item : session.Measurement().Images) EXPECT_FALSE(item.Loaded);
  EXPECT_TRUE(session.ReferenceDirty());
  EXPECT_FALSE(session.Result().Valid);
  ASSERT_TRUE(session.Analyze(true));
  for (const TSHImageItem& item : session.Measurement().Images) EXPECT_TRUE(item.Loaded);

  // While the program writes the controls itself, change reactions do nothing.
  session.SetUpdating(true);
  host.edit = [](TSHMeasurement& m) { m.Sensor.PitchUm *= 2; };
  session.SensorChanged();
  EXPECT_TRUE(session.Result().Valid);
  EXPECT_FALSE(session.ReferenceDirty());
  session.SetUpdating(false);
  session.SensorChanged();
  EXPECT_TRUE(session.ReferenceDirty());
  EXPECT_FALSE(session.Result().Valid);
}

// An interactive host job with an output folder gets its outputs after every valid analysis
// and loses result.ini whenever the result is cleared; a batch job writes its own at the end.
TEST_F(SessionTest, InteractiveJobOutputsFollowTheResult) {
  FakeHost host;
  AnalysisSession session(host);
  TOrvoContract contract;
  contract.Active = true;
  contract.OutDir = (dir_ / "").string();
  session.SetJobContract(contract);
  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  const std::filesystem::path result_ini = dir_ / "result.ini";
  WriteText(result_ini.string(), "[Result]\r\n");
  session.InvalidateResult();  // no result yet: nothing to clear
  EXPECT_TRUE(std::filesystem::exists(result_ini));

  host.job_output_error = "disk full";
  ASSERT_TRUE(session.Analyze(true));
  EXPECT_EQ(host.job_outputs, 1);
  EXPECT_EQ(host.LastStatus(), "Outputs for OrvoDesk not written: disk full");
  session.TitleChanged("only the title");
  EXPECT_TRUE(std::filesystem::exists(result_ini));
  session.SystemChanged();
  EXPECT_FALSE(std::filesystem::exists(result_ini));

  contract.Batch = true;
  session.SetJobContract(contract);
  host.job_output_error.clear();
  ASSERT_TRUE(session.Analyze(true));
  EXPECT_EQ(host.job_outputs, 1);
  EXPECT_EQ(host.LastStatus().rfind("Done: wavefront PV ", 0), 0u);
  WriteText(result_ini.string(), "[Result]\r\n");
  session.SystemChanged();
  EXPECT_TRUE(std::filesystem::exists(result_ini));
}

// An evaluation without any valid image still counts as done: the next Analyze goes straight
// to the analysis, which fails for want of images.
TEST_F(SessionTest, NoImagesFailWithTheirTextsAndBoxes) {
  FakeHost host;
  AnalysisSession session(host);
  session.LoadReferenceImage((SharedSetFolder() / "reference.png").string());
  ASSERT_TRUE(session.Reference().Valid) << host.LastStatus();
  EXPECT_TRUE(host.warnings.empty());
  host.Clear();

  EXPECT_FALSE(session.Analyze(false));
  EXPECT_EQ(host.LastStatus(), kNoImage);
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_EQ(host.warnings[0].Title, "Evaluate");
  EXPECT_EQ(host.warnings[0].Text, kNoImage);
  EXPECT_FALSE(session.SpotsDirty());
  EXPECT_EQ(session.LastError(), kNoImage);

  host.Clear();
  EXPECT_FALSE(session.Analyze(false));
  EXPECT_FALSE(host.Said(kMeasuring));
  const std::string error = session.Result().ErrorText;
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(host.LastStatus(), "Analysis failed: " + error);
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_EQ(host.warnings[0].Title, "Analyze");
  EXPECT_EQ(host.warnings[0].Text, error);
  EXPECT_EQ(session.LastError(), error);
  EXPECT_EQ(host.busy_depth, 0);

  // A failed result is a result too: a change clears it.
  session.SensorChanged();
  EXPECT_TRUE(session.Result().ErrorText.empty());
}

// The status line always gets the text; the box only without quiet and without automation.
TEST_F(SessionTest, QuietAndAutomationSuppressBoxesButNotStatus) {
  struct Case {
    bool quiet;
    const char* marker;
    bool box;
  };
  for (const Case c : {Case{false, "", true}, Case{true, "", false}, Case{false, "--batch", false},
                       Case{true, "--batch", false}}) {
    SCOPED_TRACE(std::string("quiet ") + (c.quiet ? "yes" : "no") + ", marker '" + c.marker + "'");
    FakeHost host;
    AnalysisSession session(host);
    session.SetAutomationMarker(c.marker);
    session.AddImages({(SharedSetFolder() / "image_01.png").string()});

    // No reference image chosen.
    host.Clear();
    EXPECT_FALSE(session.Analyze(c.quiet));
    const std::string no_reference = "Choose the reference (calibration) image.";
    EXPECT_EQ(host.LastStatus(), no_reference);
    EXPECT_EQ(session.LastError(), no_reference);
    ASSERT_EQ(host.warnings.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(host.warnings[0].Title, "Reference");
    }
    EXPECT_TRUE(session.ReferenceDirty());  // the next operation tries again

    // A parameter the sensor checks refuse.
    host.Clear();
    host.edit = [](TSHMeasurement& m) { m.Sensor.PixelUm = 0; };
    EXPECT_FALSE(session.Analyze(c.quiet));
    const std::string invalid = ValidateSensor(session.Measurement().Sensor);
    ASSERT_FALSE(invalid.empty());
    EXPECT_EQ(host.statuses, std::vector<std::string>{invalid});
    ASSERT_EQ(host.warnings.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(host.warnings[0].Title, "Analyze");
    }
  }
}

TEST_F(SessionTest, ReferenceImageThatIsTextFails) {
  for (const char* marker : {"", "--batch"}) {
    FakeHost host;
    AnalysisSession session(host);
    session.SetAutomationMarker(marker);
    const std::string file = Path("reference.png");
    WriteText(file, "these are not the pixels you are looking for\n");
    session.LoadReferenceImage(file);
    EXPECT_FALSE(session.Reference().Valid);
    EXPECT_TRUE(session.ReferenceDirty());
    const std::string status = host.LastStatus();
    EXPECT_EQ(status.rfind("Reference image: ", 0), 0u) << status;
    EXPECT_NE(status.find("reference.png"), std::string::npos) << status;
    EXPECT_EQ(session.ReferenceMessage(), status);
    if (*marker == '\0') {
      ASSERT_EQ(host.warnings.size(), 1u);
      EXPECT_EQ(host.warnings[0].Title, "Reference");
      EXPECT_EQ(host.warnings[0].Text, status);
    } else {
      EXPECT_TRUE(host.warnings.empty());
    }
  }
}

// The reference source list: a source without its file asks for it; a usable one is built.
TEST_F(SessionTest, ReferenceSourceChangeAsksForTheFileOrBuilds) {
  FakeHost host;
  AnalysisSession session(host);
  host.edit = [](TSHMeasurement& m) { m.CalSource = csFile; };
  session.ReferenceSourceChanged();
  EXPECT_EQ(host.LastStatus(), "Load the calibration file (button Calibration file...).");
  host.edit = [](TSHMeasurement& m) { m.CalSource = csImage; };
  session.ReferenceSourceChanged();
  EXPECT_EQ(host.LastStatus(), "Load the reference image (button Reference image...).");

  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  host.edit = [](TSHMeasurement& m) { m.CalSource = csIdealGrid; };
  host.Clear();
  session.ReferenceSourceChanged();
  EXPECT_TRUE(host.Said(kBuilding));
  EXPECT_TRUE(session.Reference().Valid);
  EXPECT_TRUE(session.Reference().Ideal);
  EXPECT_TRUE(host.warnings.empty());
}

}  // namespace
}  // namespace orvo

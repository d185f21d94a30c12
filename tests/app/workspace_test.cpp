// The measurement workspace: the image list and its limit, the reference files, the calibration
// frames, sets, a new measurement and the command-line walk.

#include "app/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/analysis_session.h"
#include "app/window_texts.h"
#include "session_fixture.h"
#include "shcore/parameters.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;
using test::SessionTest;
using test::SharedSetFile;
using test::SharedSetFolder;

const std::string kNewMeasurement = "New measurement.";

std::vector<std::string> MissingFiles(int count, const std::string& stem) {
  std::vector<std::string> files;
  for (int k = 0; k < count; ++k) {
    files.push_back("/nonexistent/" + stem + std::to_string(k) + ".png");
  }
  return files;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Image(int number) {
  return (SharedSetFolder() / ("image_0" + std::to_string(number) + ".png")).string();
}

TEST_F(SessionTest, ImageListStopsAtTwoHundred) {
  FakeHost host;
  AnalysisSession session(host);
  session.AddImages(MissingFiles(198, "a"));
  EXPECT_EQ(host.LastStatus(), "198 image(s) added - press Evaluate the spots or Analyze.");
  host.Clear();
  session.AddImages(MissingFiles(5, "b"));
  // Each image of a longer list is announced while it loads.
  const std::vector<std::string> two = {"Loading image 1 of 5...", "Loading image 2 of 5...",
                                        "At most 200 images.",
                                        "2 image(s) added - press Evaluate the spots or Analyze."};
  EXPECT_EQ(host.statuses, two);
  ASSERT_EQ(session.Measurement().Images.size(), 200u);
  EXPECT_EQ(session.Measurement().Images[199].FileName, "/nonexistent/b1.png");
  EXPECT_EQ(session.SelectedImage(), 199);
  EXPECT_TRUE(session.Modified());
  // A file that cannot be read stays in the list with its reason.
  EXPECT_FALSE(session.Measurement().Images[0].LoadError.empty());
  EXPECT_EQ(session.LastFolder(), "/nonexistent");

  host.Clear();
  session.AddImages({"/nonexistent/c.png"});
  EXPECT_EQ(host.statuses, std::vector<std::string>{"At most 200 images."});
  EXPECT_EQ(session.Measurement().Images.size(), 200u);
}

TEST_F(SessionTest, RemovingAndSelectingImages) {
  FakeHost host;
  AnalysisSession session(host);
  session.RemoveSelectedImage();  // nothing to remove
  session.AddImages(MissingFiles(3, "x"));
  session.SelectImage(0);  // below the first row: no change
  session.SelectImage(4);  // past the end
  EXPECT_EQ(session.SelectedImage(), 2);
  session.RemoveSelectedImage();  // the last: the selection moves to the new last
  EXPECT_EQ(session.SelectedImage(), 1);
  session.SelectImage(1);
  EXPECT_EQ(session.SelectedImage(), 0);
  session.RemoveSelectedImage();  // the first: the next moves up into its place
  EXPECT_EQ(session.SelectedImage(), 0);
  ASSERT_EQ(session.Measurement().Images.size(), 1u);
  EXPECT_EQ(session.Measurement().Images[0].FileName, "/nonexistent/x1.png");
  session.RemoveSelectedImage();
  EXPECT_EQ(session.SelectedImage(), -1);
  EXPECT_TRUE(session.Measurement().Images.empty());
}

TEST_F(SessionTest, ClearingImagesAsksFirst) {
  FakeHost host;
  AnalysisSession session(host);
  session.AddImages(MissingFiles(2, "x"));
  host.confirm_answer = false;
  session.ClearImages();
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].Title, "Measurement images");
  EXPECT_EQ(host.questions[0].Text, "Remove all images from the list?");
  EXPECT_EQ(session.Measurement().Images.size(), 2u);
  host.confirm_answer = true;
  session.ClearImages();
  EXPECT_TRUE(session.Measurement().Images.empty());
  EXPECT_EQ(session.SelectedImage(), -1);

  // In automation nothing is asked.
  session.AddImages(MissingFiles(2, "y"));
  host.questions.clear();
  host.confirm_answer = false;
  session.SetAutomationMarker("--batch");
  session.ClearImages();
  EXPECT_TRUE(host.questions.empty());
  EXPECT_TRUE(session.Measurement().Images.empty());
}

// An ideal grid is fitted to the first usable image, so it follows the enabled images; a
// reference image does not, and the other evaluations stay valid.
TEST_F(SessionTest, IdealGridFollowsTheEnabledImages) {
  FakeHost host;
  AnalysisSession session(host);
  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  ASSERT_TRUE(session.Analyze(true));

  session.SelectImage(1);
  session.SetImageEnabled(false);
  EXPECT_FALSE(session.ReferenceDirty());
  EXPECT_TRUE(session.SpotsDirty());
  EXPECT_FALSE(session.Result().Valid);
  session.SetImageEnabled(true);
  ASSERT_TRUE(session.Analyze(true));
  session.RemoveSelectedImage();
  EXPECT_FALSE(session.ReferenceDirty());
  EXPECT_FALSE(session.SpotsDirty());
  EXPECT_FALSE(session.Result().Valid);
  ASSERT_EQ(session.Measurement().Images.size(), 1u);

  session.AddImages({Image(1)});  // image 2 first, then image 1
  host.edit = [](TSHMeasurement& m) { m.CalSource = csIdealGrid; };
  session.ReferenceSourceChanged();
  ASSERT_TRUE(session.Reference().Ideal);
  const TSHImageItem& second = session.Measurement().Images[0];
  EXPECT_EQ(fs::path(second.FileName).filename(), "image_02.png");
  EXPECT_EQ(session.ReferencePicture().values(), second.Plane.values());
  ASSERT_TRUE(session.Analyze(true));

  session.SelectImage(1);
  session.SetImageEnabled(false);
  EXPECT_TRUE(session.ReferenceDirty());
  EXPECT_TRUE(session.SpotsDirty());
  ASSERT_TRUE(session.BuildReference(true));
  const TSHImageItem& first = session.Measurement().Images[1];
  EXPECT_EQ(session.ReferencePicture().values(), first.Plane.values());
  EXPECT_NE(first.Plane.values(), second.Plane.values());
}

// A session that keeps no reference picture, as a batch job's, builds the same reference and
// result from the same set.
TEST_F(SessionTest, WithoutTheReferencePictureTheResultIsTheSame) {
  FakeHost host;
  AnalysisSession kept(host);
  AnalysisSession bare(host);
  bare.SetReferencePictureKept(false);
  for (AnalysisSession* session : {&kept, &bare}) {
    ASSERT_TRUE(session->OpenSet(SharedSetFile()));
    ASSERT_TRUE(session->Analyze(true));
  }
  EXPECT_FALSE(kept.ReferencePicture().empty());
  EXPECT_TRUE(bare.ReferencePicture().empty());
  ASSERT_EQ(bare.Reference().Spots.size(), kept.Reference().Spots.size());
  for (size_t k = 0; k < kept.Reference().Spots.size(); ++k) {
    EXPECT_EQ(bare.Reference().Spots[k].X, kept.Reference().Spots[k].X) << k;
    EXPECT_EQ(bare.Reference().Spots[k].Y, kept.Reference().Spots[k].Y) << k;
  }
  EXPECT_EQ(bare.Result().CoefNm, kept.Result().CoefNm);
  EXPECT_EQ(bare.Result().PvNm, kept.Result().PvNm);
}

TEST_F(SessionTest, SetWithMovedImagesOpensAndCountsThem) {
  const std::string set = CopySimulatedSet("set");
  fs::remove(dir_ / "set" / "image_01.png");
  fs::remove(dir_ / "set" / "image_02.png");
  FakeHost host;
  AnalysisSession session(host);
  ASSERT_TRUE(session.OpenSet(set));
  EXPECT_EQ(host.LastStatus(), "Set opened: " + set + " - 2 image file(s) not found.");
  EXPECT_EQ(session.Measurement().Images.size(), 2u);
  EXPECT_TRUE(session.Reference().Valid);
  EXPECT_FALSE(session.Analyze(true));
  EXPECT_EQ(host.LastStatus(), "No measurement image could be evaluated - see the column Note.");
  for (const TSHImageItem& item : session.Measurement().Images) {
    EXPECT_FALSE(item.Eval.ErrorText.empty());
  }
  EXPECT_TRUE(host.warnings.empty());
}

// Opening a set only looks for its files: each image is prepared once, by the evaluation, which
// gives the list its description and an image that cannot be read its note.
TEST_F(SessionTest, OpenedSetIsPreparedByTheEvaluation) {
  const std::string set = CopySimulatedSet("damaged");
  std::ofstream(dir_ / "damaged" / "image_02.png", std::ios::trunc) << "not an image";
  FakeHost host;
  AnalysisSession session(host);
  ASSERT_TRUE(session.OpenSet(set));
  EXPECT_EQ(host.LastStatus(), "Set opened: " + set);
  const TSHMeasurement& m = session.Measurement();
  ASSERT_EQ(m.Images.size(), 2u);
  for (const TSHImageItem& item : m.Images) {
    EXPECT_FALSE(item.Loaded);
    EXPECT_TRUE(item.Info.empty());
    EXPECT_TRUE(item.LoadError.empty());
  }
  ASSERT_TRUE(session.EvaluateSpots(true)) << host.LastStatus();
  EXPECT_TRUE(m.Images[0].Loaded);
  EXPECT_FALSE(m.Images[0].Info.empty());
  EXPECT_EQ(ImageGridRow(m, session.Result(), 0, false)[6], m.Images[0].Info);
  EXPECT_FALSE(m.Images[1].Loaded);
  EXPECT_FALSE(m.Images[1].LoadError.empty());
  EXPECT_EQ(ImageGridRow(m, session.Result(), 1, false)[6], m.Images[1].LoadError);
}

TEST_F(SessionTest, FailedOpenKeepsTheMeasurement) {
  const std::string not_a_set = Path("notes.shset");
  WriteText(not_a_set, "just some notes\n");
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {Case{Path("missing.shset"), "File not found: " + Path("missing.shset")},
                        Case{not_a_set, "Not a Shack-Hartmann set file: notes.shset"}}) {
    for (const char* marker : {"", "--batch"}) {
      FakeHost host;
      AnalysisSession session(host);
      session.SetAutomationMarker(marker);
      session.TitleChanged("kept");
      EXPECT_FALSE(session.OpenSet(c.path));
      EXPECT_EQ(host.LastStatus(), c.message);
      EXPECT_EQ(session.Measurement().Title, "kept");
      EXPECT_TRUE(session.SetFile().empty());
      if (*marker == '\0') {
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].Title, "Open set");
        EXPECT_EQ(host.errors[0].Text, c.message);
      } else {
        EXPECT_TRUE(host.errors.empty());
      }
    }
  }
}

TEST_F(SessionTest, SavedSetOpensAgain) {
  FakeHost host;
  AnalysisSession session(host);
  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  host.edit = [](TSHMeasurement& m) { m.Options.ZernikeOrder = 8; };
  session.EvaluationOptionChanged();
  ASSERT_TRUE(session.Modified());
  const std::string copy = Path("copy.shset");
  ASSERT_TRUE(session.SaveSetTo(copy));
  EXPECT_EQ(host.LastStatus(), "Set saved: " + copy);
  EXPECT_FALSE(session.Modified());
  EXPECT_EQ(session.SetFile(), copy);

  FakeHost other_host;
  AnalysisSession other(other_host);
  ASSERT_TRUE(other.OpenSet(copy));
  EXPECT_EQ(other.Measurement().Options.ZernikeOrder, 8);
  ASSERT_EQ(other.Measurement().Images.size(), 2u);
  EXPECT_EQ(other.Measurement().Images[1].FileName, Image(2));

  // A folder that does not exist: an error box, also in automation, but not when the host
  // is gone.
  session.SetAutomationMarker("--batch");
  EXPECT_FALSE(session.SaveSetTo(Path("no/such/folder/x.shset")));
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0].Title, "Save set");
  session.SetParentGone(true);
  EXPECT_FALSE(session.SaveSetTo(Path("no/such/folder/x.shset")));
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(session.SetFile(), copy);
}

TEST_F(SessionTest, ConfirmDiscardAnswers) {
  FakeHost host;
  AnalysisSession session(host);
  EXPECT_TRUE(session.ConfirmDiscard());  // nothing changed
  EXPECT_TRUE(host.questions.empty());
  session.TitleChanged("changed");

  host.save_answer = TSaveAnswer::Cancel;
  EXPECT_FALSE(session.ConfirmDiscard());
  ASSERT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.questions[0].Title, "OrvoWave");
  EXPECT_EQ(host.questions[0].Text, "The measurement was changed. Save it?");
  host.save_answer = TSaveAnswer::No;
  EXPECT_TRUE(session.ConfirmDiscard());
  host.save_answer = TSaveAnswer::Yes;  // the save dialog is cancelled
  EXPECT_FALSE(session.ConfirmDiscard());
  EXPECT_EQ(host.proposed_set, "changed.shset");
  host.save_path = Path("changed.shset");
  EXPECT_TRUE(session.ConfirmDiscard());
  EXPECT_TRUE(fs::exists(host.save_path));
  EXPECT_FALSE(session.Modified());

  session.TitleChanged("again");
  host.questions.clear();
  host.save_answer = TSaveAnswer::Cancel;
  session.SetParentGone(true);
  EXPECT_TRUE(session.ConfirmDiscard());
  session.SetParentGone(false);
  session.SetAutomationMarker("--batch");
  EXPECT_TRUE(session.ConfirmDiscard());
  EXPECT_TRUE(host.questions.empty());
}

TEST_F(SessionTest, NewMeasurementKeepsTheSensorAndTheDarkFile) {
  FakeHost host;
  AnalysisSession session(host);
  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  host.edit = [](TSHMeasurement& m) {
    m.Sensor.PitchUm = 150;
    m.Options.FlipY = true;
    m.Options.ZernikeOrder = 9;
    m.System.DiameterMm = 300;
  };
  session.SensorChanged();
  host.frames_confirmed = true;
  host.frames_single_dark = Path("dark.fits");
  host.frames_lists[ockFlat] = {Path("flat.fits")};
  session.EditCalibrationFrames(true);
  EXPECT_TRUE(session.Measurement().Dark.Enabled);
  // The frames do not exist: the build's error is the status.
  EXPECT_EQ(host.LastStatus().rfind("Dark frame: ", 0), 0u) << host.LastStatus();

  host.save_answer = TSaveAnswer::Cancel;
  session.ResetMeasurement();  // the question is cancelled: nothing happens
  EXPECT_FALSE(session.Measurement().Images.empty());
  host.save_answer = TSaveAnswer::No;
  session.ResetMeasurement();
  const TSHMeasurement& m = session.Measurement();
  const TSHMeasurement defaults = NewMeasurement();
  EXPECT_EQ(m.Sensor.PitchUm, 150);
  EXPECT_TRUE(m.Options.FlipY);
  EXPECT_EQ(m.Dark.File, Path("dark.fits"));
  EXPECT_TRUE(m.Dark.Enabled);
  EXPECT_TRUE(m.Dark.ForReference);
  EXPECT_TRUE(m.Dark.Files[ockFlat].empty());
  EXPECT_EQ(m.Options.ZernikeOrder, defaults.Options.ZernikeOrder);
  EXPECT_EQ(m.System.DiameterMm, defaults.System.DiameterMm);
  EXPECT_TRUE(m.RefImageFile.empty());
  EXPECT_TRUE(m.Images.empty());
  EXPECT_EQ(m.Title, defaults.Title);
  EXPECT_TRUE(session.SetFile().empty());
  EXPECT_FALSE(session.Reference().Valid);
  EXPECT_TRUE(session.ReferenceDirty());
  EXPECT_FALSE(session.Modified());
  EXPECT_EQ(session.SelectedImage(), -1);
  EXPECT_EQ(host.LastStatus(), kNewMeasurement);
}

TEST_F(SessionTest, CalibrationFramesAppliedOrNot) {
  FakeHost host;
  AnalysisSession session(host);
  session.AddImages({Image(1)});
  // Adding only looks for the file: the evaluation or the spot view prepares the image.
  EXPECT_FALSE(session.Measurement().Images[0].Loaded);
  EXPECT_TRUE(session.Measurement().Images[0].LoadError.empty());
  // Checking the box without frames opens the dialog; cancelled, the box is unchecked again.
  session.CalibrationChecksChanged(true, false);
  EXPECT_FALSE(session.Measurement().Dark.Enabled);

  // A dark frame of the camera's own images: the summary names it.
  host.frames_confirmed = true;
  host.frames_single_dark = Image(2);
  host.frames_lists = {};
  session.CalibrationChecksChanged(true, false);
  EXPECT_TRUE(session.Measurement().Dark.Enabled);
  EXPECT_EQ(host.LastStatus().rfind("Images calibrated: ", 0), 0u) << host.LastStatus();
  EXPECT_TRUE(session.ReferenceDirty());
  // The image is prepared with the frames when it is shown, not while they are applied.
  EXPECT_FALSE(session.Measurement().Images[0].Loaded);
  const TSHImageItem* dark = session.PreparedImage(0);
  ASSERT_TRUE(dark != nullptr && dark->Loaded) << dark->LoadError;
  EXPECT_NE(dark->Info.find("dark subtracted"), std::string::npos) << dark->Info;

  session.CalibrationChecksChanged(false, false);
  EXPECT_EQ(host.LastStatus(), "Calibration frames not used.");
  EXPECT_FALSE(session.Measurement().Dark.Enabled);
  // The description of the frames applied before goes with them.
  EXPECT_TRUE(session.Measurement().Images[0].Info.empty());
  const TSHImageItem* plain = session.PreparedImage(0);
  ASSERT_TRUE(plain != nullptr && plain->Loaded) << plain->LoadError;
  EXPECT_EQ(plain->Info.find("dark subtracted"), std::string::npos) << plain->Info;
}

TEST_F(SessionTest, CalibrationFileSavedAndLoaded) {
  FakeHost host;
  AnalysisSession session(host);
  // Without a reference there is nothing to save.
  session.SaveCalibration(Path("none.json"), false);
  EXPECT_FALSE(fs::exists(Path("none.json")));
  EXPECT_EQ(host.warnings.size(), 1u);

  ASSERT_TRUE(session.OpenSet(SharedSetFile()));
  EXPECT_EQ(ProposedCalibrationFile(session),
            (SharedSetFolder() / "reference_calibration.json").string());
  const std::string measured = Path("measured.json");
  session.SaveCalibration(measured, false);
  const size_t spots = session.Reference().Spots.size();
  EXPECT_EQ(host.LastStatus(),
            "Calibration saved: " + measured + " (" + std::to_string(spots) + " reference spots).");

  host.edit = [](TSHMeasurement& m) { m.CalSource = csIdealGrid; };
  session.ReferenceSourceChanged();
  session.SaveCalibration(Path("ideal"), true);
  EXPECT_EQ(host.LastStatus(),
            "Calibration saved (sensor parameters only - ideal grid): " + Path("ideal.txt"));

  // A measured calibration file brings its reference spots and its sensor.
  FakeHost other_host;
  AnalysisSession other(other_host);
  other_host.edit = [](TSHMeasurement& m) { m.Sensor.PitchUm = 99; };
  other.LoadCalibrationFile(measured);
  EXPECT_EQ(other.Measurement().CalSource, csFile);
  EXPECT_EQ(other.Measurement().CalFile, measured);
  EXPECT_EQ(other.Measurement().Sensor.PitchUm, session.Measurement().Sensor.PitchUm);
  ASSERT_TRUE(other.Reference().Valid) << other_host.LastStatus();
  EXPECT_EQ(other.Reference().Spots.size(), spots);
  EXPECT_TRUE(other.Modified());

  // One without spots and no image to fit the grid to.
  FakeHost third_host;
  AnalysisSession third(third_host);
  third.LoadCalibrationFile(Path("ideal.txt"));
  EXPECT_EQ(third.Measurement().CalSource, csFile);
  EXPECT_EQ(third_host.LastStatus(),
            "Calibration file without reference spots: the ideal grid is fitted to the first "
            "measurement image.");
  // The first image added then gives the grid.
  third.AddImages({Image(1)});
  EXPECT_TRUE(third.ReferenceDirty());
  ASSERT_TRUE(third.BuildReference(true));
  EXPECT_TRUE(third.Reference().Ideal);

  // An unreadable file: the status and a box outside automation.
  const std::string bad = Path("bad.json");
  WriteText(bad, "{ not json");
  third_host.Clear();
  third.LoadCalibrationFile(bad);
  EXPECT_EQ(third_host.LastStatus().rfind("Calibration file: ", 0), 0u);
  ASSERT_EQ(third_host.errors.size(), 1u);
  EXPECT_EQ(third_host.errors[0].Title, "Calibration file");
  EXPECT_EQ("Calibration file: " + third_host.errors[0].Text, third_host.LastStatus());
  EXPECT_EQ(third.Measurement().CalFile, Path("ideal.txt"));
}

TEST_F(SessionTest, CommandLineFilesWalk) {
  {
    // A set file ends the walk; the images before it are not added.
    FakeHost host;
    AnalysisSession session(host);
    OpenCommandLineFiles(session, {Path("a.png"), SharedSetFile(), Path("c.png")});
    EXPECT_EQ(session.SetFile(), SharedSetFile());
    ASSERT_EQ(session.Measurement().Images.size(), 2u);
    EXPECT_EQ(session.Measurement().Images[0].FileName, Image(1));
  }
  {
    // Calibration file first, then every image in one call.
    FakeHost first_host;
    AnalysisSession first(first_host);
    ASSERT_TRUE(first.OpenSet(SharedSetFile()));
    const std::string cal = Path("REF.JSON");
    first.SaveCalibration(cal, false);
    ASSERT_TRUE(fs::exists(cal));

    FakeHost host;
    AnalysisSession session(host);
    OpenCommandLineFiles(session, {cal, Image(1), Image(2)});
    EXPECT_EQ(session.Measurement().CalFile, cal);
    EXPECT_EQ(session.Measurement().Images.size(), 2u);
    EXPECT_EQ(host.LastStatus(), "2 image(s) added - press Evaluate the spots or Analyze.");
    EXPECT_EQ(std::count(host.statuses.begin(), host.statuses.end(),
                         "2 image(s) added - press Evaluate the spots or Analyze."),
              1);
    ASSERT_TRUE(session.Analyze(true)) << host.LastStatus();
  }
}

}  // namespace
}  // namespace orvo

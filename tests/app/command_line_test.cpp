/*
 * Checks how start arguments become work to do. Parsing reduces the raw arguments to a test set
 * spec and a list of files, and the start mode is chosen from that parsed result. Separately, a
 * plain file list is turned into ordered open steps, where the kind of each file decides what is
 * loaded and where the walk stops.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(CommandLineTest, OptionsAreSkippedAndTheLastTestSetWins) {
  const TCommandLine c = ParseCommandLine(
      {"--test-set=a;b", "", "-x", "--Test-Set=z", "img.png", "--job=j", "--test-set=c", "b.fits"});
  EXPECT_EQ(c.TestSetSpec, "c");
  EXPECT_EQ(c.Files, (std::vector<std::string>{"img.png", "b.fits"}));
  // An empty value gives an empty spec, so the start mode below falls through to the files.
  EXPECT_EQ(ParseCommandLine({"--test-set="}).TestSetSpec, "");
}

TEST(CommandLineTest, FilesAreClassifiedByExtensionWhateverTheCase) {
  using K = TCommandLineFileKind;
  EXPECT_EQ(ClassifyCommandLineFile("/a/m.SHSET"), K::SetFile);
  EXPECT_EQ(ClassifyCommandLineFile("ref.JSON"), K::CalibrationFile);
  EXPECT_EQ(ClassifyCommandLineFile("ref.txt"), K::CalibrationFile);
  EXPECT_EQ(ClassifyCommandLineFile("ref.Cal"), K::CalibrationFile);
  EXPECT_EQ(ClassifyCommandLineFile("spots.fits"), K::Image);
  // Image is the fallback: a name without an extension is still opened as one.
  EXPECT_EQ(ClassifyCommandLineFile("no_extension"), K::Image);
}

TEST(CommandLineTest, OpenPlanFollowsTheWalk) {
  using S = TOpenStepKind;
  // The first set file ends the walk; images met before it are not added.
  auto steps = PlanOpenFiles({"a.png", "b.shset", "c.png"});
  // ASSERT rather than EXPECT, because indexing an empty plan below would be undefined behaviour.
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].Kind, S::OpenSet);
  EXPECT_EQ(steps[0].Files, (std::vector<std::string>{"b.shset"}));
  // A calibration file loads first, then all images in one call.
  steps = PlanOpenFiles({"ref.json", "a.fits", "b.fits"});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].Kind, S::LoadCalibration);
  EXPECT_EQ(steps[1].Kind, S::AddImages);
  EXPECT_EQ(steps[1].Files, (std::vector<std::string>{"a.fits", "b.fits"}));
  // A calibration file before a set file is still loaded.
  steps = PlanOpenFiles({"x.cal", "a.png", "s.shset", "t.shset"});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].Kind, S::LoadCalibration);
  // Two steps from four files: x.cal, then s.shset; a.png is dropped and t.shset is never reached.
  EXPECT_EQ(steps[1].Files, (std::vector<std::string>{"s.shset"}));
  EXPECT_TRUE(PlanOpenFiles({}).empty());
}

TEST(CommandLineTest, StartModeTestSetBeatsJobBeatsFiles) {
  auto mode = [](std::vector<std::string> args) { return ChooseStartMode(ParseCommandLine(args)); };
  EXPECT_EQ(mode({"--test-set=s.shset", "--job=j.shset"}), TStartMode::TestSet);
  EXPECT_EQ(mode({"--job=j.shset", "img.png"}), TStartMode::Job);
  EXPECT_EQ(mode({"--test-set=", "img.png"}), TStartMode::OpenFiles);
  EXPECT_EQ(mode({"--batch", "img.png"}), TStartMode::OpenFiles);
  // An option is not a file, so nothing is left to open.
  EXPECT_EQ(mode({"--batch"}), TStartMode::Interactive);
}

}  // namespace
}  // namespace orvo

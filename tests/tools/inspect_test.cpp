// orvowave-inspect through its executable: what it says about image extensions, sets whose
// images cannot be evaluated, why lenslets were lost, and file names that are not UTF-8.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/sim_set.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// ExitCode stays -1 when the shell could not be started or did not exit normally.
struct TInspect {
  int ExitCode = -1;
  std::string Output;
};

// Runs orvowave-inspect with `args`, each passed as one shell word.
TInspect Inspect(const std::vector<std::string>& args) {
  // Single quotes let spaces and bytes that are not UTF-8 reach the tool unchanged; an argument
  // must not hold a single quote itself. Standard error is merged into Output, so a JSON test also
  // fails if the tool prints anything besides its JSON.
  std::string command = ORVOWAVE_INSPECT_EXECUTABLE;
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>&1";
  TInspect run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Empties the pipe before pclose, so that long output cannot block the tool while this side
  // waits for it to end.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

const fs::path kOwnFits = fs::path(ORVO_SOURCE_DIR) / "tests" / "data" / "fits";

// Gives two files to one call, so both HDU lines must appear in the same output: one for an image
// in an extension, one for an image in the primary HDU. The JSON must name the same extension as
// the text does.
TEST(Inspect, ImageSaysWhichFitsHduItRead) {
  const std::string file = (kOwnFits / "extension_image_u16.fits").string();
  const TInspect text = Inspect({"image", file, (kOwnFits / "naxis3_2_u8.fits").string()});
  EXPECT_EQ(text.ExitCode, 0) << text.Output;
  EXPECT_NE(text.Output.find("  FITS HDU: extension 3 (SCI)\n"), std::string::npos) << text.Output;
  EXPECT_NE(text.Output.find("  FITS HDU: primary\n"), std::string::npos) << text.Output;

  const TInspect json = Inspect({"image", file, "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Output;
  const nlohmann::json out = nlohmann::json::parse(json.Output);
  // at() throws when a key is missing, which gtest reports as a failure of this test.
  EXPECT_EQ(out.at("fits_hdu"), 3);
  EXPECT_EQ(out.at("fits_extname"), "SCI");
  EXPECT_EQ(out.at("max_value"), 65535);
}

// Gives each test an empty folder to simulate a set into, and deletes it afterwards, also when the
// test failed.
class InspectSet : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("orvo_inspect_"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The simulator's defaults on a square image of `size` pixels with a pupil of radius `radius`
// in its centre.
TSimParams SquareSimParams(int size, double radius) {
  // The pupil's centre follows the size, so a radius below half of it keeps the pupil inside the
  // image: size 320 puts the centre at 160, and radius 130 leaves a margin of 30 px.
  TSimParams p = DefaultSimParams();
  p.Geometry.Width = size;
  p.Geometry.Height = size;
  p.Geometry.PupilX = size / 2.0;
  p.Geometry.PupilY = size / 2.0;
  p.Geometry.PupilR = radius;
  return p;
}

// Evaluates a set of two images, then deletes both and evaluates again. The set file stays, so the
// failure must come from the images and has to give the reason for each of them.
TEST_F(InspectSet, EvaluationNamesTheImagesReasons) {
  TSimParams p = SquareSimParams(320, 130);
  p.Images = 2;
  const TSimSetFiles files = WriteSimulatedSet(p, dir_.string());
  const std::string set = (dir_ / files.SetFile).string();

  const TInspect good = Inspect({"set", set, "--evaluate"});
  EXPECT_EQ(good.ExitCode, 0) << good.Output;
  EXPECT_NE(good.Output.find("image_01.png: "), std::string::npos) << good.Output;
  EXPECT_NE(good.Output.find(" valid spots, 0 saturated\n"), std::string::npos) << good.Output;

  fs::remove(dir_ / files.Images[0]);
  fs::remove(dir_ / files.Images[1]);
  const TInspect bad = Inspect({"set", set, "--evaluate", "--json"});
  EXPECT_EQ(bad.ExitCode, 1) << bad.Output;
  // A failed evaluation must still print a complete JSON document, with the error inside it.
  const nlohmann::json out = nlohmann::json::parse(bad.Output);
  const std::string error = out.at("evaluation").at("error");
  // rfind with position 0 tests for a prefix: the path that follows differs from run to run. The
  // second image's reason is joined on with "; ".
  EXPECT_EQ(
      error.rfind("No measurement image could be evaluated: image_01.png: File not found: ", 0), 0u)
      << error;
  EXPECT_NE(error.find("; image_02.png: File not found: "), std::string::npos) << error;
  // Without --evaluate the set reads.
  EXPECT_EQ(Inspect({"set", set}).ExitCode, 0);
}

// A straight edge blocks the right 30 % of the beam in the measurement image: the lenslets whose
// cells lie wholly behind it are dark, those it cuts get less than half their light, and the
// walk does not pass the faint ones.
TEST_F(InspectSet, SpotsSayWhyTheLensletsBehindAnEdgeWereLost) {
  TSimParams p = SquareSimParams(320, 130);
  p.Geometry.EdgeCut = 0.3;
  const TSimSetFiles files = WriteSimulatedSet(p, dir_.string());
  // The pitch in pixels: 150 um / 5 um = 30 px. The tool gets 150 and 5 as literal arguments
  // below, so they must agree with the simulator's defaults used here.
  const double pitch = p.Geometry.Sensor.PitchUm / p.Geometry.Sensor.PixelUm;
  // EdgeCut is a share of the pupil's diameter, counted from the right: 160 + 130 * (1 - 0.6) =
  // 212, which is 0.3 * 260 = 78 px inside the right rim at 290.
  const double edge = p.Geometry.PupilX + p.Geometry.PupilR * (1 - 2 * p.Geometry.EdgeCut);
  const std::vector<std::string> args = {"spots",
                                         (dir_ / files.Reference).string(),
                                         (dir_ / files.Images[0]).string(),
                                         "--pitch-um",
                                         "150",
                                         "--pixel-um",
                                         "5"};

  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  const TInspect json = Inspect(json_args);
  ASSERT_EQ(json.ExitCode, 0) << json.Output;
  // The JSON output has one document per line, the reference first and then the image. Each is
  // parsed on its own, as the parser rejects a second document after the first.
  const size_t line_end = json.Output.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  const nlohmann::json reference = nlohmann::json::parse(json.Output.substr(0, line_end));
  const nlohmann::json image = nlohmann::json::parse(json.Output.substr(line_end + 1));
  const nlohmann::json& ref_spots = reference.at("spots");
  const nlohmann::json& spots = image.at("spots");
  // The loop pairs the two lists by index, so they must be equally long; the check of "i" inside
  // it guards the pairing.
  ASSERT_EQ(spots.size(), ref_spots.size());
  std::map<std::string, int> counted;
  int dark = 0, cut = 0;
  for (size_t k = 0; k < spots.size(); ++k) {
    const nlohmann::json& s = spots[k];
    // Taken from the reference, because the expected reason depends on where the lenslet lies,
    // whatever became of its spot in the image.
    const double x = ref_spots[k].at("x");
    ASSERT_EQ(s.at("i"), ref_spots[k].at("i"));
    const std::string reason = s.at("reason");
    SCOPED_TRACE(::testing::Message()
                 << "lenslet " << s.at("i") << "," << s.at("j") << ": " << reason);
    // The flag and the reason must agree both ways: a valid spot may not carry a reason for its
    // loss, and a lost one may not say "valid".
    EXPECT_EQ(s.at("valid"), reason == "valid");
    if (!s.at("valid")) ++counted[reason];
    // With the edge at 212 and half a cell being 15 px, a lenslet at 250 starts at 235 and is
    // dark, one at 220 is cut, and one at 190 ends at 205 and must be valid if it also lies a
    // pitch inside the rim. Lenslets less than half covered, and those near the rim, get no
    // expectation.
    if (x - 0.5 * pitch > edge) {
      ++dark;
      EXPECT_TRUE(reason == "not reached" || reason == "no spot found");
    } else if (x > edge) {
      ++cut;  // less than half of the cell lit
      EXPECT_EQ(reason, "too faint");
    } else if (x + 0.5 * pitch < edge && std::hypot(x - 160, double(ref_spots[k].at("y")) - 160) <
                                             p.Geometry.PupilR - pitch) {
      EXPECT_EQ(reason, "valid");
    }
  }
  // Keeps the test from passing without having met enough lenslets in the two branches behind the
  // edge.
  EXPECT_GT(dark, 5);
  EXPECT_GT(cut, 3);
  int lost = 0;
  // Compares the tool's totals with those counted above; a reason that was never met counts as 0.
  // The sum is then checked against the number of lenslets that are not valid, so a reason missing
  // from "lost" is noticed too.
  for (const auto& [reason, count] : image.at("lost").items()) {
    EXPECT_EQ(count, counted[reason]) << reason;
    lost += count.get<int>();
  }
  EXPECT_EQ(lost, static_cast<int>(spots.size()) - image.at("valid_count").get<int>());

  const TInspect text = Inspect(args);
  ASSERT_EQ(text.ExitCode, 0) << text.Output;
  // The expected text ends its line right after "too faint", so a further reason listed there
  // would fail the test.
  const std::string counts =
      std::to_string(image.at("valid_count").get<int>()) + " of " + std::to_string(spots.size()) +
      " lenslets valid, 0 saturated; lost: " + std::to_string(counted["not reached"]) +
      " not reached, " + std::to_string(counted["too faint"]) + " too faint\n";
  EXPECT_NE(text.Output.find(counts), std::string::npos) << text.Output;
  // Lenslet 2,0 lies two pitches right of the centre, 160 + 2 * 30 = 220. Its cell spans 205 to
  // 235, of which the 7 px up to the edge at 212 are lit, less than a quarter.
  EXPECT_NE(text.Output.find("\n  lenslet 2,0 at 220.0, 160.0: too faint\n"), std::string::npos)
      << text.Output;
}

TEST_F(InspectSet, FileNamesThatAreNoUtf8GiveValidJson) {
  // The bytes FF and FE occur nowhere in UTF-8. No such file is created, so the run fails, and the
  // name it reports must hold one U+FFFD (EF BF BD) for each bad byte.
  const std::string name = (dir_ / "\xff\xfe.fits").string();
  const TInspect run = Inspect({"image", name, "--json"});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  const nlohmann::json out = nlohmann::json::parse(run.Output);
  EXPECT_EQ(out.at("ok"), false);
  EXPECT_TRUE(out.at("file").get<std::string>().ends_with("/\xEF\xBF\xBD\xEF\xBF\xBD.fits"));
}

// A set's title comes from whoever wrote it; the simulator's truth.json and inspect's view of
// the set must both parse with U+FFFD in place of its bad bytes.
TEST_F(InspectSet, SetTitleThatIsNoUtf8GivesValidJson) {
  TSimParams p = SquareSimParams(160, 60);
  p.Images = 1;
  p.Title = "Mirror \xff\xfe";
  const TSimSetFiles files = WriteSimulatedSet(p, dir_.string());
  const std::string replaced = "Mirror \xEF\xBF\xBD\xEF\xBF\xBD";
  // The parser throws on invalid UTF-8, so parsing already proves that the bytes were replaced;
  // the comparison then checks by what.
  std::ifstream truth(dir_ / files.Truth);
  EXPECT_EQ(nlohmann::json::parse(truth).at("title"), replaced);

  const TInspect run = Inspect({"set", (dir_ / files.SetFile).string(), "--json"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(nlohmann::json::parse(run.Output).at("title"), replaced);
}

// Every text inspect prints may come from a file's bytes: a FITS card, an XISF attribute in a
// reader's message, a JSON parser's message quoting the file. The JSON output must parse.
TEST_F(InspectSet, TextsFromFilesThatAreNoUtf8GiveValidJson) {
  // Returns the path, so that the table of cases can create its files while it is being filled.
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  std::string fits;
  // FITS header cards are 80 characters long, padded with spaces. The OBJECT text is split after
  // \xff because a hex escape takes in all hex digits that follow, and "42" would become part of
  // it.
  for (const std::string card : {"SIMPLE  =                    T", "BITPIX  =                    8",
                                 "NAXIS   =                    2", "NAXIS1  =                   16",
                                 "NAXIS2  =                   16",
                                 "OBJECT  = 'M\xff"
                                 "42'",
                                 "END"}) {
    fits += card + std::string(80 - card.size(), ' ');
  }
  // Header and data each fill a block of 2880 bytes; the 16 x 16 image of one byte per pixel needs
  // 256 of the second.
  fits.resize(2880, ' ');
  fits += std::string(2880, '\x10');
  const std::string xml =
      "<xisf version=\"1.0\"><Image geometry=\"16:16:1\" sampleFormat=\"\xff\xfe\" "
      "location=\"attachment:4096:256\"/></xisf>";
  // An XISF file starts with its signature, the header's length as four bytes with the lowest
  // first, and four reserved bytes; then comes the XML. The file is filled up to 4096, where the
  // attachment of 16 * 16 = 256 bytes begins.
  std::string xisf = "XISF0100";
  for (int i = 0; i < 4; ++i) xisf += static_cast<char>(xml.size() >> (8 * i));
  xisf += std::string(4, '\0') + xml;
  xisf.resize(4096 + 256, '\0');
  // `field` is the JSON key to look at and `expected` the start of its text, since what follows,
  // such as the parser's own message, is not fixed here.
  struct Case {
    std::string command, file, field, expected;
  } cases[] = {
      {"image", write("object.fits", fits), "info",
       "FITS: 16 x 16 px, BITPIX=8, OBJECT=M\xEF\xBF\xBD"
       "42"},
      {"image", write("format.xisf", xisf), "error",
       "format.xisf: unsupported sample format \"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"calibration", write("cal.json", "{\"pitch_um\": \"\xff\"}"), "error", "Invalid JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TInspect run = Inspect({c.command, c.file, "--json"});
    ASSERT_NE(run.ExitCode, -1) << run.Output;  // not killed by a signal
    const nlohmann::json out = nlohmann::json::parse(run.Output);
    const std::string text = out.at(c.field);
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
  }
}

}  // namespace
}  // namespace orvo

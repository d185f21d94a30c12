/*
 * Writes measurement sets to a temporary folder, reads them back, and feeds the reader hand-made
 * text with odd, old or damaged content. Writing goes through a temporary file beside the target
 * that is then renamed over it; a replacement of the system's rename lets a test make that last
 * step fail. Reading either fills a measurement, with defaults for values it cannot use, or
 * refuses with a message, partly by returning false and partly by throwing. Several tests compare
 * exact bytes, so key order, CR LF line ends and relative paths are part of what is fixed here.
 */
#include "shcore/set_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

// Link seam for the rename that replaces the set: when armed, the next rename fails as if the
// process had died between writing the temporary file and moving it over the target.
namespace {
// Disarmed by the rename it makes fail, so a test can also see from it whether the rename was
// reached.
bool fail_next_rename = false;
}

// A definition in the program is found before the C library's, so calls from the code under test
// land here too. It applies to the whole test process, so unarmed calls have to behave as usual.
extern "C" int rename(const char* from, const char* to) noexcept {
  if (fail_next_rename) {
    fail_next_rename = false;
    // errno is set as a real failure would set it, for callers that look at the cause.
    errno = EIO;
    return -1;
  }
  using RenameFn = int (*)(const char*, const char*);
  // RTLD_NEXT finds the next definition after this one, the C library's; a plain call to rename
  // would recurse. The lookup is done once and kept.
  static const auto real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, so fixed file names cannot collide between tests or
// parallel runs.
class SetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvo_set_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer. If it fails, the test body does not run.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error code overload keeps a failed clean-up from throwing out of the tear-down.
    fs::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  void WriteText(const std::string& name, const std::string& text) const {
    // Binary mode keeps line ends and control bytes exactly as given.
    std::ofstream(File(name), std::ios::binary) << text;
  }
  std::string ReadText(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // For text that must be accepted. It returns a value, so it has to use EXPECT and not ASSERT;
  // after a failure the caller still gets a measurement to check.
  TSHMeasurement Read(const std::string& name, const std::string& text) const {
    WriteText(name, text);
    TSHMeasurement m;
    std::string error;
    EXPECT_TRUE(ReadSetFile(File(name), m, error)) << error;
    EXPECT_EQ(error, "");
    return m;
  }

  fs::path dir_;
};

// A measurement whose values mostly differ from the defaults, so a key that is lost in writing or
// reading shows up as a default.
TSHMeasurement FullMeasurement(const fs::path& dir) {
  TSHMeasurement m = NewMeasurement();
  m.Title = "Newton 200/1600, run 3";
  // Filled by position: lenslet pitch, lenslet focal length, pixel size, wavelength.
  m.Sensor = {300, 14.2, 3.45, 532.1};
  // Filled by position: diameter, focal length, obstruction, target conic, test mode.
  m.System = {254, 2540.5, 22.5, -0.95, tmCentreOfCurvature};
  m.Options.Channel = 3;
  m.Options.ZernikeOrder = 8;
  m.Options.Reconstruction = rcZonal;
  m.Options.RemoveDefocus = false;
  m.Options.FlipX = true;
  m.Options.FlipY = false;
  m.Options.InvertSign = true;
  m.Options.ThresholdPct = 12.5;
  // Twelve significant digits, which shows up a writer that rounds to fewer.
  m.Options.MinFluxPct = 33.3333333333;
  m.Options.PupilManual = true;
  m.Options.PupilX = 640.25;
  m.Options.PupilY = 480.5;
  // Tests the exponent form. It must stay above zero, as the reader turns a manual pupil without a
  // radius off.
  m.Options.PupilR = 1e-7;
  m.CalSource = csIdealGrid;
  m.RefImageFile = (dir / "ref" / "reference.png").string();
  // Lies above the set's folder, so its relative path has to climb out of it.
  m.CalFile = (dir.parent_path() / "calibration.json").string();
  m.Dark.Enabled = true;
  m.Dark.ForReference = true;
  m.Dark.File = (dir / "dark1.fits").string();
  m.Dark.Files[ockDark] = {(dir / "dark2.fits").string()};
  m.Dark.Files[ockFlat] = {(dir / "flats" / "f1.fits").string(),
                           (dir / "flats" / "f2.fits").string()};
  m.Dark.Files[ockBias] = {"/opt/frames/bias.fits"};
  for (int i = 0; i < 3; ++i) {
    TSHImageItem item;
    item.FileName = (dir / "images" / ("m" + std::to_string(i) + ".png")).string();
    item.Enabled = i != 1;
    m.Images.push_back(item);
  }
  return m;
}

// Compares field by field; a new field of the set needs a line in FullMeasurement and a line here.
TEST_F(SetFileTest, FullMeasurementSurvivesAWriteAndRead) {
  const TSHMeasurement m = FullMeasurement(dir_);
  WriteSetFile(m, File("run.shset"));
  // The temporary file has to be gone after a successful write, having become the set.
  EXPECT_FALSE(fs::exists(File("run.shset.tmp")));
  TSHMeasurement back;
  std::string error;
  ASSERT_TRUE(ReadSetFile(File("run.shset"), back, error)) << error;
  EXPECT_EQ(back.Title, m.Title);
  EXPECT_EQ(back.Sensor.PitchUm, 300);
  EXPECT_EQ(back.Sensor.LensletFocalMm, 14.2);
  EXPECT_EQ(back.Sensor.PixelUm, 3.45);
  EXPECT_EQ(back.Sensor.WavelengthNm, 532.1);
  EXPECT_EQ(back.System.DiameterMm, 254);
  EXPECT_EQ(back.System.FocalMm, 2540.5);
  EXPECT_EQ(back.System.ObstructionPct, 22.5);
  EXPECT_EQ(back.System.ConicTarget, -0.95);
  EXPECT_EQ(back.System.TestMode, tmCentreOfCurvature);
  const TSHOptions& o = back.Options;
  EXPECT_EQ(o.Channel, 3);
  EXPECT_EQ(o.ZernikeOrder, 8);
  EXPECT_EQ(o.Reconstruction, rcZonal);
  EXPECT_FALSE(o.RemoveDefocus);
  EXPECT_TRUE(o.FlipX);
  EXPECT_FALSE(o.FlipY);
  EXPECT_TRUE(o.InvertSign);
  EXPECT_EQ(o.ThresholdPct, 12.5);
  EXPECT_EQ(o.MinFluxPct, 33.3333333333);
  EXPECT_TRUE(o.PupilManual);
  EXPECT_EQ(o.PupilX, 640.25);
  EXPECT_EQ(o.PupilY, 480.5);
  EXPECT_EQ(o.PupilR, 1e-7);
  EXPECT_EQ(back.CalSource, csIdealGrid);
  EXPECT_EQ(back.RefImageFile, m.RefImageFile);
  EXPECT_EQ(back.CalFile, m.CalFile);
  EXPECT_TRUE(back.Dark.Enabled);
  EXPECT_TRUE(back.Dark.ForReference);
  EXPECT_EQ(back.Dark.File, m.Dark.File);
  EXPECT_EQ(back.Dark.Files, m.Dark.Files);
  ASSERT_EQ(back.Images.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Images[i].FileName, m.Images[i].FileName);
    EXPECT_EQ(back.Images[i].Enabled, m.Images[i].Enabled);
  }
  EXPECT_EQ(EnabledImageCount(back), 2);

  // The same set moved to another folder finds its files there.
  fs::create_directories(dir_ / "moved" / "deeper");
  // The set is copied alone, without its images: the paths are resolved as text and need not lead
  // to existing files.
  fs::copy_file(File("run.shset"), dir_ / "moved" / "deeper" / "run.shset");
  ASSERT_TRUE(ReadSetFile(File("moved/deeper/run.shset"), back, error)) << error;
  // Read into the same object as before, so the new path also shows that the image list was
  // replaced and not extended.
  EXPECT_EQ(back.Images[0].FileName, (dir_ / "moved" / "deeper" / "images" / "m0.png").string());
}

// Pins the file byte by byte, so any new or moved key has to be changed here on purpose.
TEST_F(SetFileTest, KeysInTheirOrderWithRelativePaths) {
  TSHMeasurement m = NewMeasurement();
  m.RefImageFile = File("ref.png");
  m.CalFile = (dir_.parent_path() / "cal.txt").string();
  m.Dark.Files[ockFlat] = {File("f.png")};
  m.Images.push_back({});
  m.Images.back().FileName = File("img/a.png");
  m.Images.push_back({});
  m.Images.back().Enabled = false;  // no file name: written empty
  // NaN stands for a value that is not set and is written as an empty one.
  m.System.ObstructionPct = std::nan("");
  WriteSetFile(m, File("s.shset"));
  // The flips and the sign are stored under [Sensor], although the program keeps them in Options.
  // Lists of dark frames are numbered from 1, and empty lists write no key.
  EXPECT_EQ(ReadText("s.shset"),
            "[SHSet]\r\nVersion=1\r\nTitle=\r\n\r\n"
            "[Sensor]\r\nPitchUm=150\r\nLensletFocalMm=5.2\r\nPixelUm=5\r\nWavelengthNm=632.8\r\n"
            "FlipX=0\r\nFlipY=0\r\nInvertSign=0\r\n\r\n"
            "[System]\r\nDiameterMm=200\r\nFocalMm=1600\r\nObstructionPct=\r\nConicTarget=-1\r\n"
            "TestMode=0\r\n\r\n"
            "[Calibration]\r\nSource=0\r\nImageFile=ref.png\r\nCalFile=../cal.txt\r\n\r\n"
            "[Dark]\r\nEnabled=0\r\nFile=\r\nForReference=0\r\nFlat1=f.png\r\n\r\n"
            "[Options]\r\nChannel=0\r\nZernikeOrder=6\r\nReconstruction=0\r\nRemoveDefocus=1\r\n"
            "ThresholdPct=15\r\nMinFluxPct=50\r\nPupilManual=0\r\nPupilX=0\r\nPupilY=0\r\n"
            "PupilR=0\r\n\r\n"
            "[Images]\r\nCount=2\r\n\r\n"
            "[Image1]\r\nFile=img/a.png\r\nEnabled=1\r\n\r\n"
            "[Image2]\r\nFile=\r\nEnabled=0\r\n");
}

// The two keys appear only while the option is on, so a set that does not use it keeps its former
// bytes.
TEST_F(SetFileTest, LeavingOutImagesIsWrittenAtTheEndOfTheOptionsOnlyWhenChosen) {
  TSHMeasurement m = NewMeasurement();
  m.Options.LeaveOutDisagreeing = true;
  m.Options.DisagreeSigma = 4.5;
  WriteSetFile(m, File("on.shset"));
  EXPECT_NE(ReadText("on.shset")
                .find("PupilR=0\r\nLeaveOutDisagreeing=1\r\nDisagreeSigma=4.5\r\n\r\n"
                      "[Images]"),
            std::string::npos);
  TSHMeasurement back;
  std::string error;
  ASSERT_TRUE(ReadSetFile(File("on.shset"), back, error)) << error;
  EXPECT_TRUE(back.Options.LeaveOutDisagreeing);
  EXPECT_EQ(back.Options.DisagreeSigma, 4.5);

  m.Options.LeaveOutDisagreeing = false;
  // Set back to the default, because the reader yields 3 for a set without the key.
  m.Options.DisagreeSigma = 3;
  WriteSetFile(m, File("off.shset"));
  // The search word is part of both key names, so one check covers the two.
  EXPECT_EQ(ReadText("off.shset").find("Disagree"), std::string::npos);
  ASSERT_TRUE(ReadSetFile(File("off.shset"), back, error)) << error;
  // back still held true from the first read, so this also shows that a missing key resets the
  // field.
  EXPECT_FALSE(back.Options.LeaveOutDisagreeing);
  EXPECT_EQ(back.Options.DisagreeSigma, 3);
}

// The stand's wavefront: at the end of [Options], its path relative to the set as the other file
// keys; a set without it is written as before, and an older reader's set reads it as off.
TEST_F(SetFileTest, SubtractingTheStandIsWrittenAtTheEndOfTheOptionsOnlyWhenChosen) {
  // The folder must exist first: the writer reports a missing folder as an error and does not
  // create it.
  fs::create_directories(dir_ / "sets");
  TSHMeasurement m = NewMeasurement();
  m.Options.LeaveOutDisagreeing = true;
  m.Options.SubtractSystem = true;
  // Beside the folder of the set and not below it, which gives ../stand/result.json. The file is
  // never created, as only its path is stored.
  m.Options.SystemFile = (dir_ / "stand" / "result.json").string();
  WriteSetFile(m, File("sets/on.shset"));
  EXPECT_NE(ReadText("sets/on.shset")
                .find("DisagreeSigma=3\r\nSubtractSystem=1\r\nSystemFile=../stand/result.json\r\n"
                      "\r\n[Images]"),
            std::string::npos);
  TSHMeasurement back;
  std::string error;
  ASSERT_TRUE(ReadSetFile(File("sets/on.shset"), back, error)) << error;
  EXPECT_TRUE(back.Options.SubtractSystem);
  EXPECT_EQ(back.Options.SystemFile, m.Options.SystemFile);

  // Switched off with the path cleared, so both keys must vanish and both fields must return to
  // their defaults in the reused object.
  m.Options.SubtractSystem = false;
  m.Options.SystemFile.clear();
  WriteSetFile(m, File("sets/off.shset"));
  const std::string off = ReadText("sets/off.shset");
  EXPECT_EQ(off.find("SubtractSystem"), std::string::npos);
  EXPECT_EQ(off.find("SystemFile"), std::string::npos);
  ASSERT_TRUE(ReadSetFile(File("sets/off.shset"), back, error)) << error;
  EXPECT_FALSE(back.Options.SubtractSystem);
  EXPECT_EQ(back.Options.SystemFile, "");
}

// Numbers take a decimal comma or point. Text that is no number, such as 12.5% or nan, gives the
// default. Whole-number settings beyond their range move to the nearest end, so channel 9 becomes
// 4, but DisagreeSigma falls back to 3 when it is out of range.
TEST_F(SetFileTest, BadAndLegacyValues) {
  // Yes/no values ignore case and surrounding blanks. An empty value means the default, and an
  // unknown one such as 2 means no, even where the default is yes. A manual pupil also needs a
  // radius above zero, or it reads as off.
  struct Case {
    // May open another section. A second [Sensor] adds to the first, whose wavelength must
    // survive.
    const char* lines;  // placed in [Options] after the sensor section
    // Returns a double for all kinds of fields, so that one table serves numbers, switches and
    // enumerations alike.
    std::function<double(const TSHMeasurement&)> field;
    // Packed where one case checks several fields: 100 means FlipX on with the other two off, and
    // 150003.75 means the default pitch of 150 and a pixel of 3.75.
    double expected;
  } cases[] = {
      {"ThresholdPct=12,5", [](auto& m) { return m.Options.ThresholdPct; }, 12.5},
      {"ThresholdPct=12.5%", [](auto& m) { return m.Options.ThresholdPct; }, 15},
      {"MinFluxPct=nan", [](auto& m) { return m.Options.MinFluxPct; }, 50},
      {"RemoveDefocus=", [](auto& m) { return m.Options.RemoveDefocus; }, 1},
      {"RemoveDefocus=off", [](auto& m) { return m.Options.RemoveDefocus; }, 0},
      {"RemoveDefocus=2", [](auto& m) { return m.Options.RemoveDefocus; }, 0},
      {"PupilManual= Yes \nPupilR=4", [](auto& m) { return m.Options.PupilManual; }, 1},
      {"PupilManual=-1\nPupilR=4", [](auto& m) { return m.Options.PupilManual; }, 1},
      {"PupilManual=TRUE\nPupilR=0", [](auto& m) { return m.Options.PupilManual; }, 0},
      {"PupilManual=on\nPupilR=-3", [](auto& m) { return m.Options.PupilManual; }, 0},
      {"Channel=-3", [](auto& m) { return m.Options.Channel; }, 0},
      {"Channel=9", [](auto& m) { return m.Options.Channel; }, 4},
      {"Channel=2.5", [](auto& m) { return m.Options.Channel; }, 0},
      {"Reconstruction=5", [](auto& m) { return m.Options.Reconstruction; }, rcZonal},
      {"ZernikeOrder=0", [](auto& m) { return m.Options.ZernikeOrder; }, 1},
      {"ZernikeOrder=12", [](auto& m) { return m.Options.ZernikeOrder; }, 10},
      {"ZernikeOrder=x\nTerms=15", [](auto& m) { return m.Options.ZernikeOrder; }, 6},
      {"Terms=15", [](auto& m) { return m.Options.ZernikeOrder; }, 4},
      {"Terms=16", [](auto& m) { return m.Options.ZernikeOrder; }, 5},
      {"Terms=100", [](auto& m) { return m.Options.ZernikeOrder; }, 10},
      {"Terms=1", [](auto& m) { return m.Options.ZernikeOrder; }, 1},
      {"Terms=many", [](auto& m) { return m.Options.ZernikeOrder; }, 6},
      {"", [](auto& m) { return m.Options.ZernikeOrder; }, 6},
      {"LeaveOutDisagreeing=yes", [](auto& m) { return m.Options.LeaveOutDisagreeing; }, 1},
      {"DisagreeSigma=2,5", [](auto& m) { return m.Options.DisagreeSigma; }, 2.5},
      {"DisagreeSigma=0", [](auto& m) { return m.Options.DisagreeSigma; }, 3},
      {"DisagreeSigma=nan", [](auto& m) { return m.Options.DisagreeSigma; }, 3},
      {"DisagreeSigma=1e9", [](auto& m) { return m.Options.DisagreeSigma; }, 3},
      {"[System]\nTestMode=7", [](auto& m) { return m.System.TestMode; }, tmCentreOfCurvature},
      {"[System]\nConicTarget=", [](auto& m) { return m.System.ConicTarget; }, -1},
      {"[Calibration]\nSource=-4", [](auto& m) { return m.CalSource; }, csImage},
      {"[Calibration]\nSource=3", [](auto& m) { return m.CalSource; }, csIdealGrid},
      {"[Sensor]\nFlipX=Yes\nFlipY=2\nInvertSign=",
       [](auto& m) { return m.Options.FlipX * 100 + m.Options.FlipY * 10 + m.Options.InvertSign; },
       100},
      {"[Sensor]\nPitchUm=abc\nPixelUm= 3,75 ",
       [](auto& m) { return m.Sensor.PitchUm * 1000 + m.Sensor.PixelUm; }, 150003.75},
  };
  // Old sets give a number of terms in place of the order. The lowest order with enough modes is
  // taken: order 4 has 5 x 6 / 2 = 15, so 15 gives 4 and 16 gives 5, while 100 stops at 10. If
  // ZernikeOrder is present, Terms is ignored even when the order is unreadable.
  for (const Case& c : cases) {
    // There is no [SHSet] section, which the reader accepts; a [Sensor] section is enough to make
    // it a set.
    const TSHMeasurement m =
        Read("bad.shset", std::string("[Sensor]\nWavelengthNm=550\n[Options]\n") + c.lines + "\n");
    EXPECT_EQ(c.field(m), c.expected) << c.lines;
    // A bad value must cost its own field only and leave its neighbours alone.
    EXPECT_EQ(m.Sensor.WavelengthNm, 550) << c.lines;
  }
}

TEST_F(SetFileTest, PathsAreTakenAgainstTheSetFolder) {
  fs::create_directories(dir_ / "F");
  const TSHMeasurement m =
      Read("F/p.shset",
           "[Sensor]\n[Calibration]\nImageFile=sub/../ref.png\nCalFile=C:\\cal\\x.txt\n"
           "[Dark]\nFile=/frames/d.fits\n"
           "[Images]\nCount=2\n[Image1]\nFile=a.png\n[Image2]\nFile=\n");
  // The path is tidied as text: sub does not exist, and yet sub/.. cancels out.
  EXPECT_EQ(m.RefImageFile, (dir_ / "F" / "ref.png").string());
  // A Windows drive path counts as absolute here too and must not be joined to the set's folder.
  EXPECT_EQ(m.CalFile, "C:\\cal\\x.txt");
  EXPECT_EQ(m.Dark.File, "/frames/d.fits");
  ASSERT_EQ(m.Images.size(), 2u);
  EXPECT_EQ(m.Images[0].FileName, (dir_ / "F" / "a.png").string());
  // Without an Enabled key the image is in use.
  EXPECT_TRUE(m.Images[0].Enabled);
  // An empty name stays empty; joined to the folder, it would turn into the path of the folder
  // itself.
  EXPECT_EQ(m.Images[1].FileName, "");
}

// A [SHSet] header without [Sensor] is not enough to be recognised. A bad image count refuses the
// set and is not cut to the limit, so no images are dropped silently.
TEST_F(SetFileTest, RefusalsAndTheirMessages) {
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"[SHSet]\nTitle=x\n", "Not a Shack-Hartmann set file: r.shset"},
      {"[Sensor]\n[Images]\nCount=201\n", "The set has 201 images - at most 200 are supported."},
      {"[Sensor]\n[Images]\nCount=-1\n", "The set has -1 images - at most 200 are supported."},
      {"[Sensor]\n[Images]\nCount=1000000000\n",
       "The set has 1000000000 images - at most 200 are supported."},
  };
  for (const Case& c : cases) {
    WriteText("r.shset", c.text);
    TSHMeasurement m;
    std::string error;
    // These refusals come back as false with a text; special and oversized files raise exceptions
    // instead.
    EXPECT_FALSE(ReadSetFile(File("r.shset"), m, error));
    EXPECT_EQ(error, c.error);
  }
  TSHMeasurement m;
  std::string error;
  EXPECT_FALSE(ReadSetFile(File("none.shset"), m, error));
  EXPECT_EQ(error, "File not found: " + File("none.shset"));
  // The limit itself is allowed. The images need no sections of their own, as the count alone
  // creates them.
  EXPECT_EQ(Read("r.shset", "[Sensor]\n[Images]\nCount=200\n").Images.size(), 200u);
  // Not a decimal integer: the default, no images.
  EXPECT_EQ(Read("r.shset", "[Sensor]\n[Images]\nCount=1e9\n").Images.size(), 0u);
}

TEST_F(SetFileTest, HostileFilesGiveMessagesOrDefaults) {
  std::string many = "[Sensor]\nPitchUm=200\n[Images]\nCount=3\n";
  // Far more sections than Count announces; the count decides and the rest are ignored.
  for (int i = 1; i <= 10000; ++i) {
    many += "[Image" + std::to_string(i) + "]\nFile=i" + std::to_string(i) + ".png\n";
  }
  const TSHMeasurement m = Read("many.shset", many);
  ASSERT_EQ(m.Images.size(), 3u);
  // Sections are numbered from 1, so [Image3] is element 2.
  EXPECT_EQ(m.Images[2].FileName, (dir_ / "i3.png").string());

  const std::string long_line(1 << 20, 'x');
  // A line of 1 MiB as a number, as a line without a key, and as a title: the first gives the
  // default, the second is skipped, and the third is kept whole.
  const TSHMeasurement l = Read("long.shset", "[Sensor]\nPitchUm=" + long_line + "\n" + long_line +
                                                  "\n[SHSet]\nTitle=" + long_line + "\n");
  EXPECT_EQ(l.Sensor.PitchUm, 150);
  EXPECT_EQ(l.Title.size(), long_line.size());

  // A fixed seed gives the same junk in each run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::string junk(200000, '\0');
  for (char& ch : junk) ch = static_cast<char>(rng());
  WriteText("junk.shset", junk);
  TSHMeasurement j;
  std::string error;
  EXPECT_FALSE(ReadSetFile(File("junk.shset"), j, error));
  EXPECT_EQ(error, "Not a Shack-Hartmann set file: junk.shset");
  // Junk around a sensor section still reads, with defaults for whatever is unreadable.
  const TSHMeasurement k = Read("junk2.shset", junk + "\n[Sensor]\nPixelUm=\x01\xff\n" + junk);
  EXPECT_EQ(k.Sensor.PixelUm, 5);
}

// A FIFO (also behind a link) or a device as the set must neither wait for a writer nor read
// without end, and a file far larger than any set is not read either: each raises its message.
TEST_F(SetFileTest, SpecialAndHugeFilesAreRefusedAtOnce) {
  // No one opens the writing end, so a plain open for reading would block for good. The type has
  // to be checked before that.
  ASSERT_EQ(::mkfifo(File("fifo.shset").c_str(), 0600), 0);
  fs::create_symlink(File("fifo.shset"), File("link.shset"));
  // Nine bytes for the section line, 5 x 1048576 for the comment line and one line break make the
  // 5242890 bytes in the message.
  WriteText("huge.shset", "[Sensor]\n" + std::string(5 << 20, ';') + "\n");
  const std::pair<std::string, std::string> cases[] = {
      {File("fifo.shset"), "Not a regular file: " + File("fifo.shset") + "."},
      {File("link.shset"), "Not a regular file: " + File("link.shset") + "."},
      {"/dev/zero", "Not a regular file: /dev/zero."},
      {File("huge.shset"), "File too large: " + File("huge.shset") + " (5242890 bytes, at most "},
  };
  for (const auto& [file, message] : cases) {
    TSHMeasurement m;
    std::string error;
    try {
      ReadSetFile(file, m, error);
      // Reached only when nothing was thrown; a plain false is not accepted here.
      ADD_FAILURE() << file << " was read";
    } catch (const std::runtime_error& e) {
      // rfind from position 0 tests for a prefix, so the size limit at the end of the message is
      // left open.
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

TEST_F(SetFileTest, TitlesStayOnOneLineAndFileNamesWithBreaksAreRefused) {
  TSHMeasurement m = NewMeasurement();
  // Holds a lone CR, a lone LF and a CR LF pair. Each becomes one separator, so the pair must not
  // give two.
  m.Title = "Newton\rrun 3\nmirror A\r\nsecond try";
  WriteSetFile(m, File("t.shset"));
  const std::string text = ReadText("t.shset");
  EXPECT_NE(text.find("\r\nTitle=Newton | run 3 | mirror A | second try\r\n"), std::string::npos)
      << text;
  TSHMeasurement back;
  std::string error;
  ASSERT_TRUE(ReadSetFile(File("t.shset"), back, error)) << error;
  EXPECT_EQ(back.Title, "Newton | run 3 | mirror A | second try");
  // A raw break in the title would spill into the lines after it; the sensor values show that the
  // rest still reads.
  EXPECT_EQ(back.Sensor.PitchUm, m.Sensor.PitchUm);
  // A lone CR inside a value, as an older writer left it, reads the same way.
  EXPECT_EQ(Read("cr.shset", "[SHSet]\nTitle=a\rb\n[Sensor]\n").Title, "a | b");

  // A file name with a line break cannot be stored without damage: refused, the old set kept.
  const std::string before = text;
  TSHImageItem item;
  // Titles are altered to fit, but a changed file name would point to another file, so the write
  // is refused.
  item.FileName = (dir_ / "first\nsecond.png").string();
  m.Images.push_back(item);
  try {
    WriteSetFile(m, File("t.shset"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "A set file cannot hold a file name with a line break: first | second.png");
  }
  EXPECT_EQ(ReadText("t.shset"), before);
  // The refusal must leave no half-written temporary file either.
  EXPECT_FALSE(fs::exists(File("t.shset.tmp")));
}

TEST_F(SetFileTest, AFailedReplaceLeavesTheOldSetIntact) {
  TSHMeasurement old_set = NewMeasurement();
  old_set.Title = "old";
  WriteSetFile(old_set, File("keep.shset"));
  const std::string before = ReadText("keep.shset");

  TSHMeasurement new_set = FullMeasurement(dir_);
  // Armed after the first save, which needs a working rename.
  fail_next_rename = true;
  try {
    WriteSetFile(new_set, File("keep.shset"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot replace " + File("keep.shset"));
  }
  // Shows that the write got as far as the rename and did not fail earlier for another reason.
  EXPECT_FALSE(fail_next_rename);
  EXPECT_EQ(ReadText("keep.shset"), before);
  // The writer has to remove its temporary file when the rename fails.
  EXPECT_FALSE(fs::exists(File("keep.shset.tmp")));

  // A temporary file that cannot be written leaves the set as it was too.
  try {
    // Fails one step earlier, when the temporary file is opened, so the message names the .tmp
    // path and the system's reason.
    WriteSetFile(new_set, File("no_such_folder/x.shset"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write " + File("no_such_folder/x.shset.tmp") + ": No such file or directory");
  }

  // Saving over the set works and leaves no temporary file behind.
  WriteSetFile(new_set, File("keep.shset"));
  // Read back to show that the failures above left nothing behind that hinders a later save.
  TSHMeasurement back;
  std::string error;
  ASSERT_TRUE(ReadSetFile(File("keep.shset"), back, error)) << error;
  EXPECT_EQ(back.Title, new_set.Title);
  EXPECT_FALSE(fs::exists(File("keep.shset.tmp")));
}

}  // namespace
}  // namespace orvo

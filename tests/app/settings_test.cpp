/*
 * Tests the choice of the configuration folder and file, the loading and saving of settings, the
 * search for the user guide and the program's version, using real files and environment variables.
 * Each test in the fixture gets a fresh folder and its own ScopedEnvironment, so nothing it sets
 * reaches the next test. The settings file's name depends on the name of the running executable,
 * so some tests start this same binary again under another name. That child runs one disabled
 * test, which prints a line that the parent picks out of its output. Saved files are compared as
 * exact text, CRLF line ends included.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "common/platform_paths.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  void Set(const char* name, const std::optional<std::string>& value) {
    // Only the first Set of a name saves the old value. ConfigFolderChoice sets the same names
    // again and again, and a later save would record the test's own value as the original.
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name);
      // The value is copied because setenv may invalidate the pointer from getenv. nullopt records
      // that the variable was not set, which differs from set but empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // Values from before the first Set; nullopt makes the destructor unset the name.
  std::map<std::string, std::optional<std::string>> saved_;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("orvo_settings_"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps \r\n as it is in the file. A file that cannot be opened gives "", the same
  // as an empty one.
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs this test program under another name (a hard link in `bin`) with ORVO_CONFIG_DIR
  // `config` from the folder `cwd`, and returns what its SettingsFile() said.
  static std::string SettingsFileOfProgramNamed(const fs::path& bin, const std::string& name,
                                                const std::string& config, const fs::path& cwd) {
    const fs::path program = bin / name;
    // A later call with the same name uses the link already made.
    if (!fs::exists(program)) {
      fs::create_directories(bin);
      std::error_code ec;
      // /proc/self/exe is itself a symbolic link, so it is resolved first to link the real program
      // file.
      fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, ec);
      // A hard link cannot cross file systems, for instance when the test folder is on another
      // mount; then a copy serves. If that fails too, it throws.
      if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    }
    // The cd and the variable act in the child's shell only, so this process keeps its own folder
    // and environment. The filter picks the one printing test, which runs only because disabled
    // tests are allowed here.
    const std::string command = "cd '" + cwd.string() + "' && ORVO_CONFIG_DIR='" + config + "' '" +
                                program.string() +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=SettingsTest.DISABLED_PrintSettingsFile";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    std::array<char, 4096> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    // Waits for the child to end, so files it created are complete when the caller looks at them.
    pclose(pipe);
    std::smatch m;
    // The line is searched for among the test framework's own output; "" means the child did not
    // print it.
    return std::regex_search(out, m, std::regex("settings file: ([^\n]*)\n")) ? m[1].str() : "";
  }

  fs::path dir_;
  // Destroyed with the fixture object, after TearDown, so the variables are restored even when an
  // assertion ends the test early.
  ScopedEnvironment env_;
};

// Run by SettingsFileOfProgramNamed in a child process only.
TEST_F(SettingsTest, DISABLED_PrintSettingsFile) {
  // The wording must match the regular expression in SettingsFileOfProgramNamed.
  std::printf("settings file: %s\n", SettingsFile().c_str());
}

// ORVO_CONFIG_DIR comes first, made absolute and ending in exactly one slash, and counts as unset
// when empty. Next comes XDG_CONFIG_HOME, passed over when relative, then .config under HOME; only
// these two get the OrvoDesk subfolder.
TEST_F(SettingsTest, ConfigFolderChoice) {
  struct Case {
    std::optional<std::string> orvo, xdg, home;
    std::string folder;
  } cases[] = {
      {"/etc/orvo", "/x", "/home/u", "/etc/orvo/"},
      {"/etc/orvo/", std::nullopt, std::nullopt, "/etc/orvo/"},
      {"rel/cfg", std::nullopt, "/home/u", (fs::current_path() / "rel/cfg").string() + "/"},
      {"", "/x/conf", "/home/u", "/x/conf/OrvoDesk/"},
      {std::nullopt, "relative", "/home/u", "/home/u/.config/OrvoDesk/"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/OrvoDesk/"},
  };
  for (const Case& c : cases) {
    env_.Set("ORVO_CONFIG_DIR", c.orvo);
    env_.Set("XDG_CONFIG_HOME", c.xdg);
    env_.Set("HOME", c.home);
    EXPECT_EQ(ConfigFolder(), c.folder) << c.folder;
  }
  // The last case left the other two variables unset, so without HOME there is nothing to choose
  // from.
  env_.Set("HOME", std::nullopt);
  EXPECT_THROW(ConfigFolder(), std::runtime_error);
}

TEST_F(SettingsTest, ConfigFileCreatesItsFolder) {
  env_.Set("ORVO_CONFIG_DIR", (dir_ / "a" / "b").string());
  EXPECT_EQ(ConfigFile("OrvoWave"), (dir_ / "a" / "b" / "OrvoWave.cfg").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  // This test program's name matches no suite name and is taken as it is.
  EXPECT_EQ(ConfigFile(""), (dir_ / "a" / "b" / "orvo_app_tests.cfg").string());
  EXPECT_EQ(ApplicationName("Whatever"), "Whatever");

  // A regular file stands where a parent folder is needed, so the folder cannot be created and the
  // call must throw.
  std::ofstream(dir_ / "plain") << "x";
  env_.Set("ORVO_CONFIG_DIR", (dir_ / "plain" / "cfg").string());
  EXPECT_THROW(ConfigFile("OrvoWave"), std::runtime_error);
}

// Suite names match whatever the case of the executable's name; "test" matches none and stays as
// it is.
TEST_F(SettingsTest, ProgramNamedInLowerCaseUsesTheSuiteSpelling) {
  const fs::path bin = dir_ / "bin";
  const std::string config = (dir_ / "cfg").string();
  EXPECT_EQ(SettingsFileOfProgramNamed(bin, "orvowave", config, dir_), config + "/OrvoWave.cfg");
  EXPECT_EQ(SettingsFileOfProgramNamed(bin, "ORVODESK", config, dir_), config + "/OrvoDesk.cfg");
  EXPECT_EQ(SettingsFileOfProgramNamed(bin, "test", config, dir_), config + "/test.cfg");
  // A relative ORVO_CONFIG_DIR is taken from the current folder and created.
  EXPECT_EQ(SettingsFileOfProgramNamed(bin, "orvowave", "rel/cfg", dir_),
            (dir_ / "rel/cfg/OrvoWave.cfg").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "rel/cfg"));
}

TEST_F(SettingsTest, OlderSettingsAreCopiedOnce) {
  const fs::path bin = dir_ / "bin";
  const std::string config = (dir_ / "cfg").string();
  fs::create_directories(bin);
  std::ofstream(bin / "OrvoBench.ini", std::ios::binary) << "[Sensor]\r\nPitchUm=300\r\n";
  // No OrvoWave.cfg exists yet, so this run copies OrvoBench.ini from beside the program, byte for
  // byte.
  const std::string cfg = SettingsFileOfProgramNamed(bin, "orvowave", config, dir_);
  EXPECT_EQ(cfg, config + "/OrvoWave.cfg");
  EXPECT_EQ(Read(cfg), "[Sensor]\r\nPitchUm=300\r\n");

  // Later runs keep their own file.
  std::ofstream(bin / "OrvoBench.ini", std::ios::binary) << "[Sensor]\r\nPitchUm=1\r\n";
  SettingsFileOfProgramNamed(bin, "orvowave", config, dir_);
  EXPECT_EQ(Read(cfg), "[Sensor]\r\nPitchUm=300\r\n");

  // The executable's own .ini comes before OrvoBench.ini.
  std::ofstream(bin / "orvowave.ini", std::ios::binary) << "[Paths]\r\nLastDir=/m\r\n";
  // Without its .cfg the next run copies again, now with both .ini files to choose from.
  fs::remove(cfg);
  SettingsFileOfProgramNamed(bin, "orvowave", config, dir_);
  EXPECT_EQ(Read(cfg), "[Paths]\r\nLastDir=/m\r\n");
}

// Section and key names match in any case, blanks around a number are dropped and a decimal comma
// is accepted, so "6,5" gives 6.5. Text and an empty value leave the default.
TEST_F(SettingsTest, LoadKeepsDefaultsForBadNumbers) {
  const fs::path file = dir_ / "OrvoWave.cfg";
  std::ofstream(file, std::ios::binary)
      << "[paths]\r\nlastdir=/data/mirror 1\r\n[Sensor]\r\nPitchUm= 300 \r\nLensletFocalMm=6,5\r\n"
         "PixelUm=abc\r\nWavelengthNm=\r\n";
  TOrvoSettings s;
  s.LastDir = "/before";
  LoadSettings(file.string(), s);
  EXPECT_EQ(s.LastDir, "/data/mirror 1");
  EXPECT_EQ(s.Sensor.PitchUm, 300);
  EXPECT_EQ(s.Sensor.LensletFocalMm, 6.5);
  EXPECT_EQ(s.Sensor.PixelUm, DefaultSensor().PixelUm);
  EXPECT_EQ(s.Sensor.WavelengthNm, DefaultSensor().WavelengthNm);

  // A missing file is no error and changes nothing.
  TOrvoSettings untouched;
  LoadSettings((dir_ / "missing.cfg").string(), untouched);
  EXPECT_EQ(untouched.Sensor.PitchUm, DefaultSensor().PitchUm);
  EXPECT_EQ(untouched.LastDir, "");
}

// A FIFO or a device in the place of the settings file is refused at once, neither read nor
// replaced, and the caller keeps its defaults.
TEST_F(SettingsTest, SpecialFileAsSettingsIsRefusedAtOnce) {
  const fs::path fifo = dir_ / "OrvoWave.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO that has no writer normally blocks, and /dev/zero never ends, so a load that
  // tried to read either would hang.
  for (const std::string& file : {fifo.string(), std::string("/dev/zero")}) {
    TOrvoSettings s;
    try {
      LoadSettings(file, s);
      ADD_FAILURE() << file << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Not a regular file: " + file + ".");
    }
    EXPECT_EQ(s.Sensor.PitchUm, DefaultSensor().PitchUm);
  }
  EXPECT_THROW(SaveSettings(fifo.string(), TOrvoSettings()), std::runtime_error);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

TEST_F(SettingsTest, SaveKeepsOtherKeys) {
  const fs::path file = dir_ / "OrvoWave.cfg";
  std::ofstream(file, std::ios::binary)
      << "; comment\r\n[Window]\r\nLeft=10\r\n[Sensor]\r\nPixelUm=9\r\nExtra=x\r\n";
  TOrvoSettings s;
  s.LastDir = "/data/m";
  // Written with ten significant digits, 0.3333333333, which is about 3.3e-11 off and so within
  // the 1e-10 allowed after loading.
  s.Sensor.PitchUm = 1.0 / 3;
  s.Sensor.LensletFocalMm = 5.2;
  s.Sensor.PixelUm = 3.76;
  // NaN is written as an empty value, which the next load takes as a bad number and replaces by
  // the default.
  s.Sensor.WavelengthNm = std::numeric_limits<double>::quiet_NaN();
  SaveSettings(file.string(), s);
  // PixelUm changes in its place, new keys go to the end of their section and new sections to the
  // end of the file. The comment, [Window] and Extra survive.
  EXPECT_EQ(Read(file),
            "; comment\r\n\r\n[Window]\r\nLeft=10\r\n\r\n[Sensor]\r\nPixelUm=3.76\r\nExtra=x\r\n"
            "PitchUm=0.3333333333\r\nLensletFocalMm=5.2\r\nWavelengthNm=\r\n\r\n"
            "[Paths]\r\nLastDir=/data/m\r\n\r\n[Live]\r\nFolder=\r\nFrames=5\r\n");

  TOrvoSettings back;
  LoadSettings(file.string(), back);
  EXPECT_EQ(back.LastDir, "/data/m");
  EXPECT_NEAR(back.Sensor.PitchUm, 1.0 / 3, 1e-10);
  EXPECT_EQ(back.Sensor.PixelUm, 3.76);
  EXPECT_EQ(back.Sensor.WavelengthNm, DefaultSensor().WavelengthNm);

  // A line break would split the entry in two, so the value is written empty.
  s.LastDir = "/a\nb";
  SaveSettings(file.string(), s);
  EXPECT_NE(Read(file).find("\r\nLastDir=\r\n"), std::string::npos);

  // SaveSettings does not create missing folders; ConfigFile does that for the program's own file.
  EXPECT_THROW(SaveSettings((dir_ / "no" / "such" / "x.cfg").string(), s), std::runtime_error);
}

// The tab Live's folder and frame count in a section of their own, beside the other keys.
TEST_F(SettingsTest, LiveFolderAndFramesRoundTrip) {
  const fs::path file = dir_ / "OrvoWave.cfg";
  std::ofstream(file, std::ios::binary) << "[Window]\r\nLeft=10\r\n[Live]\r\nOther=y\r\n";
  TOrvoSettings s;
  s.LastDir = "/data/m";
  s.LiveFolder = "/captures/night 1";
  s.LiveFrames = 50;
  SaveSettings(file.string(), s);
  const std::string text = Read(file);
  // Cut before [Sensor], so the comparison does not depend on the sensor's default values.
  EXPECT_EQ(text.substr(0, text.find("[Sensor]")),
            "[Window]\r\nLeft=10\r\n\r\n[Live]\r\nOther=y\r\nFolder=/captures/night 1\r\n"
            "Frames=50\r\n\r\n[Paths]\r\nLastDir=/data/m\r\n\r\n");

  TOrvoSettings back;
  LoadSettings(file.string(), back);
  EXPECT_EQ(back.LiveFolder, "/captures/night 1");
  EXPECT_EQ(back.LiveFrames, 50);
  EXPECT_EQ(back.LastDir, "/data/m");

  // A folder that would break the file is not written; the next load keeps the default.
  s.LiveFolder = "/a\r\n[Paths]\r\nLastDir=/b";
  // Written as it stands, this text would add a second [Paths] section with LastDir=/b, hence the
  // check of LastDir below.
  SaveSettings(file.string(), s);
  TOrvoSettings broken;
  LoadSettings(file.string(), broken);
  EXPECT_EQ(broken.LiveFolder, "");
  EXPECT_EQ(broken.LastDir, "/data/m");
}

TEST_F(SettingsTest, BadLiveFrameCountsKeepTheDefault) {
  const fs::path file = dir_ / "OrvoWave.cfg";
  // Whole numbers from 1 to 50 count; anything else gives the default 5. 7.5 is not cut to 7, and
  // the last number, too large for 64 bits, must neither wrap nor be clamped to 50.
  const struct {
    const char* Line;
    int Frames;
  } cases[] = {
      {"Frames=1", 1},
      {"Frames= 12 ", 12},
      {"frames=+7", 7},
      {"Frames=0", 5},
      {"Frames=51", 5},
      {"Frames=-3", 5},
      {"Frames=7.5", 5},
      {"Frames=abc", 5},
      {"Frames=", 5},
      {"", 5},
      {"Frames=99999999999999999999", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    std::ofstream(file, std::ios::binary) << "[Live]\r\n" << c.Line << "\r\n";
    TOrvoSettings s;
    LoadSettings(file.string(), s);
    EXPECT_EQ(s.LiveFrames, c.Frames);
    EXPECT_EQ(s.LiveFolder, "");
  }
}

// Creates a file and the folders it needs, and removes exactly those again.
class ScopedFile {
 public:
  explicit ScopedFile(const fs::path& file) : file_(file) {
    // Must run before create_directories, or no folder would be seen as missing. It climbs to the
    // first existing folder: if only share exists, share/doc/orvowave and then share/doc are
    // recorded.
    for (fs::path dir = file.parent_path(); !fs::exists(dir); dir = dir.parent_path()) {
      created_.push_back(dir);
    }
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "%PDF-1.4\n";
  }
  ~ScopedFile() {
    std::error_code ec;
    fs::remove(file_, ec);
    // Going from the innermost outwards empties each folder before its turn. remove deletes only
    // empty folders, so one that has gained other files stays, and the error code keeps the
    // destructor from throwing.
    for (const fs::path& dir : created_) fs::remove(dir, ec);
  }

 private:
  fs::path file_;
  std::vector<fs::path> created_;  // innermost first
};

TEST_F(SettingsTest, UserGuideBesideTheProgramOrInstalled) {
  const fs::path beside = ProgramFolder() / "Help/OrvoTestGuide-UserGuide.pdf";
  // Normalized to drop the "..", since the result is compared as a string.
  const fs::path installed =
      (ProgramFolder() / "../share/doc/orvowave/OrvoTestGuide-UserGuide.pdf").lexically_normal();
  // A guide already there would spoil the expected answers, and ScopedFile would overwrite and
  // then delete it.
  ASSERT_FALSE(fs::exists(beside));
  ASSERT_FALSE(fs::exists(installed));

  // Neither there: the message about the missing guide names the folder beside the program.
  EXPECT_EQ(UserGuideFile("OrvoTestGuide"), beside.string());
  {
    const ScopedFile installed_guide(installed);
    EXPECT_EQ(UserGuideFile("OrvoTestGuide"), installed.string());
    // With both guides present, the one beside the program wins.
    const ScopedFile own_guide(beside);
    EXPECT_EQ(UserGuideFile("OrvoTestGuide"), beside.string());
  }
}

TEST_F(SettingsTest, Version) {
  std::ifstream cmake(std::string(ORVO_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << cmake.rdbuf();
  // The match keeps iterators into this string, so it needs a name and must outlive m.
  const std::string top = text.str();
  std::smatch m;
  // An unreadable CMakeLists.txt gives empty text and stops the test here, before m[1] is used.
  ASSERT_TRUE(std::regex_search(top, m, std::regex("project\\(OrvoWave VERSION ([0-9.]+)")));
  EXPECT_EQ(ProgramVersion(), m[1].str());
}

}  // namespace
}  // namespace orvo

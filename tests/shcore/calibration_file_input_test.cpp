// Calibration files from a hostile or unlucky user: special files that would block or flood the
// reader, files far beyond any sensor's size, and texts in the reference's description that are
// no UTF-8 or carry line breaks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shcore/calibration_file.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

class CalibrationFileInput : public ::testing::Test {
 protected:
  testing::TestFolder dir_;
};

TEST_F(CalibrationFileInput, SpecialAndOversizedFilesAreRefusedAtOnce) {
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string expected;  // "@" stands for the path
  } cases[] = {
      {"FIFO",
       [&] {
         EXPECT_EQ(::mkfifo((dir_ / "cal.json").c_str(), 0600), 0);
         return dir_ / "cal.json";
       },
       "Not a regular file: @."},
      {"folder",
       [&] {
         fs::create_directory(dir_ / "cal.txt");
         return dir_ / "cal.txt";
       },
       "Not a regular file: @."},
      {"link to a device",
       [&] {
         fs::create_symlink("/dev/zero", dir_ / "zero.json");
         return dir_ / "zero.json";
       },
       "Not a regular file: @."},
      {"sparse file of 1 GB",
       [&] {
         std::ofstream(dir_ / "huge.txt") << "pitch_um = 150\n";
         fs::resize_file(dir_ / "huge.txt", 1u << 30);
         return dir_ / "huge.txt";
       },
       "File too large: @ (1073741824 bytes, at most 33554432)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make();
    std::string expected = c.expected;
    expected.replace(expected.find('@'), 1, path.string());
    TSHSensor sensor = DefaultSensor();
    bool has_sensor = true;
    TSHReference reference;
    reference.Valid = true;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadCalibrationFile(path, sensor, has_sensor, reference, error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(has_sensor);
    EXPECT_FALSE(reference.Valid);
  }
}

// The reference's description comes from a file name, which may hold any bytes but "/" and NUL.
TEST_F(CalibrationFileInput, DescriptionsOfAnyBytesKeepBothLayoutsReadable) {
  TSHReference reference;
  reference.Valid = true;
  reference.Width = 64;
  reference.Height = 48;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j)
      reference.Spots.push_back({10.0 + 12 * i, 8.0 + 12 * j, 1, 0, false, i, j});
  }
  reference.Grid = FitGrid(reference.Spots, 0);
  reference.SourceText = "reference image M\xfcller\xff\xfe \"x\"\\\r\nspot 9 9 1 1\x01.fits";
  const TSHSensor sensor{150, 5.2, 5, 632.8};
  for (const char* name : {"hostile.json", "hostile.txt"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / name;
    WriteCalibrationFile(path, sensor, reference);
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    if (path.extension() == ".json") {
      const nlohmann::json document = nlohmann::json::parse(content);  // throws on bad bytes
      EXPECT_EQ(document.at("source"),
                "reference image M\xEF\xBF\xBDller\xEF\xBF\xBD\xEF\xBF\xBD \"x\"\\\r\nspot 9 9 1 "
                "1\x01.fits");
    } else {
      // The line break in the description must not start a spot line of its own.
      EXPECT_NE(content.find("# source: reference image M\xfc"), std::string::npos);
      EXPECT_EQ(content.find("\nspot 9 9"), std::string::npos);
    }
    TSHSensor read = DefaultSensor();
    bool has_sensor = false;
    TSHReference back;
    std::string error;
    ASSERT_TRUE(ReadCalibrationFile(path, read, has_sensor, back, error)) << error;
    ASSERT_EQ(back.Spots.size(), reference.Spots.size());
    EXPECT_EQ(back.Spots.back().I, 3);
    EXPECT_EQ(back.Spots.back().J, 3);
  }
}

}  // namespace
}  // namespace orvo

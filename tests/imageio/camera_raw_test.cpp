#include "imageio/camera_raw.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "imageio/image_load.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(ORVO_FIXTURES_DIR) / "raw";

class CameraRawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvo_raw_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(CameraRawTest, MissingLibraryNamesEveryCandidate) {
  const std::string in_lib = (dir_ / "lib" / "libraw.so.20").string();
  const std::string beside = (dir_ / "libraw.so.20").string();
  EXPECT_EQ(ProbeLibRaw({in_lib, beside}), "LibRaw not found (" + in_lib + ", " + beside + ")");
}

TEST(CameraRawLibrary, CandidatesSearchTheProgramFoldersFirst) {
  const TStringArray candidates = CameraRawLibraryCandidates();
  ASSERT_GE(candidates.size(), 3u);
  // The program's folder is the one that holds this very test program.
  const fs::path folder = fs::path(candidates[1]).parent_path();
  EXPECT_TRUE(fs::is_regular_file(folder / program_invocation_short_name)) << folder;
  EXPECT_EQ(fs::path(candidates[0]), folder / "lib" / fs::path(candidates[1]).filename());
  // The system library comes last and by name only, so the loader's own search finds it.
  EXPECT_EQ(candidates[2].find('/'), std::string::npos);
}

TEST(CameraRawLibrary, LibraryWithoutTheEntryPointsIsRefused) {
  // zlib is always loadable and has none of LibRaw's entry points.
  EXPECT_EQ(ProbeLibRaw({"libz.so.1"}), "LibRaw without libraw_init");
}

nlohmann::json RawManifest() {
  std::ifstream in(kFixtures / "manifest.json");
  return nlohmann::json::parse(in);
}

// The rule the fixture writer used for every pixel.
double FixtureValue(const std::string& cfa, int black, int row, int col) {
  const char colour = cfa[2 * (row & 1) + (col & 1)];
  const double base = colour == 'R' ? 1000 : colour == 'G' ? 2000 : 3000;
  return black + base + 10 * (row / 8) + (col / 8);
}

TEST(CameraRawFixtures, MosaicPatternAndCameraInformation) {
  if (!fs::exists(kFixtures / "manifest.json")) GTEST_SKIP() << "no " << kFixtures;
  if (!LoadLibRaw()) GTEST_SKIP() << "no LibRaw library on this system";
  const nlohmann::json manifest = RawManifest();
  for (const auto& [name, entry] : manifest["files"].items()) {
    SCOPED_TRACE(name);
    const std::string file = (kFixtures / name).string();
    const std::string cfa = entry["cfa"];
    const int black = entry["black"];
    TOrvoCameraRaw raw;
    std::string error;
    ASSERT_TRUE(ReadCameraRaw(file, raw, error)) << error;
    ASSERT_TRUE(raw.IsBayer);
    EXPECT_EQ(raw.Pattern, cfa);
    ASSERT_EQ(raw.Width, entry["width"].get<int>());
    ASSERT_EQ(raw.Height, entry["height"].get<int>());
    ASSERT_EQ(raw.Mosaic.width(), raw.Width);
    ASSERT_EQ(raw.Mosaic.height(), raw.Height);
    EXPECT_TRUE(raw.R.empty() && raw.G.empty() && raw.B.empty());
    int wrong = 0;
    for (int y = 0; y < raw.Height; ++y) {
      for (int x = 0; x < raw.Width; ++x)
        wrong += raw.Mosaic(y, x) != FixtureValue(cfa, black, y, x);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(raw.MaxValue, entry["white"].get<double>());
    EXPECT_DOUBLE_EQ(raw.ExposureTime, entry["exposure_s"].get<double>());
    EXPECT_EQ(raw.Iso, entry["iso"].get<double>());
    EXPECT_EQ(CameraRawExposureTime(file), entry["exposure_s"].get<double>());
    EXPECT_EQ(ImageExposureTime(file), entry["exposure_s"].get<double>());
  }
}

TEST(CameraRawFixtures, LoaderDemosaicsWithTheFilePattern) {
  if (!fs::exists(kFixtures / "manifest.json")) GTEST_SKIP() << "no " << kFixtures;
  if (!LoadLibRaw()) GTEST_SKIP() << "no LibRaw library on this system";
  const nlohmann::json manifest = RawManifest();
  for (const auto& [name, entry] : manifest["files"].items()) {
    SCOPED_TRACE(name);
    const std::string cfa = entry["cfa"];
    const int black = entry["black"];
    TOrvoRawImage image;
    std::string error;
    ASSERT_TRUE(LoadRawImage((kFixtures / name).string(), image, error)) << error;
    ASSERT_TRUE(image.IsColour);
    EXPECT_EQ(image.MaxValue, entry["white"].get<double>());
    TOrvoCameraRaw raw;
    ASSERT_TRUE(ReadCameraRaw((kFixtures / name).string(), raw, error));
    EXPECT_EQ(image.Info, "RAW " + raw.Camera + " 64 x 48 " + cfa + ", 2.5 s, ISO 800");
    // Away from the 8-pixel steps of the rule every plane is flat at its colour's base, so
    // a swapped pattern would show as a wrong base.
    const int y = 4, x = 4;
    EXPECT_EQ(image.R(y, x), black + 1000);
    EXPECT_EQ(image.G(y, x), black + 2000);
    EXPECT_EQ(image.B(y, x), black + 3000);
  }
}

TEST_F(CameraRawTest, BadFilesGiveTheirMessages) {
  if (!LoadLibRaw()) GTEST_SKIP() << "no LibRaw library on this system";
  const std::string empty = (dir_ / "empty.cr2").string();
  std::ofstream(empty).close();
  TOrvoRawImage image;
  std::string error;
  EXPECT_FALSE(LoadRawImage(empty, image, error));
  EXPECT_EQ(error, "empty file");

  QImage picture(32, 32, QImage::Format_RGB32);
  picture.fill(Qt::gray);
  const std::string jpeg = (dir_ / "photo.nef").string();
  ASSERT_TRUE(picture.save(QString::fromStdString(jpeg), "JPEG"));
  EXPECT_FALSE(LoadRawImage(jpeg, image, error));
  EXPECT_EQ(error.rfind("LibRaw: ", 0), 0u) << error;
  EXPECT_GT(error.size(), 8u);
  EXPECT_TRUE(image.R.empty());
  EXPECT_TRUE(std::isnan(CameraRawExposureTime(jpeg)));
  EXPECT_EQ(ImageExposureTime(jpeg), 0);
}

}  // namespace
}  // namespace orvo

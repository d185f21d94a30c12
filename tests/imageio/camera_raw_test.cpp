/*
 * Follows camera RAW support from the search for the LibRaw library to the finished image.
 * ReadCameraRaw is checked for the undemosaiced data and LoadRawImage for the colour planes made
 * from the same file. The expected pixels come from a manifest with a formula, or from a small DNG
 * that is put together here byte by byte. Tests that decode files skip themselves when LibRaw
 * cannot be loaded, while the candidate and probe tests run without it.
 */
#include "imageio/camera_raw.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "imageio/image_load.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(ORVO_FIXTURES_DIR) / "raw";

// TearDown deletes the folder with its contents, so tests in this fixture may leave their files
// behind.
class CameraRawTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("orvo_raw_"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Neither path exists in the fresh folder, so the message has to list both, in the order in which
// they were given.
TEST_F(CameraRawTest, MissingLibraryNamesEveryCandidate) {
  const std::string in_lib = (dir_ / "lib" / "libraw.so.20").string();
  const std::string beside = (dir_ / "libraw.so.20").string();
  EXPECT_EQ(ProbeLibRaw({in_lib, beside}), "LibRaw not found (" + in_lib + ", " + beside + ")");
}

TEST(CameraRawLibrary, CandidatesSearchTheProgramFoldersFirst) {
  const TStringArray candidates = CameraRawLibraryCandidates();
  // An assertion that stops the test, because indexes 0 to 2 are read below.
  ASSERT_GE(candidates.size(), 3u);
  // The program's folder is the one that holds this very test program.
  const fs::path folder = fs::path(candidates[1]).parent_path();
  // program_invocation_short_name is the C library's name of the running executable without its
  // folder.
  EXPECT_TRUE(fs::is_regular_file(folder / program_invocation_short_name)) << folder;
  EXPECT_EQ(fs::path(candidates[0]), folder / "lib" / fs::path(candidates[1]).filename());
  // The system library comes last and by name only, so the loader's own search finds it.
  EXPECT_EQ(candidates[2].find('/'), std::string::npos);
}

TEST(CameraRawLibrary, LibraryWithoutTheEntryPointsIsRefused) {
  // zlib is always loadable and has none of LibRaw's entry points.
  EXPECT_EQ(ProbeLibRaw({"libz.so.1"}), "LibRaw without libraw_init");
}

// parse throws on a missing or empty file, so the tests look for manifest.json before they call
// this.
nlohmann::json RawManifest() {
  std::ifstream in(kFixtures / "manifest.json");
  return nlohmann::json::parse(in);
}

// The rule the fixture writer used for every pixel.
double FixtureValue(const std::string& cfa, int black, int row, int col) {
  // The pattern is a 2 x 2 cell written row by row. Row 3, col 4 gives index 2 * 1 + 0 = 2, the
  // second G of RGGB.
  const char colour = cfa[2 * (row & 1) + (col & 1)];
  const double base = colour == 'R' ? 1000 : colour == 'G' ? 2000 : 3000;
  // Both divisions are integer, so a colour keeps one value within an 8 x 8 block. Row 17, col 9
  // adds 10 * 2 + 1 = 21 to the base.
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
    // A Bayer file fills the mosaic and leaves the colour planes empty; the linear DNG further
    // down expects the reverse.
    EXPECT_TRUE(raw.R.empty() && raw.G.empty() && raw.B.empty());
    // Mismatches are counted and checked once, so a wrong pattern gives one failure and not
    // thousands.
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
    // The raw reader runs again just to supply the camera name for the expected description.
    TOrvoCameraRaw raw;
    ASSERT_TRUE(ReadCameraRaw((kFixtures / name).string(), raw, error));
    // Size, exposure and ISO are written out here, so a fixture added to the manifest must share
    // them or this line fails.
    EXPECT_EQ(image.Info, "RAW " + raw.Camera + " 64 x 48 " + cfa + ", 2.5 s, ISO 800");
    // Away from the 8-pixel steps of the rule every plane is flat at its colour's base, so
    // a swapped pattern would show as a wrong base.
    const int y = 4, x = 4;
    // Row 4 and column 4 and their direct neighbours 3 to 5 lie in the first 8 x 8 block, where
    // both step terms are zero.
    EXPECT_EQ(image.R(y, x), black + 1000);
    EXPECT_EQ(image.G(y, x), black + 2000);
    EXPECT_EQ(image.B(y, x), black + 3000);
  }
}

// A minimal linear (already demosaiced) DNG: 16-bit RGB, R = 1000 + x, G = 2000 + y,
// B = 3000 + x + y, exposure 1/4 s, no ISO. LibRaw reports no filter pattern for it.
std::string LinearDng(int width, int height) {
  // One TIFF directory entry before layout. The value holds encoded bytes and may be longer than
  // the four that fit into the entry itself.
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::string value;
  };
  // Writes its arguments one after another, low byte first, each in the width of its own type. The
  // casts at the calls therefore matter: a plain int in place of a uint16_t would take four bytes
  // and shift what follows.
  auto pack = [](auto... values) {
    std::string bytes;
    auto put = [&bytes](auto v) {
      for (size_t i = 0; i < sizeof(v); ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    (put(values), ...);
    return bytes;
  };
  auto shorts = [&](uint16_t tag, auto... v) {
    return Entry{tag, 3, sizeof...(v), pack(static_cast<uint16_t>(v)...)};
  };
  auto longs = [&](uint16_t tag, uint32_t v) { return Entry{tag, 4, 1, pack(v)}; };
  // TIFF counts the closing zero byte of a text, so "Orvo" has a count of 5.
  auto ascii = [](uint16_t tag, const std::string& text) {
    return Entry{tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'};
  };
  std::string pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels += pack(static_cast<uint16_t>(1000 + x), static_cast<uint16_t>(2000 + y),
                     static_cast<uint16_t>(3000 + x + y));
    }
  }
  std::string identity;
  // Nine signed fractions of eight bytes form a 3 x 3 unit matrix: i % 4 == 0 holds for 0, 4 and
  // 8, the diagonal.
  for (int i = 0; i < 9; ++i) identity += pack(static_cast<int32_t>(i % 4 == 0), int32_t{1});
  // TIFF wants the entries in ascending tag order, so a new one has to go in at its place and not
  // at the end.
  const std::vector<Entry> entries = {longs(254, 0),
                                      longs(256, width),
                                      longs(257, height),
                                      shorts(258, 16, 16, 16),
                                      shorts(259, 1),
                                      shorts(262, 34892),
                                      ascii(271, "Orvo"),
                                      ascii(272, "Linear Test"),
                                      longs(273, 0),  // strip offset, filled in below
                                      shorts(277, 3),
                                      longs(278, height),
                                      longs(279, static_cast<uint32_t>(pixels.size())),
                                      shorts(284, 1),
                                      Entry{33434, 5, 1, pack(uint32_t{1}, uint32_t{4})},
                                      Entry{50706, 1, 4, std::string("\x01\x04\x00\x00", 4)},
                                      ascii(50708, "Orvo Linear Test"),
                                      longs(50717, 65535),
                                      Entry{50721, 10, 9, identity},
                                      shorts(50778, 21)};
  // Two bytes for the count, 12 for an entry and 4 for the next directory's offset. The 19 entries
  // give 234 bytes, so values stored outside the directory begin at 8 + 234 = 242.
  const uint32_t ifd_size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  std::string ifd = pack(static_cast<uint16_t>(entries.size()));
  std::string extra;
  size_t strip_entry = 0;
  for (const Entry& e : entries) {
    if (e.tag == 273) strip_entry = ifd.size();
    ifd += pack(e.tag, e.type, e.count);
    // A value of up to four bytes sits in the entry itself, filled up with zeros; a longer one
    // goes to extra and leaves its file offset here.
    if (e.value.size() <= 4) {
      ifd += e.value + std::string(4 - e.value.size(), '\0');
    } else {
      ifd += pack(static_cast<uint32_t>(8 + ifd_size + extra.size()));
      extra += e.value;
      // Keeps offsets even, as TIFF requires. The five bytes of "Orvo" at 248 are padded to six,
      // so the next text starts at 254.
      if (extra.size() % 2) extra += '\0';
    }
  }
  ifd += pack(uint32_t{0});
  // The pixels follow extra, whose size is final only after the loop. Adding 8 skips the tag, type
  // and count of the strip entry, and four bytes replace four, so no offset moves.
  ifd.replace(strip_entry + 8, 4, pack(static_cast<uint32_t>(8 + ifd_size + extra.size())));
  return std::string("II*\0", 4) + pack(uint32_t{8}) + ifd + extra + pixels;
}

TEST_F(CameraRawTest, OtherSensorsAreProcessedToLinearRgb) {
  if (!LoadLibRaw()) GTEST_SKIP() << "no LibRaw library on this system";
  const std::string file = (dir_ / "linear.dng").string();
  // The unnamed stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(file, std::ios::binary) << LinearDng(32, 24);
  TOrvoCameraRaw raw;
  std::string error;
  ASSERT_TRUE(ReadCameraRaw(file, raw, error)) << error;
  EXPECT_FALSE(raw.IsBayer);
  EXPECT_TRUE(raw.Mosaic.empty());
  EXPECT_EQ(raw.Pattern, "");
  ASSERT_EQ(raw.Width, 32);
  ASSERT_EQ(raw.Height, 24);
  EXPECT_EQ(raw.MaxValue, 65535);
  EXPECT_EQ(raw.Camera, "Orvo Linear Test");
  EXPECT_EQ(raw.ExposureTime, 0.25);
  // A missing ISO is reported as NaN, not as zero, and the description below leaves it out.
  EXPECT_TRUE(std::isnan(raw.Iso));
  int wrong = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      wrong += raw.R(y, x) != 1000 + x || raw.G(y, x) != 2000 + y || raw.B(y, x) != 3000 + x + y;
    }
  }
  EXPECT_EQ(wrong, 0);

  TOrvoRawImage image;
  ASSERT_TRUE(LoadRawImage(file, image, error)) << error;
  EXPECT_TRUE(image.IsColour);
  EXPECT_EQ(image.B(5, 7), 3012);
  EXPECT_EQ(image.Info, "RAW Orvo Linear Test 32 x 24, 0.25 s");
}

TEST_F(CameraRawTest, BadFilesGiveTheirMessages) {
  if (!LoadLibRaw()) GTEST_SKIP() << "no LibRaw library on this system";
  const std::string empty = (dir_ / "empty.cr2").string();
  std::ofstream(empty).close();
  TOrvoRawImage image;
  std::string error;
  EXPECT_FALSE(LoadRawImage(empty, image, error));
  EXPECT_EQ(error, "empty.cr2: empty file");

  QImage picture(32, 32, QImage::Format_RGB32);
  picture.fill(Qt::gray);
  const std::string jpeg = (dir_ / "photo.nef").string();
  // JPEG data under a RAW file name: the name leads it to the RAW reader, which then has to refuse
  // the content.
  ASSERT_TRUE(picture.save(QString::fromStdString(jpeg), "JPEG"));
  EXPECT_FALSE(LoadRawImage(jpeg, image, error));
  // Named, and said to be the file's fault, with LibRaw's own words after it.
  EXPECT_EQ(error.rfind("photo.nef: damaged or not a camera RAW file (LibRaw: ", 0), 0u) << error;
  EXPECT_EQ(error.back(), ')') << error;
  EXPECT_TRUE(image.R.empty());
  EXPECT_TRUE(std::isnan(CameraRawExposureTime(jpeg)));
  // Without an exposure time the RAW helper gives NaN, while the general one gives 0.
  EXPECT_EQ(ImageExposureTime(jpeg), 0);
}

}  // namespace
}  // namespace orvo

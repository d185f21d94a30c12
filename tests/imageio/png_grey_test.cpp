/*
 * Checks the grey PNG readers against files that libpng writes on the spot, so the expected
 * samples come from a formula and not from stored images. Each test writes a file of known samples
 * into the fixture's temporary directory and reads it back, either untouched or after its bytes
 * were altered or cut. Full reads are compared sample by sample, and failing reads by their
 * result, message and emptied plane. The size reader is tried apart, on one good header and on
 * several unusable ones.
 */
#include "imageio/png_grey.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvo {
namespace {

namespace fs = std::filesystem;

// The modulo keeps the value within the sample depth. At 16 bits the far corner (36, 20) sums to
// 135064 and wraps to 3992; at 8 bits it sums to 1452 and wraps to 172.
uint16_t Sample(int depth, int x, int y) {
  return uint16_t(depth == 16 ? (x * 2741 + y * 977 + x * x * 13) % 65536
                              : (x * 7 + y * y * 3) % 256);
}

// A grey PNG of 37 x 21 pixels written by libpng with `filters` (one type, or all of them for
// libpng's choice row by row).
void WriteGreyPng(const fs::path& file, int depth, int filters) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_IHDR(png, info, 37, 21, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  // Sized for two bytes per sample; at 8 bits libpng takes only the first 37 bytes.
  std::vector<png_byte> row(37 * 2);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 37; ++x) {
      const uint16_t v = Sample(depth, x, y);
      if (depth == 16) {
        // PNG stores 16-bit samples high byte first: Sample(16, 1, 0) is 2754, written as 0x0A,
        // 0xC2.
        row[2 * x] = png_byte(v >> 8);
        row[2 * x + 1] = png_byte(v & 0xFF);
      } else {
        row[x] = png_byte(v);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
}

class PngGreyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files,
    // which TearDown would otherwise delete.
    dir_ = fs::temp_directory_path() / ("orvo_png_grey_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Every filter type of PNG, at 8 and 16 bits, reads back as the samples written, into a plane
// and as samples read ahead.
TEST_F(PngGreyTest, EveryRowFilterReadsBackExactly) {
  const struct {
    const char* name;
    int filters;
  } filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                 {"avg", PNG_FILTER_AVG},   {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
  for (const int depth : {8, 16}) {
    for (const auto& filter : filters) {
      SCOPED_TRACE(std::string(filter.name) + " " + std::to_string(depth));
      const fs::path file = dir_ / (std::string(filter.name) + std::to_string(depth) + ".png");
      WriteGreyPng(file, depth, filter.filters);
      TDoubleImage plane;
      TGreySamples samples;
      bool sixteen = false;
      std::string error;
      ASSERT_EQ(ReadGreyPng(file.string(), plane, sixteen, error), TGreyPngRead::Read) << error;
      ASSERT_EQ(ReadGreyPngSamples(file.string(), samples, error), TGreyPngRead::Read) << error;
      ASSERT_EQ(plane.width(), 37);
      ASSERT_EQ(plane.height(), 21);
      EXPECT_EQ(sixteen, depth == 16);
      EXPECT_EQ(samples.Sixteen, depth == 16);
      // Mismatches are counted and checked once, so a broken filter gives one failure and not one
      // per pixel; a pixel wrong in both outputs counts twice.
      int wrong = 0;
      for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 37; ++x) {
          // 8-bit samples are expected stretched to the 16-bit range: 255 * 257 = 65535, and a
          // sample of 10 reads as 2570.
          const unsigned expected = Sample(depth, x, y) * (depth == 8 ? 257u : 1u);
          wrong += plane(y, x) != expected;
          wrong += samples.Values[static_cast<size_t>(y) * 37 + x] != expected;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// A flaw in the image data is told by libpng, as for any other file.
TEST_F(PngGreyTest, DamagedImageDataFailsWithTheDecodersReason) {
  const fs::path file = dir_ / "good.png";
  WriteGreyPng(file, 16, PNG_ALL_FILTERS);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t data = bytes.find("IDAT");
  ASSERT_NE(data, std::string::npos);
  // The chunk's data starts 4 bytes after the found type name, so this changes its seventh byte,
  // past the two-byte zlib header. The chunk's CRC no longer matches.
  bytes[data + 10] = static_cast<char>(bytes[data + 10] ^ 0x5A);
  const fs::path damaged = dir_ / "damaged.png";
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // read below.
  std::ofstream(damaged, std::ios::binary) << bytes;
  // Starts non-empty, so the last check shows that a failed read clears the plane.
  TDoubleImage plane(37, 21);
  bool sixteen = false;
  std::string error;
  EXPECT_EQ(ReadGreyPng(damaged.string(), plane, sixteen, error), TGreyPngRead::Failed);
  EXPECT_EQ(error.rfind("Cannot read damaged.png: ", 0), 0u) << error;
  EXPECT_TRUE(plane.empty());
}

// The size comes from a sound header only: a damaged header, a cut file or another file tells
// none.
TEST_F(PngGreyTest, SizeFromTheHeader) {
  const fs::path file = dir_ / "grey.png";
  WriteGreyPng(file, 8, PNG_FILTER_NONE);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::string damaged = bytes;
  // Bytes 16 to 19 hold the width, high byte first, so flipping the low bit of byte 18 turns 37
  // into 293.
  damaged[18] = static_cast<char>(damaged[18] ^ 1);  // the width, under the header's CRC
  // The signature and header chunk take 33 bytes, so the cut at 30 falls inside the header's CRC.
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"cut.png", bytes.substr(0, 30)}, {"damaged.png", damaged}, {"text.png", "P2 1 1"}};
  int width = 0;
  int height = 0;
  ASSERT_TRUE(ReadPngSize(file.string(), width, height));
  EXPECT_EQ(width, 37);
  EXPECT_EQ(height, 21);
  for (const auto& f : files) {
    std::ofstream(dir_ / f.name, std::ios::binary) << f.bytes;
    EXPECT_FALSE(ReadPngSize((dir_ / f.name).string(), width, height)) << f.name;
  }
  EXPECT_FALSE(ReadPngSize((dir_ / "missing.png").string(), width, height));
}

}  // namespace
}  // namespace orvo

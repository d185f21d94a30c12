/*
 * Checks that frames of doubles survive being written as PNG, TIFF and FITS. PNG and TIFF go
 * through real files and are read back with QImage, while FITS is checked on the bytes in memory,
 * decoded by the small helpers here and not by a reader of the program. The test frames hold whole
 * numbers within the sample range, so the comparisons can be exact. The files share one folder
 * that lasts as long as the process, so their names must differ.
 */
#include "sim/sim_image_file.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "test_folder.h"

namespace orvo {
namespace {

// A frame holding both ends of the scale and a ramp between them.
TDoubleImage Ramp(int width, int height, double full) {
  // Neighbours differ along both rows and columns, so swapped or shifted samples show up: with
  // full = 255, row 1, column 2 holds (977 + 262) mod 256 = 215. The two corners are set
  // afterwards to make sure that both ends of the scale occur.
  TDoubleImage f(width, height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) f(r, c) = std::fmod(r * 977.0 + c * 131.0, full + 1);
  f(0, 0) = 0;
  f(height - 1, width - 1) = full;
  return f;
}

// One folder of this process: test programs running at the same time never share it.
std::filesystem::path TempFile(const std::string& name) {
  // Static, so the folder is made at the first call and outlives it; a local one would be deleted
  // on return, before the caller could write its file.
  static const testing::TestFolder folder("sim_image_file");
  return folder / name;
}

TEST(SimImageFile, RasterFilesReadBackThroughQImage) {
  struct Case {
    TSimFormat format;
    int bits;
    const char* name;
  } cases[] = {{TSimFormat::Png, 16, "a16.png"},
               {TSimFormat::Png, 8, "a8.png"},
               {TSimFormat::Tiff, 16, "a16.tif"}};
  for (const Case& k : cases) {
    const double full = k.bits == 8 ? 255 : 65535;
    const TDoubleImage frame = Ramp(37, 23, full);
    const auto path = TempFile(k.name);
    WriteSimImage(path.string(), frame, k.format, k.bits, 1);
    QImage image(QString::fromStdString(path.string()));
    ASSERT_FALSE(image.isNull()) << k.name;
    // Fatal, because the format decides whether the loop below may read one or two bytes per
    // pixel.
    ASSERT_EQ(image.format(), k.bits == 8 ? QImage::Format_Grayscale8 : QImage::Format_Grayscale16)
        << k.name;
    ASSERT_EQ(image.width(), 37);
    ASSERT_EQ(image.height(), 23);
    int mismatches = 0;
    for (int r = 0; r < 23; ++r) {
      // Fetched for each row because QImage pads rows to a multiple of 4 bytes: 37 pixels of 8
      // bits take 40.
      const uchar* line = image.constScanLine(r);
      for (int c = 0; c < 37; ++c) {
        uint16_t v = line[c];
        // QImage holds 16-bit samples in the machine's own byte order, so copying the two bytes
        // gives the value.
        if (k.bits == 16) std::memcpy(&v, line + 2 * c, 2);
        mismatches += v != frame(r, c);
      }
    }
    EXPECT_EQ(mismatches, 0) << k.name;
  }
}

// The cast to unsigned char matters: a signed char of 0x80 or more would set all higher bits.
// `count` may be at most 4.
uint32_t BigEndian(const std::string& bytes, size_t at, int count) {
  uint32_t v = 0;
  for (int k = 0; k < count; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

// The header card with a keyword, or empty.
std::string FindCard(const std::string& bytes, const std::string& keyword) {
  // Searches the 36 cards of the first block. Keywords are compared without their padding, so
  // "NAXIS" does not match NAXIS1; on a blank card npos + 1 is 0 and the key becomes empty.
  for (size_t at = 0; at + 80 <= 2880; at += 80) {
    std::string key = bytes.substr(at, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    if (key == keyword) return bytes.substr(at, 80);
  }
  return "";
}

TEST(SimImageFile, FitsBlocksHeaderAndData) {
  const TDoubleImage frame = Ramp(50, 30, 65535);
  // The 50 * 30 samples of 2 bytes make 3000 bytes, which need two data blocks; with the header
  // that is 8640 bytes.
  const std::string b16 = SimFitsBytes(frame, 16, 2.5);
  // Header: one block of 36 cards with the fixed-format values from column 11 to 30.
  EXPECT_EQ(b16.size(), 2880 * (1 + (50 * 30 * 2 + 2879) / 2880));
  EXPECT_EQ(FindCard(b16, "SIMPLE").substr(0, 30), "SIMPLE  =                    T");
  EXPECT_EQ(FindCard(b16, "BITPIX").substr(0, 30), "BITPIX  =                   16");
  EXPECT_EQ(FindCard(b16, "NAXIS").substr(0, 30), "NAXIS   =                    2");
  EXPECT_EQ(FindCard(b16, "NAXIS1").substr(0, 30), "NAXIS1  =                   50");
  EXPECT_EQ(FindCard(b16, "NAXIS2").substr(0, 30), "NAXIS2  =                   30");
  EXPECT_EQ(FindCard(b16, "BZERO").substr(0, 30), "BZERO   =                32768");
  EXPECT_EQ(FindCard(b16, "EXPTIME").substr(0, 30), "EXPTIME =                  2.5");
  EXPECT_EQ(FindCard(b16, "END"), std::string("END") + std::string(77, ' '));
  // Data: signed big-endian samples, value - 32768, rows from the top.
  for (const auto& [r, c] : {std::pair{0, 0}, {0, 1}, {1, 0}, {17, 33}, {29, 49}}) {
    const size_t at = 2880 + 2 * (static_cast<size_t>(r) * 50 + c);
    // The cast restores the sign: a pixel of 0 is stored as 0x8000, read as -32768, and gives 0
    // again after adding 32768.
    const int16_t raw = static_cast<int16_t>(BigEndian(b16, at, 2));
    EXPECT_EQ(raw + 32768, frame(r, c)) << r << "," << c;
  }
  // The data end 3000 bytes after the header, so the last byte belongs to the zero fill of the
  // block.
  EXPECT_EQ(b16.back(), '\0');

  // Three columns and two rows: the sample at row 1, column 2 is the sixth and starts 20 bytes
  // into the data. The values are exact as floats, so they can be compared for equality.
  TDoubleImage real(3, 2);
  real(0, 0) = 0.25;
  real(1, 2) = 65535;
  real(0, 1) = 1234.5;
  const std::string b32 = SimFitsBytes(real, 32, 1);
  EXPECT_EQ(FindCard(b32, "BITPIX").substr(0, 30), "BITPIX  =                  -32");
  EXPECT_EQ(FindCard(b32, "BZERO"), "");
  EXPECT_EQ(b32.size(), 5760u);
  EXPECT_EQ(std::bit_cast<float>(BigEndian(b32, 2880, 4)), 0.25f);
  EXPECT_EQ(std::bit_cast<float>(BigEndian(b32, 2884, 4)), 1234.5f);
  EXPECT_EQ(std::bit_cast<float>(BigEndian(b32, 2880 + 20, 4)), 65535.0f);
}

TEST(SimImageFile, UnwritablePathThrows) {
  const TDoubleImage frame(4, 4);
  for (TSimFormat f : {TSimFormat::Png, TSimFormat::Fits})
    EXPECT_THROW(WriteSimImage("/nonexistent-folder/x" + SimFormatExtension(f), frame, f, 16, 1),
                 std::runtime_error);
}

}  // namespace
}  // namespace orvo

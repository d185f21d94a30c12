/*
 * Loads images through LoadRawImage and checks planes, Info text, MaxValue and error messages. The
 * inputs are written by Qt, assembled byte by byte where Qt's writer gives too little control, or
 * taken from a fixture folder with a manifest. Values are compared exactly except for JPEG: PNG
 * and TIFF data read as 8-bit carries the factor kEightBit, while JPEG and BMP give whole numbers.
 * Several tests reuse one image record or fill it beforehand, to show that nothing from an earlier
 * load survives. ReadGreySamples followed by LoadGreySamples is held to the result of a direct
 * load.
 */
#include "imageio/raster.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QImage>
#include <QImageWriter>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "imageio/image_load.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// 1/257 in single precision, as the loader applies it to 8-bit PNG and TIFF data.
const double kEightBit = static_cast<double>(1.0f / 257.0f);

// Gives each test a fresh folder, removed afterwards. Save and WriteBytes return the full path, so
// a call can be passed straight to the loader.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("orvo_raster_"); }
  void TearDown() override { fs::remove_all(dir_); }

  // The extension in the name selects the format that Qt writes. A negative quality leaves the
  // writer at its default.
  std::string Save(const QImage& image, const std::string& name, int quality = -1) {
    const std::string file = (dir_ / name).string();
    QImageWriter writer(QString::fromStdString(file));
    if (quality >= 0) writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return file;
  }

  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    const std::string file = (dir_ / name).string();
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  fs::path dir_;
};

// Calls value(x, y) with the column first, whereas planes are indexed (y, x); keep this in mind
// when comparing the two.
QImage Grey16(int w, int h, const std::function<uint16_t(int, int)>& value) {
  QImage image(w, h, QImage::Format_Grayscale16);
  for (int y = 0; y < h; ++y) {
    // Rows are fetched one by one with scanLine because Qt pads them to a multiple of four bytes:
    // 17 samples take 34 bytes but occupy 36.
    auto* row = reinterpret_cast<uint16_t*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = value(x, y);
  }
  return image;
}

QImage Grey8(int w, int h, const std::function<uint8_t(int, int)>& value) {
  QImage image(w, h, QImage::Format_Grayscale8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.scanLine(y)[x] = value(x, y);
  }
  return image;
}

TEST_F(RasterTest, EightBitPngUsesTheSinglePrecisionFactor) {
  const std::string file =
      Save(Grey8(20, 18, [](int x, int y) { return uint8_t(x * 12 + y); }), "a.png");
  TOrvoRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(file, image, error)) << error;
  EXPECT_EQ(image.Info, "PNG 20x18, mono, 8 bit");
  EXPECT_EQ(image.MaxValue, 255);
  EXPECT_FALSE(image.IsColour);
  EXPECT_TRUE(image.G.empty() && image.B.empty());
  // Row 3, column 5 was written as 5 * 12 + 3 = 63. The loader's path is repeated step by step,
  // times 257 and then times the factor, because plain 63 would not compare equal.
  EXPECT_EQ(image.R(3, 5), (5 * 12 + 3) * 257 * kEightBit);
  // 255 becomes 254.99999994, not 255.
  const std::string white = Save(Grey8(16, 16, [](int, int) { return uint8_t(255); }), "w.png");
  ASSERT_TRUE(LoadRawImage(white, image, error));
  EXPECT_NEAR(image.R(0, 0), 254.99999994, 1e-8);
  EXPECT_NE(image.R(0, 0), 255.0);
}

TEST_F(RasterTest, SixteenBitDetectionInPngAndTiff) {
  struct Case {
    const char* name;
    uint16_t odd_sample;  // one sample of a 16-bit image; all others are multiples of 257
    bool sixteen;
  } cases[] = {
      {"deep.png", 1000, true},        {"deep.tif", 1000, true},  {"deep.tiff", 65534, true},
      {"shallow.png", 257 * 3, false}, {"shallow.tif", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The odd sample sits in the very last pixel, so a check that stops early or samples sparsely
    // would miss it and report 8 bits.
    const QImage source = Grey16(17, 19, [&](int x, int y) {
      return x == 16 && y == 18 ? c.odd_sample : uint16_t(257 * ((x + y) % 256));
    });
    TOrvoRawImage image;
    std::string error;
    ASSERT_TRUE(LoadRawImage(Save(source, c.name), image, error)) << error;
    EXPECT_EQ(image.MaxValue, c.sixteen ? 65535 : 255);
    EXPECT_NE(image.Info.find(c.sixteen ? "16 bit" : "8 bit"), std::string::npos) << image.Info;
    const double expected_last = c.sixteen ? c.odd_sample : c.odd_sample * kEightBit;
    EXPECT_EQ(image.R(18, 16), expected_last);
    // Column 3 plus row 2 gives 5, so the file holds 1285. It stays 1285 in a deep file and comes
    // to about 5 in a shallow one.
    EXPECT_EQ(image.R(2, 3), c.sixteen ? 257 * 5 : 257 * 5 * kEightBit);
  }
  TOrvoRawImage image;
  std::string error;
  // A sample of 7 is no multiple of 257, so even this very dark image counts as 16-bit.
  ASSERT_TRUE(LoadRawImage(Save(Grey16(16, 16, [](int, int) { return uint16_t(7); }), "x.tiff"),
                           image, error));
  EXPECT_EQ(image.Info, "TIFF 16x16, mono, 16 bit");
}

TEST_F(RasterTest, ColourGreyAsRgbAndPalette) {
  QImage rgb(16, 16, QImage::Format_RGB888);
  QImage grey_rgb(16, 16, QImage::Format_RGB888);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Red follows the column and green the row, so swapped channels or swapped axes both show up
      // in the checks below.
      rgb.setPixel(x, y, qRgb(x * 10, y * 10, 200));
      grey_rgb.setPixel(x, y, qRgb(x + y, x + y, x + y));
    }
  }
  TOrvoRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(Save(rgb, "rgb.png"), image, error)) << error;
  EXPECT_TRUE(image.IsColour);
  EXPECT_EQ(image.Info, "PNG 16x16, colour, 8 bit");
  EXPECT_EQ(image.R(2, 3), 30 * 257 * kEightBit);
  EXPECT_EQ(image.G(2, 3), 20 * 257 * kEightBit);
  EXPECT_EQ(image.B(2, 3), 200 * 257 * kEightBit);

  // The record still holds the colour planes of rgb.png; loading a grey image must clear G and B
  // as well as the flag.
  ASSERT_TRUE(LoadRawImage(Save(grey_rgb, "grey.png"), image, error)) << error;
  EXPECT_FALSE(image.IsColour);
  EXPECT_TRUE(image.G.empty() && image.B.empty());
  EXPECT_EQ(image.R(4, 5), 9 * 257 * kEightBit);

  QImage palette(16, 16, QImage::Format_Indexed8);
  palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
  // The indices form a chessboard of red and blue, so two neighbouring pixels show whether the
  // table was applied.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) palette.setPixel(x, y, (x + y) % 2);
  }
  ASSERT_TRUE(LoadRawImage(Save(palette, "palette.png"), image, error)) << error;
  EXPECT_TRUE(image.IsColour);
  EXPECT_EQ(image.R(0, 0), 255 * 257 * kEightBit);
  EXPECT_EQ(image.B(0, 1), 255 * 257 * kEightBit);
  EXPECT_EQ(image.R(0, 1), 0);
}

TEST_F(RasterTest, JpegAndBmpAreAlwaysEightBitHighByte) {
  TOrvoRawImage image;
  std::string error;
  // Two flat halves with the edge at column 16, which is a multiple of the 8-pixel JPEG block, so
  // compression hardly disturbs the values.
  const QImage grey = Grey8(32, 24, [](int x, int) { return uint8_t(x < 16 ? 40 : 220); });
  ASSERT_TRUE(LoadRawImage(Save(grey, "a.bmp"), image, error)) << error;
  EXPECT_EQ(image.Info, "BMP 32x24, mono, 8 bit");
  EXPECT_EQ(image.MaxValue, 255);
  // Exact, with no factor: 40 on the 16-bit scale is 40 * 257 = 10280, and its high byte is 40
  // again.
  EXPECT_EQ(image.R(3, 2), 40);
  EXPECT_EQ(image.R(3, 30), 220);

  // The upper-case extension also checks that the format is recognised regardless of case.
  ASSERT_TRUE(LoadRawImage(Save(grey, "a.JPEG", 100), image, error)) << error;
  EXPECT_EQ(image.Info, "JPEG 32x24, mono, 8 bit");
  EXPECT_EQ(image.MaxValue, 255);
  EXPECT_NEAR(image.R(3, 2), 40, 2);
  EXPECT_EQ(image.R(3, 2), std::floor(image.R(3, 2)));  // whole numbers: the high byte
}

std::string BigEndian32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Builds a PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data.
std::string Chunk(const std::string& type, const QByteArray& data) {
  const std::string body = type + data.toStdString();
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : body) {
    crc ^= byte;
    // The CRC-32 of PNG, one bit at a time. 0u - (crc & 1) is all ones when the lowest bit is set
    // and zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return BigEndian32(uint32_t(data.size())) + body + BigEndian32(~crc);
}

// A grey PNG of `depth` bits written byte by byte, optionally Adam7-interlaced (which the direct
// reader leaves to the platform decoder) and with a transparent grey (7).
std::string GreyPng(int w, int h, int depth, bool interlaced, bool transparent,
                    const std::function<uint16_t(int, int)>& value) {
  QByteArray ihdr = QByteArray::fromStdString(BigEndian32(w) + BigEndian32(h));
  // After width and height come the depth, colour type 0 (grey), compression 0 and filter method
  // 0; the interlace byte follows.
  ihdr.append(char(depth)).append(char(0)).append(char(0)).append(char(0));
  ihdr.append(char(interlaced ? 1 : 0));
  struct Pass {
    int x0, y0, dx, dy;
  };
  // Start column, start row and steps of the seven Adam7 passes. At 37 x 21 the first pass takes
  // columns 0, 8, 16, 24, 32 and rows 0, 8, 16. A plain image is one pass over every pixel.
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  QByteArray raw;
  for (const Pass& p : passes) {
    for (int y = p.y0; y < h; y += p.dy) {
      // A pass without columns has no rows in the file, not even their filter bytes; a width of 4
      // would leave the second pass empty.
      if (p.x0 >= w) break;
      raw.append(char(0));  // filter type None
      for (int x = p.x0; x < w; x += p.dx) {
        const uint16_t v = value(x, y);
        if (depth == 16) raw.append(char(v >> 8));
        raw.append(char(v & 0xFF));
      }
    }
  }
  std::string png = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr);
  // The explicit length 2 keeps the leading zero byte, which would otherwise end the string. The
  // chunk takes two bytes even at 8 bits.
  if (transparent) png += Chunk("tRNS", QByteArray("\0\x07", 2));
  // qCompress puts a four-byte length before the zlib stream; IDAT must hold the bare stream, so
  // mid(4) drops it.
  return png + Chunk("IDAT", qCompress(raw).mid(4)) + Chunk("IEND", {});
}

// The direct reader and the platform decoder behind it give the file's samples, a transparent
// grey keeps its value (alpha is dropped, not multiplied in), and a plane left in the record
// serves as memory without showing through.
TEST_F(RasterTest, GreyPngSamplesAreExactWhateverReadsThem) {
  struct Case {
    const char* name;
    int depth;
    bool interlaced, transparent;
  } cases[] = {{"plain16.png", 16, false, false},
               {"plain8.png", 8, false, false},
               {"adam7.png", 16, true, false},
               {"alpha.png", 8, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 8 bits the pixel x = 1, y = 0 has the value 7, the transparent grey, so alpha.png really
    // contains a transparent sample.
    const auto value = [&](int x, int y) {
      return uint16_t(c.depth == 16 ? (x * 2741 + y * 977) % 65536 : (x * 7 + y * 3) % 256);
    };
    const std::string file =
        WriteBytes(c.name, GreyPng(37, 21, c.depth, c.interlaced, c.transparent, value));
    // No earlier plane, one of the right size, and one that is too wide. The stale value -1 cannot
    // be a sample, so a leftover pixel is counted as wrong.
    for (const int stale_width : {0, 37, 40}) {
      TOrvoRawImage image;
      if (stale_width > 0) image.R = TDoubleImage(stale_width, 21, -1.0);
      std::string error;
      ASSERT_TRUE(LoadRawImage(file, image, error)) << error;
      EXPECT_EQ(image.Info,
                std::string(c.depth == 16 ? "PNG 37x21, mono, 16 bit" : "PNG 37x21, mono, 8 bit"));
      ASSERT_EQ(image.R.width(), 37);
      ASSERT_EQ(image.R.height(), 21);
      int wrong = 0;
      for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 37; ++x) {
          const double expected = c.depth == 16 ? value(x, y) : value(x, y) * 257 * kEightBit;
          wrong += image.R(y, x) != expected;
        }
      }
      EXPECT_EQ(wrong, 0) << "stale width " << stale_width;
    }
  }
  // Rows cut off in the middle of the data.
  const std::string whole =
      GreyPng(300, 200, 16, false, false, [](int x, int y) { return uint16_t(x * y); });
  TOrvoRawImage image;
  // The plane already has the size the header announces, so it must be emptied on failure rather
  // than left with some rows filled.
  image.R = TDoubleImage(300, 200);
  std::string error;
  EXPECT_FALSE(
      LoadRawImage(WriteBytes("cut.png", whole.substr(0, whole.size() / 2)), image, error));
  EXPECT_EQ(error.substr(0, 18), "Cannot read cut.pn") << error;
  EXPECT_TRUE(image.R.empty());
}

// The samples of a plain grey PNG read before its turn make exactly the image that loading the
// file would; every other file (and one that fails) gives no samples and is loaded at its turn.
TEST_F(RasterTest, SamplesReadAheadMakeTheImageOfTheFile) {
  // Serves both depths: GreyPng stores only the low byte at 8 bits.
  const auto value = [](int x, int y) { return uint16_t((x * 2741 + y * 977) % 65536); };
  const std::string whole = GreyPng(300, 200, 16, false, false, value);
  QImage rgb(20, 16, QImage::Format_RGB888);
  rgb.fill(qRgb(10, 200, 30));
  // An interlaced, cut, colour, TIFF or missing file must give no samples. tiny.png does give
  // them, although it is narrower than the 15-pixel image refused as too small in
  // BadInputGivesItsMessage, so both ways must report the same outcome.
  const struct {
    std::string file;
    bool read_ahead;
  } cases[] = {
      {WriteBytes("deep.png", whole), true},
      {WriteBytes("shallow.png", GreyPng(40, 30, 8, false, true, value)), true},
      {WriteBytes("tiny.png", GreyPng(12, 30, 16, false, false, value)), true},
      {WriteBytes("adam7.png", GreyPng(40, 30, 16, true, false, value)), false},
      {WriteBytes("cut.png", whole.substr(0, whole.size() / 2)), false},
      {Save(rgb, "rgb.png"), false},
      {Save(Grey16(30, 20, value), "grey.tif"), false},
      {(dir_ / "missing.png").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TGreySamples samples = ReadGreySamples(c.file);
    // Empty Values are the only sign that a file was not read ahead; no error text is returned.
    ASSERT_EQ(!samples.Values.empty(), c.read_ahead);
    if (!c.read_ahead) continue;
    TOrvoRawImage direct, ahead;
    std::string direct_error, ahead_error;
    const bool direct_ok = LoadRawImage(c.file, direct, direct_error);
    // A plane left from an image before lends its memory.
    const bool ahead_ok =
        LoadGreySamples(std::move(samples), ahead, ahead_error, TDoubleImage(300, 200, -1.0));
    // Compared with the direct load instead of fixed values, so a refused image must fail both
    // ways with the same message.
    EXPECT_EQ(ahead_ok, direct_ok);
    EXPECT_EQ(ahead_error, direct_error);
    EXPECT_EQ(ahead.Info, direct.Info);
    EXPECT_EQ(ahead.MaxValue, direct.MaxValue);
    EXPECT_FALSE(ahead.IsColour);
    EXPECT_TRUE(ahead.R == direct.R);
  }
}

TEST_F(RasterTest, BadInputGivesItsMessage) {
  // A PNG header that claims 100000 x 100000 pixels, with a valid checksum.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length 5 is given because the bytes contain zeros: depth 8, then grey, compression, filter
  // and interlace all zero.
  std::string ihdr = "IHDR" + be32(100000) + be32(100000) + std::string("\x08\x00\x00\x00\x00", 5);
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : ihdr) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  // The length 13 is 4 + 4 for the size plus those 5 bytes. With a correct checksum the header
  // itself is valid, and the file ends right after it.
  const std::string huge = "\x89PNG\r\n\x1a\n" + be32(13) + ihdr + be32(~crc);

  std::string valid_png;
  {
    // A varied pattern; half of this valid file becomes truncated.png below.
    const std::string file =
        Save(Grey8(64, 64, [](int x, int y) { return uint8_t(x ^ y); }), "v.png");
    std::ifstream in(file, std::ios::binary);
    valid_png.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected_start;
  } cases[] = {
      {"empty.png", "", "Cannot read empty.png: "},
      {"text.png", "this is not a picture\n", "Cannot read text.png: "},
      {"truncated.png", valid_png.substr(0, valid_png.size() / 2), "Cannot read truncated.png: "},
      {"huge.png", huge, "Cannot read huge.png: "},
      {"anim.gif", "GIF89a", "Unsupported image format .gif."},
      {"raw.dat", "data", "Unsupported image format .dat."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TOrvoRawImage image;
    // A stale Info shows whether a failed load resets the record.
    image.Info = "stale";
    std::string error;
    EXPECT_FALSE(LoadRawImage(WriteBytes(c.name, c.bytes), image, error));
    EXPECT_EQ(error.substr(0, c.expected_start.size()), c.expected_start) << error;
    EXPECT_TRUE(image.R.empty());
    EXPECT_EQ(image.Info, "");
  }
  TOrvoRawImage image;
  std::string error;
  EXPECT_FALSE(LoadRawImage((dir_ / "missing.png").string(), image, error));
  EXPECT_EQ(error, "File not found: " + (dir_ / "missing.png").string());
  // The height of 4000 does not help: a width of 15 alone makes the image too small.
  EXPECT_FALSE(LoadRawImage(Save(Grey8(15, 4000, [](int, int) { return uint8_t(1); }), "thin.png"),
                            image, error));
  EXPECT_EQ(error, "The image is too small.");
}

// Files written by Pillow, ImageMagick and tifffile, with the samples their manifest lists and a
// sha256 over all samples (row-major, channels interleaved, 16-bit little-endian).
TEST(RasterFixturesTest, EveryFileLoadsWithItsListedSamples) {
  const fs::path folder = fs::path(ORVO_FIXTURES_DIR) / "raster";
  // The fixture folder is optional, so its absence skips the test instead of failing it.
  if (!fs::exists(folder / "manifest.json")) GTEST_SKIP() << "no fixture folder " << folder;
  std::ifstream in(folder / "manifest.json");
  const nlohmann::json manifest = nlohmann::json::parse(in);
  int checked = 0;
  for (const auto& [name, e] : manifest.at("files").items()) {
    SCOPED_TRACE(name);
    ++checked;
    if (name == "tf_rgb16_planar_separate.tif") {
      // The platform decoder scrambles deep TIFFs with separate colour planes, so the loader
      // refuses them rather than hand out wrong pixels.
      TOrvoRawImage image;
      std::string error;
      EXPECT_FALSE(LoadRawImage((folder / name).string(), image, error));
      EXPECT_NE(error.find("separate colour planes are not supported"), std::string::npos) << error;
      continue;
    }
    const int channels = e.at("channels").get<int>();
    const int bits = e.at("bit_depth").get<int>();
    const int tolerance = e.at("tolerance").get<int>();
    TOrvoRawImage image;
    std::string error;
    ASSERT_TRUE(LoadRawImage((folder / name).string(), image, error)) << error;
    ASSERT_EQ(image.R.width(), 61);
    ASSERT_EQ(image.R.height(), 47);
    const std::string ext = fs::path(name).extension().string();
    const bool jpeg_or_bmp = ext == ".jpg" || ext == ".bmp";
    // Back from plane values to the file's samples: a 16-bit file whose samples are all
    // multiples of 257 is read as 8-bit data, so its samples are the 8-bit values times 257.
    const bool read_as_8bit = image.MaxValue == 255;
    // Returns one channel as the integer the file holds. A grey image gives R for every channel,
    // so files with three equal channels can be checked like colour ones.
    auto sample = [&](int x, int y, int c) -> int {
      const TDoubleImage& plane = !image.IsColour ? image.R
                                  : c == 0        ? image.R
                                  : c == 1        ? image.G
                                                  : image.B;
      const double v = plane(y, x);
      if (!read_as_8bit) return int(v);
      // Factor-scaled values lie slightly off the whole number, so 254.99999994 must be rounded;
      // truncation would give 254. JPEG and BMP values are already whole.
      const int eight = jpeg_or_bmp ? int(v) : int(std::lround(v));
      EXPECT_NEAR(v, jpeg_or_bmp ? eight : eight * 257 * kEightBit, 1e-9);
      return bits == 16 ? eight * 257 : eight;
    };
    for (const auto& p : e.at("pixels_x_y_value")) {
      const int x = p[0], y = p[1];
      for (int c = 0; c < channels; ++c) {
        // The manifest lists a plain number for one channel and an array for several.
        const int expected = channels == 1 ? p[2].get<int>() : p[2][c].get<int>();
        EXPECT_NEAR(sample(x, y, c), expected, tolerance) << x << "," << y << " c" << c;
      }
    }
    if (tolerance > 0) continue;  // JPEG decoders differ in their last bits
    QByteArray bytes;
    for (int y = 0; y < 47; ++y) {
      for (int x = 0; x < 61; ++x) {
        for (int c = 0; c < channels; ++c) {
          const int s = sample(x, y, c);
          // Rebuilds the byte order the manifest's hash was taken over: low byte first, and a
          // second byte only for 16-bit files.
          bytes.append(char(s & 0xFF));
          if (bits == 16) bytes.append(char(s >> 8));
        }
      }
    }
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString(),
              e.at("sha256").get<std::string>());
  }
  // Guards against a manifest that has lost its entries; the refused planar file counts too.
  EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace orvo

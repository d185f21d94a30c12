/*
 * Checks the XISF reader, its decompressor and the image loader on top of them. The byte-level
 * tests build a small file in memory with MakeXisf, pass it through Read and compare planes,
 * metadata or the exact error text. The fixture tests walk the entries of manifest.json instead,
 * which hold what another reader and the writing program reported, and they skip themselves when
 * the fixture is not on disk. Loader tests need real paths, so XisfFileTest writes its files into
 * a folder that is removed after the test.
 */
#include "imageio/xisf.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "imageio/image_load.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The build has to define ORVO_FIXTURES_DIR as a string literal.
const fs::path kFixtures = fs::path(ORVO_FIXTURES_DIR) / "xisf";

// A monolithic XISF file whose header holds `image` (an Image element) and whose attached
// data, when given, start at byte 4096; "@POS" in the element stands for that position.
Bytes MakeXisf(std::string image, const Bytes& data = {}) {
  // Only the first "@POS" is replaced. Its replacement is also four characters long, so the header
  // keeps its length.
  const size_t pos = image.find("@POS");
  if (pos != std::string::npos) image.replace(pos, 4, "4096");
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\">" +
      image + "</xisf>";
  // The file starts with the 8-byte signature, then the XML length as 4 bytes little-endian, then
  // 4 bytes left zero; the XML begins at byte 16.
  Bytes bytes(16, 0);
  std::memcpy(bytes.data(), "XISF0100", 8);
  const auto length = static_cast<uint32_t>(xml.size());
  // Written byte by byte, so the result does not depend on the host: a length of 300 (0x012C)
  // gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(length >> (8 * i));
  bytes.resize(16 + xml.size());
  std::memcpy(bytes.data() + 16, xml.data(), xml.size());
  // An element that uses "@POS" gets the padding even with empty data, so that the position it
  // names is at least the end of the file and not beyond it.
  if (!data.empty() || pos != std::string::npos) {
    // If the header reached byte 4096, the resize below would cut it and the attachment would
    // overwrite nothing but shift meaning. EXPECT is used because ASSERT needs a function that
    // returns void.
    EXPECT_LT(bytes.size(), 4096u);
    bytes.resize(4096, 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  return bytes;
}

// Packs each value as two bytes, low byte first, keeping just its low 16 bits: 258 becomes 02 01.
Bytes U16le(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

// One LZ4 block holding `data` as literals only.
Bytes Lz4Literals(const Bytes& data) {
  // The upper half of the first byte is the literal count, and 15 there means that more length
  // bytes follow. With 3 bytes of data the block is 30 plus the data, so it is one byte longer
  // than its content; tests that give block sizes rely on this.
  Bytes block;
  size_t n = data.size();
  block.push_back(static_cast<uint8_t>(std::min<size_t>(n, 15) << 4));
  if (n >= 15) {
    n -= 15;
    // The extra length is a run of 255s ended by a byte below 255, which has to be there even when
    // it is 0. For 20 bytes the block starts F0 05, for 15 bytes F0 00, and for 270 bytes F0 FF
    // 00.
    for (; n >= 255; n -= 255) block.push_back(255);
    block.push_back(static_cast<uint8_t>(n));
  }
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// The outcome of one read, with the image and message kept also on failure so that a test can
// check both.
struct TRead {
  bool ok = false;
  TXisfImage image;
  std::string error;
};

// Exceptions from the reader are not caught here; the tests for malformed XML and Base64 depend on
// them reaching the caller.
TRead Read(const Bytes& bytes) {
  TRead r;
  r.ok = ReadXisfImageFromBytes(bytes, r.image, r.error);
  return r;
}

// Gives each test its own folder, for calls that take a path and cannot read from memory.
class XisfFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("orvo_xisf_"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string file = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  fs::path dir_;
};

// The samples in the file's own type, planar, little-endian: what the manifest hashes.
std::string PlanarSha256(const TXisfImage& image) {
  // The planes are fed to the hash one after the other, which makes the digest independent of how
  // the file interleaved its channels.
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const TDoubleImage& plane : image.Planes) {
    for (double v : plane.values()) {
      char buffer[8];
      int size = 0;
      // Planes hold doubles, so each sample is narrowed back to its stored type first. This loses
      // nothing, since a double represents every 8, 16 and 32-bit integer and every float exactly.
      // The bytes are copied in host order, so the digest equals the manifest's on a little-endian
      // host.
      switch (image.SampleFormat) {
        case 0:
          buffer[0] = static_cast<char>(static_cast<uint8_t>(v));
          size = 1;
          break;
        case 1: {
          const auto s = static_cast<uint16_t>(v);
          std::memcpy(buffer, &s, 2);
          size = 2;
          break;
        }
        case 2: {
          const auto s = static_cast<uint32_t>(v);
          std::memcpy(buffer, &s, 4);
          size = 4;
          break;
        }
        case 3: {
          const auto s = static_cast<float>(v);
          std::memcpy(buffer, &s, 4);
          size = 4;
          break;
        }
        default:
          // Float64, format 4, needs no conversion: the double is hashed as it is.
          std::memcpy(buffer, &v, 8);
          size = 8;
      }
      hash.addData(QByteArrayView(buffer, size));
    }
  }
  return hash.result().toHex().toStdString();
}

// Strips the quotes of a FITS string and the padding spaces inside them, so "'M 42   '" gives "M
// 42". A value without an opening quote, such as a number, comes back unchanged.
std::string Unquoted(std::string value) {
  // The size test keeps a lone quote as it is; without it, size() - 2 would wrap round for a
  // one-character value.
  if (value.size() > 1 && value.front() == '\'') {
    value = value.substr(1, value.size() - 2);
    while (!value.empty() && value.back() == ' ') value.pop_back();
  }
  return value;
}

// The compression a fixture was written with; empty for none.
std::string WrittenCompression(const nlohmann::json& entry) {
  // The order matters: "compression_written" wins when both keys hold a string. A null under
  // either key is passed over.
  for (const char* key : {"compression_written", "compression"}) {
    if (entry.contains(key) && entry[key].is_string()) return entry[key];
  }
  return "";
}

// Parsing throws if the file cannot be read, so callers test for its existence first.
nlohmann::json Manifest() {
  std::ifstream in(kFixtures / "manifest.json");
  return nlohmann::json::parse(in);
}

TEST(XisfFixtures, EveryFileReadsAsItsWriterWroteIt) {
  if (!fs::exists(kFixtures / "manifest.json")) GTEST_SKIP() << "no " << kFixtures;
  const nlohmann::json manifest = Manifest();
  // Indexed by SampleFormat, so the order has to follow the reader's numbering from 0 to 4.
  const char* kFormats[] = {"uint8", "uint16", "uint32", "float32", "float64"};
  for (const auto& [name, entry] : manifest["files"].items()) {
    SCOPED_TRACE(name);
    const std::string file = (kFixtures / name).string();
    TXisfImage image;
    std::string error;
    const bool ok = ReadXisfImage(file, image, error);
    const std::string written = WrittenCompression(entry);
    // This is a prefix test, so variants such as "zstd+sh" count too. They must fail with this
    // message, and there are no pixels to compare afterwards.
    if (written.rfind("zstd", 0) == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "unsupported XISF compression \"zstd\" (zlib, lz4 and lz4hc are read)");
      continue;
    }
    // From here on the checks index Planes by channel, so a wrong size or count has to end the
    // test and not just be recorded.
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(image.Width, entry["width"].get<int>());
    ASSERT_EQ(image.Height, entry["height"].get<int>());
    ASSERT_EQ(image.Channels, entry["channels"].get<int>());
    ASSERT_EQ(image.Planes.size(), static_cast<size_t>(image.Channels));
    EXPECT_EQ(kFormats[image.SampleFormat], entry["numpy_dtype"].get<std::string>());
    // The manifest lists a pixel as x, y, channel, value, while a plane is addressed by row first,
    // hence (y, x).
    for (const auto& p : entry["pixels_x_y_channel_value"]) {
      const int x = p[0], y = p[1], c = p[2];
      EXPECT_DOUBLE_EQ(image.Planes[c](y, x), p[3].get<double>()) << x << "," << y << "," << c;
    }
    double sum = 0;
    for (const TDoubleImage& plane : image.Planes) {
      for (double v : plane.values()) sum += v;
    }
    // The tolerance is relative, as rounding grows with the sum; the added constant keeps it above
    // zero when the sum is 0. The digest below is the exact check, while the sum helps to tell how
    // far off a failing file is.
    EXPECT_NEAR(sum, entry["sum"].get<double>(), 1e-9 * std::abs(sum) + 1e-9);
    EXPECT_EQ(PlanarSha256(image), entry["sha256_planar_le"].get<std::string>());

    const nlohmann::json& other = entry["libxisf_read"];
    EXPECT_EQ(image.ColorSpace, other["colorSpace"].get<std::string>());
    if (written.empty()) {
      EXPECT_EQ(image.Compression, "");
    } else {
      // Compares the codec name only: "zlib:48" is cut to "zlib". Without a colon, find gives npos
      // and substr keeps the whole text.
      EXPECT_EQ(image.Compression.substr(0, image.Compression.find(':')), written);
    }
    const double bound = other["bounds"][1].get<double>();
    // Integer formats have the largest value of their type as full scale. For the two float
    // formats it is the upper bound stored with the image.
    const double full_scale[] = {255, 65535, 4294967295.0, bound, bound};
    EXPECT_EQ(image.MaxValue, full_scale[image.SampleFormat]);

    // Keywords as the other reader saw them, quotes removed; the pattern from the colour
    // filter array, else from BAYERPAT.
    std::string cfa = other["cfa"].get<std::string>();
    for (const auto& [key, value] : other["fits"].items()) {
      const std::string line = key + "=" + Unquoted(value.get<std::string>());
      // Looks for the whole "KEY=value" line anywhere in the list, so neither the order nor
      // additional keywords are checked here.
      EXPECT_NE(std::find(image.Keywords.begin(), image.Keywords.end(), line), image.Keywords.end())
          << line;
      if (key == "BAYERPAT" && cfa.empty()) cfa = Unquoted(value.get<std::string>());
    }
    EXPECT_EQ(image.CfaPattern, cfa);
  }
}

TEST(XisfFixtures, LoaderDemosaicsCfaFilesAndDescribesThem) {
  if (!fs::exists(kFixtures / "manifest.json")) GTEST_SKIP() << "no " << kFixtures;
  const nlohmann::json manifest = Manifest();
  int cfa_files = 0;
  for (const auto& [name, entry] : manifest["files"].items()) {
    SCOPED_TRACE(name);
    const int width = entry["width"], height = entry["height"], channels = entry["channels"];
    const std::string written = WrittenCompression(entry);
    // The loader refuses images with a side below 16 pixels, and zstd files cannot be decoded, so
    // neither kind has a result to describe.
    if (width < 16 || height < 16 || written.rfind("zstd", 0) == 0) continue;
    TOrvoRawImage image;
    std::string error;
    ASSERT_TRUE(LoadRawImage((kFixtures / name).string(), image, error)) << error;
    std::string cfa = entry.value("cfa", "");
    // This fixture carries its pattern in a keyword and not in a colour filter array, so the
    // pattern is set here by file name.
    if (name.find("fitskeyword_only") != std::string::npos) cfa = "RGGB";
    EXPECT_EQ(image.IsColour, channels >= 3 || !cfa.empty());
    // The parts must be added in the order in which the loader writes them: size, channels,
    // compression, then pattern.
    std::string info = "XISF " + std::to_string(width) + " x " + std::to_string(height) + ", " +
                       std::to_string(channels) + " channel(s)";
    if (!written.empty()) info += ", " + written;  // the attribute up to its first ":"
    if (!cfa.empty()) info += ", CFA " + cfa;
    EXPECT_EQ(image.Info, info);
    if (cfa.empty()) continue;
    // A demosaiced plane keeps the mosaic value wherever the pattern puts its colour.
    ++cfa_files;
    for (const auto& p : entry["pixels_x_y_channel_value"]) {
      const int x = p[0], y = p[1];
      // The four pattern letters cover a 2 x 2 cell row by row. With "GRBG", the pixel at x = 4, y
      // = 7 has index 2 * 1 + 0 = 2, which is B, so its value must be found unchanged in the blue
      // plane.
      const char colour = cfa[2 * (y & 1) + (x & 1)];
      const TDoubleImage& plane = colour == 'R' ? image.R : colour == 'B' ? image.B : image.G;
      EXPECT_EQ(plane(y, x), p[3].get<double>()) << x << "," << y << " " << colour;
    }
  }
  // Guards against a loop that passes because it met no mosaic at all. The number belongs to the
  // fixture set and has to change when a CFA file that is not skipped above is added or removed.
  EXPECT_EQ(cfa_files, 5);
}

// No file is left out here, not even the zstd ones: the exposure time must be available although
// their pixels cannot be decoded. A file without EXPTIME must give 0.
TEST(XisfFixtures, ExposureTimeFromTheKeywords) {
  if (!fs::exists(kFixtures / "manifest.json")) GTEST_SKIP() << "no " << kFixtures;
  const nlohmann::json manifest = Manifest();
  for (const auto& [name, entry] : manifest["files"].items()) {
    const nlohmann::json& fits = entry["libxisf_read"]["fits"];
    const double expected =
        fits.contains("EXPTIME") ? std::stod(fits["EXPTIME"].get<std::string>()) : 0;
    EXPECT_EQ(ImageExposureTime((kFixtures / name).string()), expected) << name;
  }
}

TEST(XisfFixtures, InfoReadsTheHeaderOnly) {
  const fs::path file = kFixtures / "pixinsight" / "pixinsight_test.xisf";
  if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
  TXisfImage info;
  std::string error;
  ASSERT_TRUE(ReadXisfInfo(file.string(), info, error)) << error;
  // Size, format and keywords are filled in as for a full read, but no plane may be allocated.
  EXPECT_TRUE(info.Planes.empty());
  EXPECT_EQ(info.Width, 8);
  EXPECT_EQ(info.Height, 10);
  EXPECT_EQ(info.Channels, 1);
  EXPECT_EQ(info.SampleFormat, 1);
  EXPECT_EQ(info.MaxValue, 65535);
  // All three COMMENT keywords of the file, with their empty values, in document order.
  EXPECT_EQ(std::count(info.Keywords.begin(), info.Keywords.end(), "COMMENT="), 3);
  EXPECT_EQ(info.Keywords.front(), "SIMPLE=T");
}

TEST(XisfPixels, StorageOrderByteOrderAndSampleFormats) {
  // Two pixels, three channels: channel c of pixel i holds 10 * c + i + 1.
  struct Case {
    const char* attributes;
    Bytes data;
  };
  // The third case leaves out pixelStorage and expects planar order; the cases without byteOrder
  // expect little-endian. Attribute values vary in case ("Big", "big", "uint8") because they must
  // be matched without regard to it. In planar order all of channel 0 comes first, as 1, 2, 11,
  // 12, 21, 22; in normal order the channels of a pixel stay together, as 1, 11, 21, 2, 12, 22.
  const std::vector<Case> cases = {
      {"sampleFormat=\"UInt16\" pixelStorage=\"Planar\"", U16le({1, 2, 11, 12, 21, 22})},
      {"sampleFormat=\"UInt16\" pixelStorage=\"normal\"", U16le({1, 11, 21, 2, 12, 22})},
      {"sampleFormat=\"UInt16\" byteOrder=\"Big\"", {0, 1, 0, 2, 0, 11, 0, 12, 0, 21, 0, 22}},
      {"sampleFormat=\"uint8\" pixelStorage=\"Normal\"", {1, 11, 21, 2, 12, 22}},
      {"sampleFormat=\"UInt32\" byteOrder=\"big\" pixelStorage=\"Normal\"",
       {0, 0, 0, 1, 0, 0, 0, 11, 0, 0, 0, 21, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0, 22}},
      // 1.0f = 3F800000, 2.0f = 40000000, 11 = 41300000, 12 = 41400000, 21 = 41A80000,
      // 22 = 41B00000, big-endian.
      {"sampleFormat=\"Float32\" byteOrder=\"big\" bounds=\"0:30\"",
       {0x3F, 0x80, 0, 0, 0x40, 0,    0, 0, 0x41, 0x30, 0, 0,
        0x41, 0x40, 0, 0, 0x41, 0xA8, 0, 0, 0x41, 0xB0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The block length comes from the data itself, as it differs with the sample size: 6 bytes for
    // uint8, 12 for 16-bit and 24 for 32-bit samples.
    const TRead r =
        Read(MakeXisf(std::string("<Image geometry=\"2:1:3\" ") + c.attributes +
                          " location=\"attachment:@POS:" + std::to_string(c.data.size()) + "\"/>",
                      c.data));
    ASSERT_TRUE(r.ok) << r.error;
    for (int ch = 0; ch < 3; ++ch) {
      // Both pixels lie in row 0. For instance x = 1 in channel 2 must read 10 * 2 + 1 + 1 = 22 in
      // each of the layouts.
      for (int x = 0; x < 2; ++x) EXPECT_EQ(r.image.Planes[ch](0, x), 10 * ch + x + 1);
    }
  }
}

TEST(XisfPixels, FloatFullScaleFromBounds) {
  // 2 x 2 float samples of 4 bytes, which is the 16 in the location attribute.
  const Bytes data(4 * 4, 0);
  auto max_for = [&](const std::string& bounds) {
    const TRead r = Read(MakeXisf("<Image geometry=\"2:2:1\" sampleFormat=\"Float32\" " + bounds +
                                      " location=\"attachment:@POS:16\"/>",
                                  data));
    EXPECT_TRUE(r.ok) << r.error;
    return r.image.MaxValue;
  };
  // A usable upper bound becomes the full scale, with spaces around the numbers ignored. In the
  // other cases the result is 0, meaning unknown, and the read still succeeds: no bounds, an upper
  // bound below zero, three parts, or a decimal comma.
  EXPECT_EQ(max_for("bounds=\"0:1\""), 1);
  EXPECT_EQ(max_for("bounds=\" 0 : 65535.5 \""), 65535.5);
  EXPECT_EQ(max_for(""), 0);
  EXPECT_EQ(max_for("bounds=\"-5:-1\""), 0);
  EXPECT_EQ(max_for("bounds=\"0:1:2\""), 0);
  EXPECT_EQ(max_for("bounds=\"0:1,5\""), 0);
}

TEST(XisfPixels, InlineAndEmbeddedBlocks) {
  struct Case {
    const char* what;
    std::string element;
  };
  // All cases encode the bytes 07 00 09 00, which are the 16-bit samples 7 and 9. The Base64 text
  // may be broken up by white space and may lack its padding. In the embedded case a keyword
  // stands before <Data>, so the reader has to search the children and not take the first one.
  const std::vector<Case> cases = {
      // Hex skips every non-digit and drops a lone last digit.
      {"inline hex",
       "<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" location=\"inline:HEX\">"
       " 07-00 : 09 00 f</Image>"},
      {"inline base64",
       "<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" location=\"inline:base64\">\n"
       "  BwAJ\tAA==\r\n</Image>"},
      {"inline base64 without padding",
       "<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" "
       "location=\"inline:base64\">BwAJAA</Image>"},
      {"embedded",
       "<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" location=\"embedded\">"
       "<FITSKeyword name=\"A\" value=\"1\"/><Data encoding=\"base64\">BwAJAA==</Data>"
       "</Image>"},
  };
  for (const Case& c : cases) {
    const TRead r = Read(MakeXisf(c.element));
    ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
    EXPECT_EQ(r.image.Planes[0](0, 0), 7) << c.what;
    EXPECT_EQ(r.image.Planes[0](0, 1), 9) << c.what;
  }
}

TEST(XisfPixels, EmbeddedBlocksTakeTheirCompressionFromTheDataElement) {
  // Written by tests/data/xisf/make_fixtures.py with Python's zlib and liblz4: value of channel
  // c, row y, column x = 1000 * c + 10 * y + x.
  const fs::path dir = fs::path(ORVO_SOURCE_DIR) / "tests" / "data" / "xisf";
  struct Case {
    const char* file;
    int width, height, channels;
    std::string compression;
  };
  // The number after the codec is the uncompressed size in bytes: 6 * 4 * 1 * 2 = 48 and 5 * 4 * 2
  // * 2 = 80. The last 2 in the second is the item size for unshuffling, equal to one 16-bit
  // sample.
  const Case cases[] = {
      {"embedded_zlib_u16.xisf", 6, 4, 1, "zlib:48"},
      {"embedded_lz4hc_sh_subblocks_u16.xisf", 5, 4, 2, "lz4hc+sh:80:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TXisfImage image;
    std::string error;
    ASSERT_TRUE(ReadXisfImage((dir / c.file).string(), image, error)) << error;
    ASSERT_EQ(image.Planes.size(), static_cast<size_t>(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
      ASSERT_EQ(image.Planes[ch].width(), c.width);
      ASSERT_EQ(image.Planes[ch].height(), c.height);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          ASSERT_EQ(image.Planes[ch](y, x), 1000 * ch + 10 * y + x) << ch << " " << y << " " << x;
    }
    EXPECT_EQ(image.Compression, c.compression);
    TXisfImage info;
    // The header-only read must report the compression from <Data> as well, although it decodes
    // nothing.
    ASSERT_TRUE(ReadXisfInfo((dir / c.file).string(), info, error)) << error;
    EXPECT_EQ(info.Compression, c.compression);
  }
  // An attribute on <Image> still counts when <Data> has none.
  const Bytes literals = Lz4Literals(U16le({7, 9}));
  const std::string base64 =
      QByteArray(reinterpret_cast<const char*>(literals.data()), literals.size())
          .toBase64()
          .toStdString();
  const TRead r =
      Read(MakeXisf("<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" location=\"embedded\" "
                    "compression=\"lz4:4\"><Data encoding=\"base64\">" +
                    base64 + "</Data></Image>"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.image.Planes[0](0, 1), 9);
}

TEST(XisfHeader, KeywordsQuotesAndPatterns) {
  const Bytes data = U16le({0, 0, 0, 0});
  // Names are turned to upper case, a doubled quote inside a quoted value becomes a single one,
  // and spaces outside and at the end inside the quotes go away. A value that is just one quote is
  // no quoted string and stays. Both pattern sources are present and differ, so the result shows
  // which one was used.
  const TRead r = Read(
      MakeXisf("<Image geometry=\"2:2:1\" sampleFormat=\"UInt16\" location=\"attachment:@POS:8\">"
               "<FITSKeyword name=\"observer\" value=\"'O''Brien'\"/>"
               "<FITSKeyword name=\"OBJECT\" value=\" 'M 42   ' \"/>"
               "<FITSKeyword name=\"Q\" value=\"'\"/>"
               "<FITSKeyword name=\"BAYERPAT\" value=\"'GRBG'\"/>"
               "<ColorFilterArray pattern=\"rggb\" width=\"2\" height=\"2\"/>"
               "</Image>",
               data));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.image.Keywords,
            (TStringArray{"OBSERVER=O'Brien", "OBJECT=M 42", "Q='", "BAYERPAT=GRBG"}));
  EXPECT_EQ(r.image.CfaPattern, "RGGB");  // the element wins over the keyword
  EXPECT_EQ(r.image.ColorSpace, "Gray");

  const TRead keyword_only = Read(
      MakeXisf("<Image geometry=\"2:2:1\" sampleFormat=\"UInt16\" location=\"attachment:@POS:8\">"
               "<FITSKeyword name=\"bayerpat\" value=\"'gbrg'\"/></Image>",
               data));
  ASSERT_TRUE(keyword_only.ok) << keyword_only.error;
  EXPECT_EQ(keyword_only.image.CfaPattern, "GBRG");
}

TEST(XisfHeader, FirstImageOnlyWhateverFollows) {
  // The second image's block lies outside the file; it is never looked at.
  const TRead r = Read(MakeXisf(
      "<Metadata/><image geometry=\"1:1:1\" sampleFormat=\"UInt8\" location=\"attachment:@POS:1\"/>"
      "<Image geometry=\"9:9:1\" sampleFormat=\"UInt8\" location=\"attachment:999999:81\"/>",
      {42}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.image.Planes[0](0, 0), 42);
}

TEST(XisfErrors, EachDamageGivesItsMessage) {
  const Bytes four = U16le({1, 2});
  auto image = [](const std::string& attributes) { return "<Image " + attributes + "/>"; };
  const std::string u16 = "sampleFormat=\"UInt16\" ";
  Bytes long_header =
      MakeXisf(image("geometry=\"2:1:1\" " + u16 + "location=\"attachment:@POS:4\""), four);
  // Sets the low half of the length field to 65535, far more than the 4100 bytes of the file. The
  // upper two bytes are already 0 because the header is shorter than 4096 bytes.
  long_header[8] = 0xFF;
  long_header[9] = 0xFF;
  Bytes zero_header = long_header;
  // A length of zero must be refused as well, since it leaves no XML to parse.
  std::memset(zero_header.data() + 8, 0, 4);

  struct Case {
    Bytes file;
    std::string error;
  };
  // Several elements have no location: geometry and sample format must be judged before the data
  // is looked for. The two maximal attachment numbers would overflow if simply added. 2147483648
  // is one more than a signed 32-bit size can hold. As LZ4, the bytes 01 00 02 00 announce no
  // literals and a match 512 bytes back, where no output exists yet. Messages are compared in
  // full, so rewording one in the reader means changing it here too.
  const std::vector<Case> cases = {
      {{'X', 'I', 'S', 'F', '0', '1'}, "not an XISF 1.0 file"},
      {Bytes{'X', 'I', 'S', 'F', '0', '2', '0', '0', 1, 0, 0, 0, 0, 0, 0, 0, '<'},
       "not an XISF 1.0 file"},
      {{'X', 'I', 'S', 'F', '0', '1', '0', '0', 1, 0}, "damaged XISF header"},
      {long_header, "damaged XISF header"},
      {zero_header, "damaged XISF header"},
      {MakeXisf("<Metadata/>"), "the XISF file has no image"},
      {MakeXisf(image("geometry=\"16:16\" " + u16)),
       "image geometry \"16:16\" not supported (2D images only)"},
      {MakeXisf(image("geometry=\"2:2:2:1\" " + u16)),
       "images with more than 2 dimensions are not supported"},
      {MakeXisf(image("geometry=\"0:0:1\" " + u16)), "bad image geometry"},
      {MakeXisf(image("geometry=\"4:x:1\" " + u16)), "bad image geometry"},
      {MakeXisf(image("geometry=\"100000:100000:3\" " + u16 + "location=\"attachment:@POS:4\""),
                four),
       "Image too large: 100000 x 100000 pixels, at most 150000000 per plane."},
      // Planes within the limit, but too many of them.
      {MakeXisf(image("geometry=\"10000:10000:6\" " + u16)), "image too large (10000 x 10000 x 6)"},
      // Sizes whose product overflows 64 bits (found by fuzzing); the second wraps to a negative.
      {MakeXisf(image("geometry=\"1600000000:400690800:84\" " + u16)),
       "Image too large: 1600000000 x 400690800 pixels, at most 150000000 per plane."},
      {MakeXisf(image("geometry=\"2147483647:2147483647:2\" " + u16)),
       "Image too large: 2147483647 x 2147483647 pixels, at most 150000000 per plane."},
      {MakeXisf(image("geometry=\"2:1:1\" sampleFormat=\"Int16\"")),
       "unsupported sample format \"Int16\""},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 + "location=\"attachment:@POS:5\""), four),
       "data block outside the file"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 + "location=\"attachment:-1:4\""), four),
       "data block outside the file"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 +
                      "location=\"attachment:9223372036854775807:9223372036854775807\""),
                four),
       "data block outside the file"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 + "location=\"attachment:@POS:0\""), four),
       "XISF data block too short"},
      // 10^8 samples announced in a 4 kB file: refused before any plane is allocated.
      {MakeXisf(image("geometry=\"10000:10000:1\" " + u16 + "location=\"attachment:@POS:4\""),
                four),
       "XISF data block too short"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 + "location=\"attachment:@POS\""), four),
       "unsupported data location \"attachment:4096\""},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 + "location=\"url(x.bin)\"")),
       "unsupported data location \"url(x.bin)\""},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 + "location=\"embedded\"")),
       "embedded data without <Data>"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"zlib\""),
                four),
       "bad compression \"zlib\""},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"lz4:2147483648\""),
                four),
       "bad compression size"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"zstd+sh:4:2\""),
                four),
       "unsupported XISF compression \"zstd\" (zlib, lz4 and lz4hc are read)"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"zlib:4\""),
                four),
       "zlib data damaged"},
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"lz4:4\""),
                four),
       "LZ4 data damaged"},
      // 2 GB announced for a 4-byte block: refused before the output is allocated, by the
      // size of the image and, for an image that could be that large, by the codec's ratio.
      {MakeXisf(image("geometry=\"2:1:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"lz4:2000000000\""),
                four),
       "Image too large: its data claim 2000000000 bytes uncompressed, at most 150000000 pixels "
       "per plane."},
      {MakeXisf(image("geometry=\"10000:10000:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"lz4:200000000\""),
                four),
       "LZ4 data damaged"},
      {MakeXisf(image("geometry=\"10000:10000:1\" " + u16 +
                      "location=\"attachment:@POS:4\" compression=\"zlib:200000000\""),
                four),
       "zlib data damaged"},
  };
  for (const Case& c : cases) {
    const TRead r = Read(c.file);
    // A case is recognised in the output by its expected message, as the files have no names.
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.error, c.error);
    // A failed read must not leave planes behind, whether it stopped in the header or in the data.
    EXPECT_TRUE(r.image.Planes.empty()) << c.error;
  }
}

TEST(XisfErrors, XmlAndBase64FaultsThrowAndTheLoaderNamesTheFile) {
  // These faults are reported by exception and not by a false result, so whoever calls the reader
  // directly has to catch them. The cases are a tag that is never closed, a character outside the
  // Base64 alphabet, a fifth digit that alone cannot make up a byte, and digits after the padding.
  EXPECT_THROW(Read(MakeXisf("<Image geometry=\"2:1:1\"")), std::runtime_error);
  EXPECT_THROW(Read(MakeXisf("<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" "
                             "location=\"inline:base64\">BwA*AA==</Image>")),
               std::runtime_error);
  EXPECT_THROW(Read(MakeXisf("<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" "
                             "location=\"inline:base64\">BwAJA</Image>")),
               std::runtime_error);
  EXPECT_THROW(Read(MakeXisf("<Image geometry=\"2:1:1\" sampleFormat=\"UInt16\" "
                             "location=\"inline:base64\">BwAJAA==BwAJ</Image>")),
               std::runtime_error);
}

TEST_F(XisfFileTest, LoaderPassesMessagesOnAndChoosesByContent) {
  // One image object serves all the loads below, so the later ones also show that nothing of an
  // earlier result survives.
  TOrvoRawImage image;
  std::string error;
  const std::string junk = Write("junk.xisf", MakeXisf("<Image geometry=\"20:20:1\" "
                                                       "sampleFormat=\"UInt16\" location="
                                                       "\"inline:base64\">#junk#</Image>"));
  // The loader turns the reader's exception into a false result and puts the file name, without
  // its folder, before the message.
  EXPECT_FALSE(LoadRawImage(junk, image, error));
  EXPECT_EQ(error, "junk.xisf: invalid Base64 data (bad character)");

  const std::string bad_xml = Write("bad.xisf", MakeXisf("<Image><"));
  EXPECT_FALSE(LoadRawImage(bad_xml, image, error));
  // Only the beginning is compared, because the rest is the XML parser's own wording.
  EXPECT_EQ(error.rfind("bad.xisf: XML error in the XISF header: ", 0), 0u) << error;

  // Nine bytes are enough for the signature to select the XISF reader, which then finds the length
  // field incomplete.
  const std::string truncated = Write("cut.xisf", {'X', 'I', 'S', 'F', '0', '1', '0', '0', 7});
  EXPECT_FALSE(LoadRawImage(truncated, image, error));
  EXPECT_EQ(error, "cut.xisf: damaged XISF header");

  // A mosaic-free 20 x 16 image under another extension: chosen by its first bytes.
  Bytes pixels;
  // The values wrap at 256, so the last of the 320 pixels, index 15 * 20 + 19 = 319, holds 319 -
  // 256 = 63.
  for (int i = 0; i < 20 * 16; ++i) pixels.push_back(static_cast<uint8_t>(i));
  const std::string dat =
      Write("frame.dat", MakeXisf("<Image geometry=\"20:16:1\" sampleFormat="
                                  "\"UInt8\" location=\"attachment:@POS:320\"/>",
                                  pixels));
  ASSERT_TRUE(LoadRawImage(dat, image, error)) << error;
  EXPECT_FALSE(image.IsColour);
  EXPECT_EQ(image.MaxValue, 255);
  // A single-channel image without a pattern is delivered in R.
  EXPECT_EQ(image.R(15, 19), 319 % 256);
  EXPECT_EQ(image.Info, "XISF 20 x 16, 1 channel(s)");

  const std::string small = Write("small.xisf", MakeXisf("<Image geometry=\"20:15:1\" "
                                                         "sampleFormat=\"UInt8\" location="
                                                         "\"attachment:@POS:300\"/>",
                                                         pixels));
  // 15 rows are one too few, while the 16 rows above were accepted. The 300-byte block is
  // complete, so the size is the only reason to refuse.
  EXPECT_FALSE(LoadRawImage(small, image, error));
  EXPECT_EQ(error, "The image is too small.");
  // R still held the plane of frame.dat before this call; a failed load has to clear it.
  EXPECT_TRUE(image.R.empty());
}

TEST(XisfDecompress, ShufflingWithItemSizesAndTails) {
  // Shuffled layout for item size s: byte i of every item first, for i = 0 .. s - 1; bytes
  // past the last whole item stay where they are.
  struct Case {
    const char* compression;
    Bytes stored;
    Bytes expected;
  };
  // With 6 bytes and item size 2 there are 3 items, so byte i of item k is stored at 3 * i + k:
  // item 0 takes positions 0 and 3 and becomes 1, 2. An item size of 4 with 3 bytes leaves only a
  // tail. Without "+sh" the item size has no effect, and one that is not a number means no
  // unshuffling and no error.
  const std::vector<Case> cases = {
      {"lz4+sh:6:2", {1, 3, 5, 2, 4, 6}, {1, 2, 3, 4, 5, 6}},
      {"lz4hc+sh:8:4", {1, 5, 2, 6, 3, 7, 4, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"LZ4+SH:7:2", {1, 3, 5, 2, 4, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {"lz4+sh:3:4", {9, 8, 7}, {9, 8, 7}},
      {"lz4:6:2", {1, 3, 5, 2, 4, 6}, {1, 3, 5, 2, 4, 6}},
      {"lz4+sh:6:x", {1, 3, 5, 2, 4, 6}, {1, 3, 5, 2, 4, 6}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    std::string error;
    // The empty third argument means that the input is one single block.
    ASSERT_TRUE(XisfDecompress(Lz4Literals(c.stored), c.compression, "", data, error))
        << c.compression << ": " << error;
    EXPECT_EQ(data, c.expected) << c.compression;
  }
}

TEST(XisfDecompress, SubBlocksAreDecodedInSequence) {
  const Bytes first = Lz4Literals({1, 2, 3});
  const Bytes second = Lz4Literals({4, 5});
  Bytes raw = first;
  raw.insert(raw.end(), second.begin(), second.end());
  // Gives "4,3:3,2": each pair is the stored size and the decoded size of one block. The stored
  // sizes add up to the 7 bytes of raw and the decoded ones to the 5 that "lz4:5" declares.
  const std::string sizes =
      std::to_string(first.size()) + ",3:" + std::to_string(second.size()) + ",2";
  std::vector<uint8_t> data;
  std::string error;
  ASSERT_TRUE(XisfDecompress(raw, "lz4:5", sizes, data, error)) << error;
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 5}));

  struct Case {
    std::string compression, subblocks, error;
  };
  // In the first case the list is well formed but yields 3 of the 5 bytes. The size limits are
  // checked on running totals: 3 + 3 = 6 is more than 5 bytes of output, and 4 + 4 = 8 is more
  // than 7 bytes of input. The "lz4:6" case passes those limits, since 4 + 2 = 6, and fails only
  // on decoding.
  const std::vector<Case> cases = {
      {"lz4:5", "4,3", "decompressed size differs"},
      {"lz4:5", "4,3:3,3", "bad subblock sizes"},  // output past the declared size
      {"lz4:5", "4,3:4,2", "bad subblock sizes"},  // input past the block
      {"lz4:5", "4,3:-1,2", "bad subblock sizes"},
      {"lz4:5", "4,3;3,2", "bad subblocks"},
      {"lz4:5", "4", "bad subblocks"},
      {"lz4:5", "4,3:3,2,1", "bad subblocks"},
      {"lz4:6", "4,4:3,2", "LZ4 data damaged"},  // the first block gives 3 bytes, not 4
      {"lz4:x", "", "bad compression size"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(XisfDecompress(raw, c.compression, c.subblocks, data, error)) << c.subblocks;
    EXPECT_EQ(error, c.error) << c.subblocks;
  }
}

}  // namespace
}  // namespace orvo

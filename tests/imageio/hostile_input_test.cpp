// Files a hostile or unlucky user hands to the image loader: special files that would block or
// flood a reader, small files that claim huge images, and headers whose numbers make no image.
// Each must be refused at once with a message naming the file, before any pixel is allocated.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imageio/image_load.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Builds small FITS, XISF, PNG and BMP files as byte strings, most with headers that promise more
// than the file holds, and passes them to the image loader. The fixture's Write puts such a string
// into a folder that lasts for one test and returns its path. The first test walks a table in
// which each case makes its file and gives the exact error text, and it demands a quick refusal
// with no pixels left behind. The second test loads a sound file close to the refused ones, so
// that checks which grow too strict are noticed too.
std::string FitsCard(std::string text) {
  text.resize(80, ' ');
  return text;
}

// A FITS header of `cards` with END, padded to its block, then `data`.
std::string Fits(const std::vector<std::string>& cards, const std::string& data = "") {
  std::string bytes;
  for (const std::string& card : cards) bytes += FitsCard(card);
  bytes += FitsCard("END");
  // Rounds up to whole 2880-byte blocks: five cards and END make 480 bytes, which become 2880, so
  // the data start at byte 2880. The padding must be spaces, as FITS requires in a header.
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
  return bytes + data;
}

// NAXIS stands at index 2, and several cases overwrite cards[2] to change the number of axes, so
// the order of the first cards must stay. Extra cards follow NAXIS2, which is where NAXIS3
// belongs.
std::vector<std::string> FitsCards(int bitpix, int width, int height,
                                   std::vector<std::string> extra = {}) {
  std::vector<std::string> cards = {
      "SIMPLE  =                    T", "BITPIX  = " + std::to_string(bitpix),
      "NAXIS   =                    2", "NAXIS1  = " + std::to_string(width),
      "NAXIS2  = " + std::to_string(height)};
  cards.insert(cards.end(), extra.begin(), extra.end());
  return cards;
}

std::string FloatBigEndian(float value, size_t count) {
  uint32_t bits;
  // Copying the bytes gives the float's bit pattern without breaking the aliasing rules; the
  // shifts then yield big-endian order on any host.
  std::memcpy(&bits, &value, 4);
  std::string one = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                     static_cast<char>(bits >> 8), static_cast<char>(bits)};
  std::string out;
  for (size_t i = 0; i < count; ++i) out += one;
  return out;
}

// A monolithic XISF file with `image` as its Image element and `data` attached at 4096.
std::string Xisf(const std::string& image, const std::string& data = "") {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xisf version=\"1.0\">" + image + "</xisf>";
  std::string bytes = "XISF0100";
  // The XML length goes out low byte first, so a length of 300 becomes 2C 01 00 00. Four reserved
  // zero bytes follow, and the XML starts at byte 16.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(xml.size() >> (8 * i));
  bytes += std::string(4, '\0') + xml;
  // Zeros fill the gap so that data land exactly where the "attachment:4096" locations point. The
  // XML must stay within 4080 bytes, or this resize would cut it.
  bytes.resize(4096, '\0');
  return bytes + data;
}

// The bitwise CRC-32 that PNG uses. The inner expression 0u - (crc & 1u) is all ones when the low
// bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
std::string PngChunk(const std::string& type, const std::string& data) {
  return BigEndian32(static_cast<uint32_t>(data.size())) + type + data +
         BigEndian32(Crc32(type + data));
}

// A PNG whose header claims `width` x `height` 16-bit grey pixels; its few data bytes could
// never fill them, as with a zlib stream of zeros that inflates a thousandfold.
std::string ClaimingPng(uint32_t width, uint32_t height) {
  // The explicit length 5 keeps the zero bytes, at which a plain literal would end. They give bit
  // depth 16, then zero for grey, compression, filter and no interlacing.
  const std::string ihdr =
      BigEndian32(width) + BigEndian32(height) + std::string("\x10\0\0\0\0", 5);
  // The file is 66 bytes whatever size it claims: 8 of signature, 25 for IHDR, 21 for IDAT and 12
  // for IEND. One expected message quotes that number, so a change to the data bytes changes it
  // too.
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) +
         PngChunk("IEND", "");
}

std::string Little32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// An 8-bit RLE BMP whose header claims `width` x `height` pixels; run-length data of a few
// bytes could paint them all.
std::string ClaimingRleBmp(uint32_t width, uint32_t height) {
  std::string info = Little32(40) + Little32(width) + Little32(height) +
                     std::string("\1\0\x08\0", 4) + Little32(1) /* BI_RLE8 */ + Little32(4) +
                     Little32(2835) + Little32(2835) + Little32(2) + Little32(0);
  const std::string palette = std::string(4, '\0') + std::string("\xff\xff\xff\0", 4);
  const std::string pixels = std::string("\xff\x01\0\x01", 4);  // a run, then end of bitmap
  // The pixels follow the 14-byte file header, the 40-byte info header and a palette of two 4-byte
  // entries, so the offset is 62.
  const uint32_t offset = 14 + static_cast<uint32_t>(info.size() + palette.size());
  return "BM" + Little32(offset + static_cast<uint32_t>(pixels.size())) + Little32(0) +
         Little32(offset) + info + palette + pixels;
}

// A 24-bit uncompressed BMP header claiming `width` x `height` pixels, without any pixels.
std::string ClaimingRgbBmp(uint32_t width, uint32_t height) {
  // Without a palette the pixels would start at 14 + 40 = 54, which is also the length of the
  // whole file.
  const std::string info = Little32(40) + Little32(width) + Little32(height) +
                           std::string("\1\0\x18\0", 4) + Little32(0) /* BI_RGB */ + Little32(0) +
                           Little32(2835) + Little32(2835) + Little32(0) + Little32(0);
  return "BM" + Little32(54) + Little32(0) + Little32(54) + info;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("orvo_hostile_"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so all bytes are on disk before
    // the path is returned and the loader opens the file.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  fs::path dir_;
};

TEST_F(HostileInput, SpecialFilesAndImpossibleHeadersAreRefusedAtOnce) {
  const std::string large = " pixels, at most 150000000 per plane.";
  struct Case {
    std::string name;
    std::function<std::string()> make;  // writes the file, returns its path
    std::string expected;               // the whole message; "@" stands for the path
  } cases[] = {
      {"FIFO as an image",
       [&] {
         // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so
         // the loader has to look at the file type first.
         const std::string path = (dir_ / "spots.fits").string();
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       "Not a regular file: @."},
      {"folder",
       [&] {
         fs::create_directory(dir_ / "frames.png");
         return (dir_ / "frames.png").string();
       },
       "Not a regular file: @."},
      {"link to a device",
       [&] {
         // The link has an image's extension but leads to a device that never ends. The message
         // must name the link, not its target.
         fs::create_symlink("/dev/zero", dir_ / "zero.xisf");
         return (dir_ / "zero.xisf").string();
       },
       "Not a regular file: @."},
      {"sparse FITS of 3.2 GB",
       [&] {
         const std::string path = Write("sparse.fits", Fits(FitsCards(-64, 20000, 20000)));
         // Gives the file its full claimed length without writing the data, so its size agrees
         // with the header and only the limit on pixels can refuse it. The ull suffix matters,
         // since 3,200,000,000 overflows a 32-bit int.
         fs::resize_file(path, 2880 + 8ull * 20000 * 20000);
         return path;
       },
       "sparse.fits: Image too large: 20000 x 20000" + large},
      {"FITS colour cube",
       [&] {
         // 15000 x 10001 is 150,015,000 pixels, just over the limit for a single plane.
         std::vector<std::string> cards =
             FitsCards(8, 15000, 10001, {"NAXIS3  =                    3"});
         cards[2] = "NAXIS   =                    3";
         return Write("cube.fits", Fits(cards));
       },
       "cube.fits: Image too large: 15000 x 10001" + large},
      {"zlib XISF geometry",
       [&] {
         return Write("bomb.xisf",
                      Xisf("<Image geometry=\"40000:40000:1\" sampleFormat=\"Float64\" "
                           "compression=\"zlib:800000000\" location=\"attachment:4096:10\"/>",
                           std::string(10, 'x')));
       },
       "bomb.xisf: Image too large: 40000 x 40000" + large},
      {"XISF data claiming more than its image",
       [&] {
         // The geometry is modest, 100 x 100 x 2 = 20,000 bytes, so it is the claimed uncompressed
         // size that must be checked before a buffer is made for it.
         return Write("claim.xisf",
                      Xisf("<Image geometry=\"100:100:1\" sampleFormat=\"UInt16\" "
                           "compression=\"zlib:2000000000\" location=\"attachment:4096:10\"/>",
                           std::string(10, 'x')));
       },
       "claim.xisf: Image too large: its data claim 2000000000 bytes uncompressed, at most "
       "150000000 pixels per plane."},
      {"XISF data claiming less than its image",
       [&] {
         return Write("short.xisf",
                      Xisf("<Image geometry=\"100:100:1\" sampleFormat=\"UInt16\" "
                           "compression=\"lz4:100\" location=\"attachment:4096:10\"/>",
                           std::string(10, 'x')));
       },
       "short.xisf: XISF data block too short"},
      {"16-bit PNG", [&] { return Write("bomb.png", ClaimingPng(40000, 40000)); },
       "Cannot read bomb.png: Image too large: 40000 x 40000" + large},
      {"16-bit PNG within the limit, too small for its rows",
       [&] { return Write("small.png", ClaimingPng(12000, 12000)); },
       "Cannot read small.png: the file is cut short (66 bytes cannot hold the rows of 12000 x "
       "12000 pixels)."},
      {"RLE BMP", [&] { return Write("bomb.bmp", ClaimingRleBmp(20000, 20000)); },
       "Cannot read bomb.bmp: Image too large: 20000 x 20000" + large},
      {"uncompressed BMP without its rows",
       [&] { return Write("cut.bmp", ClaimingRgbBmp(256, 131077)); },
       "Cannot read cut.bmp: the file is cut short (its pixels would end at byte 100667190, the "
       "file has 54 bytes)."},
      {"BSCALE 1e308",
       [&] {
         // Each sample is 0x7f7f = 32639, and 32639 * 1E308 is beyond the largest double, about
         // 1.8E308.
         return Write("scale.fits", Fits(FitsCards(16, 16, 16, {"BSCALE  =               1E+308"}),
                                         std::string(512, '\x7f')));
       },
       "scale.fits: The FITS scaling (BSCALE = 1E308, BZERO = 0) makes pixel values infinite."},
      {"float samples scaled past infinity",
       [&] {
         // The samples are finite and so is BSCALE, but 1E10 * 1E300 = 1E310 is not a finite
         // double. The 256 floats fill the 16 x 16 image.
         return Write("zero.fit", Fits(FitsCards(-32, 16, 16, {"BSCALE  =               1E+300"}),
                                       FloatBigEndian(1e10f, 256)));
       },
       "zero.fit: The FITS scaling (BSCALE = 1E300, BZERO = 0) makes pixel values infinite."},
      {"NAXIS 999 with two axes",
       [&] {
         std::vector<std::string> cards = FitsCards(16, 16, 16);
         cards[2] = "NAXIS   =                  999";
         return Write("naxis.fits", Fits(cards, std::string(512, '\0')));
       },
       "naxis.fits: The FITS header has NAXIS = 999 but no valid NAXIS3."},
      {"NAXIS beyond the standard",
       [&] {
         std::vector<std::string> cards = FitsCards(16, 16, 16);
         cards[2] = "NAXIS   =           2147483647";
         return Write("axes.fits", Fits(cards, std::string(512, '\0')));
       },
       "axes.fits: The FITS header has NAXIS = 2147483647, more than the 999 axes FITS allows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.make();
    std::string expected = c.expected;
    // Only the messages for special files hold "@", as the path is known only once make has run.
    // The others name the file without its folder.
    if (const size_t at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, file);
    TOrvoRawImage image;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LoadRawImage(file, image, error));
    EXPECT_EQ(error, expected);
    EXPECT_TRUE(image.R.empty());
    // At once: no reader waited for a writer or decoded what the header claims.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Reading the exposure time opens the same files by another entry point, which must give 0 for
    // them as well.
    EXPECT_EQ(ImageExposureTime(file), 0);
  }
}

TEST_F(HostileInput, FiniteScalingAndEveryAxisGivenStillLoad) {
  // BSCALE and BZERO that keep every value finite, and a file naming all of its three axes.
  std::vector<std::string> cards =
      FitsCards(16, 16, 16, {"NAXIS3  =                    1", "BSCALE  =                1E+30"});
  cards[2] = "NAXIS   =                    3";
  const std::string file = Write("fine.fits", Fits(cards, std::string(512, '\x01')));
  TOrvoRawImage image;
  std::string error;
  ASSERT_TRUE(LoadRawImage(file, image, error)) << error;
  // Both bytes of a sample are 1, so it reads 0x0101 = 257, and the scaling gives 257 * 1E30.
  EXPECT_DOUBLE_EQ(image.R(0, 0), 257e30);
}

}  // namespace
}  // namespace orvo

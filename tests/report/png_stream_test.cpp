/*
 * Checks that PlainRgbPngStream returns the compressed image data of a plain RGB PNG unchanged,
 * with its size, and returns nothing for input outside that form. Accepted input comes from Qt's
 * own writer and from PNGs assembled by hand. For the latter, BigEndian and Chunk supply the
 * framing, Ihdr and Deflate the contents, and Png joins the chunks. The refused cases mostly vary
 * one small valid file, so that each differs from it in a known way.
 */
#include "report/png_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvo {
namespace {

constexpr uint64_t kNoLimit = UINT64_MAX;

std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The length counts the data alone, while the CRC covers type and data. A chunk is therefore 12
// bytes longer than its data, and an empty IEND is exactly 12 bytes.
std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return BigEndian(static_cast<uint32_t>(data.size())) + body + BigEndian(crc);
}

// The defaults mean 8 bits a sample, RGB and no interlacing; the two zero bytes are the
// compression and filter methods. Together that makes the 13 data bytes of an IHDR.
std::string Ihdr(uint32_t width, uint32_t height, char depth = 8, char colour = 2,
                 char interlace = 0) {
  return Chunk("IHDR",
               BigEndian(width) + BigEndian(height) + depth + colour + '\0' + '\0' + interlace);
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  // The buffer was sized for the worst case and compress() has put the real length into size.
  // Without the cut, zero bytes would trail the stream.
  out.resize(size);
  return out;
}

// IEND is appended here, so callers pass only the chunks before it.
std::string Png(const std::vector<std::string>& chunks) {
  std::string png("\x89PNG\r\n\x1A\n", 8);
  for (const std::string& chunk : chunks) png += chunk;
  return png + Chunk("IEND", "");
}

// Rows of a 3 x 2 RGB image, each led by its filter type: unfiltered, then "up".
std::string TwoRows(char second_filter = 2) {
  // The explicit length is needed because the first byte is zero, where a plain C string would
  // end. The result is 2 x (1 + 9) = 20 bytes.
  return std::string(
             "\0"
             "\x10\x20\x30"
             "\x40\x50\x60"
             "\x70\x80\x90",
             10) +
         second_filter +
         std::string(
             "\x01\x01\x01"
             "\x02\x02\x02"
             "\x03\x03\x03",
             9);
}

std::string QtPng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes.toStdString();
}

// The stream of a PNG that Qt writes, inflated, is the image's rows as PNG filters leave them:
// decoding it again through a PNG with the same stream gives the very pixels.
TEST(PngStream, TakesTheStreamOfAnRgbPngAsWritten) {
  QImage image(97, 41, QImage::Format_RGB888);
  std::mt19937 random(5);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y, x < 50 ? qRgb(x * 5, y * 6, 128) : static_cast<QRgb>(random()));
    }
  }
  const std::string png = QtPng(image);
  const std::optional<TPngStream> stream = PlainRgbPngStream(png, kNoLimit);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->Width, 97);
  EXPECT_EQ(stream->Height, 41);

  // The same stream split over three IDAT chunks with text chunks around it.
  const std::string& z = stream->Deflated;
  // The pieces are bytes 0 to 9, 10 to 108 and the rest. The random right half of the image hardly
  // compresses, which keeps the stream far longer than 109 bytes.
  const std::string rebuilt = Png({Ihdr(97, 41), Chunk("tEXt", std::string("a\0b", 3)),
                                   Chunk("IDAT", z.substr(0, 10)), Chunk("IDAT", z.substr(10, 99)),
                                   Chunk("IDAT", z.substr(109)), Chunk("tIME", "1234567")});
  const std::optional<TPngStream> again = PlainRgbPngStream(rebuilt, kNoLimit);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Deflated, z);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(QByteArray::fromStdString(rebuilt), "PNG"));
  EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB888), image);
}

// Everything that a PDF could not show as the decoder does goes back to the decoder.
TEST(PngStream, RefusesWhatItCannotHandOnUnchanged) {
  const std::string rows = Deflate(TwoRows());
  const std::string good = Png({Ihdr(3, 2), Chunk("IDAT", rows)});
  ASSERT_TRUE(PlainRgbPngStream(good, kNoLimit).has_value());
  QImage check;
  ASSERT_TRUE(check.loadFromData(QByteArray::fromStdString(good), "PNG"));
  // Pixel (2, 1) is 0x70 + 3, 0x80 + 3, 0x90 + 3.
  EXPECT_EQ(check.pixel(2, 1) & 0xFFFFFF, 0x738393u);  // the "up" row added to the first

  std::string bad_crc = good;
  // Counting from the end, IEND takes 12 bytes and the IDAT CRC 4, so this is the fourth-last data
  // byte. The stored CRC is left as it was.
  bad_crc[bad_crc.size() - 20] ^= 1;                   // inside the IDAT data
  std::string cut = good.substr(0, good.size() - 12);  // no IEND
  std::string damaged_stream = rows;
  // Byte 3 lies behind the two-byte zlib header. Chunk() later computes the CRC over the damaged
  // bytes, so only inflating can reveal the damage.
  damaged_stream[3] ^= 0x55;

  QImage argb(4, 4, QImage::Format_ARGB32);
  argb.fill(qRgba(10, 20, 30, 128));
  QImage grey(4, 4, QImage::Format_Grayscale8);
  grey.fill(100);
  QImage rgb16(4, 4, QImage::Format_RGBX64);
  rgb16.fill(Qt::red);

  struct Case {
    const char* what;
    std::string png;
    uint64_t max_pixels = kNoLimit;
  };
  // An upper-case first letter marks a chunk as critical, so ABCD may not be skipped as tEXt is.
  // The header cases keep the 20-byte stream of two rows, while one row needs 10 bytes and three
  // need 30. Filter type 5 is the first beyond the defined 0 to 4.
  const std::vector<Case> cases = {
      {"no PNG at all", "GIF89a..."},
      {"empty", ""},
      {"alpha channel", QtPng(argb)},
      {"grey samples", QtPng(grey)},
      {"16-bit samples", QtPng(rgb16)},
      {"interlaced", Png({Ihdr(3, 2, 8, 2, 1), Chunk("IDAT", rows)})},
      {"a transparent colour",
       Png({Ihdr(3, 2), Chunk("tRNS", std::string(6, '\0')), Chunk("IDAT", rows)})},
      {"an unknown critical chunk", Png({Ihdr(3, 2), Chunk("ABCD", ""), Chunk("IDAT", rows)})},
      {"IDAT runs apart", Png({Ihdr(3, 2), Chunk("IDAT", rows.substr(0, 5)), Chunk("tEXt", "a"),
                               Chunk("IDAT", rows.substr(5))})},
      {"no image data", Png({Ihdr(3, 2)})},
      {"a wrong CRC", bad_crc},
      {"no IEND", cut},
      {"a damaged stream with right CRCs", Png({Ihdr(3, 2), Chunk("IDAT", damaged_stream)})},
      {"more rows than the header", Png({Ihdr(3, 1), Chunk("IDAT", rows)})},
      {"fewer rows than the header", Png({Ihdr(3, 3), Chunk("IDAT", rows)})},
      {"data after the stream", Png({Ihdr(3, 2), Chunk("IDAT", rows + "xyz")})},
      {"an unknown filter type", Png({Ihdr(3, 2), Chunk("IDAT", Deflate(TwoRows(5)))})},
      {"a zero width", Png({Ihdr(0, 2), Chunk("IDAT", rows)})},
      {"more pixels than allowed", good, 5},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PlainRgbPngStream(c.png, c.max_pixels).has_value()) << c.what;
  }
  // The limit is inclusive: 3 x 2 = 6 pixels pass with 6 and are refused with 5 above.
  EXPECT_TRUE(PlainRgbPngStream(good, 6).has_value());
}

}  // namespace
}  // namespace orvo

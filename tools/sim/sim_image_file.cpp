/*
 * Stores one simulated frame as a PNG, TIFF or FITS file. WriteSimImage picks the path: raster
 * formats go through a QImage that Qt encodes, while FITS is assembled byte by byte in memory and
 * then written in one go. Both paths round and clamp integer samples themselves, and a failure to
 * write reaches the caller as an exception.
 */
#include "sim/sim_image_file.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/numbers.h"

namespace orvo {
namespace {

constexpr size_t kFitsBlock = 2880;
constexpr size_t kCard = 80;

// Builds one header record of exactly 80 characters: keyword in columns 1 to 8, "= " in 9 and 10,
// then value and comment. Text beyond column 80 is cut off by the last resize, which keeps the
// following cards aligned.
std::string Card(const std::string& keyword, const std::string& value, const std::string& comment) {
  std::string card = keyword;
  card.resize(8, ' ');
  card += "= ";
  // Fixed-format values: logical and numbers right-aligned to column 30, strings from column 11.
  std::string v = value;
  // "16" gets 18 spaces in front and so ends at column 10 + 20 = 30. A leading quote marks a
  // string, which must stay at column 11.
  if (!v.empty() && v[0] != '\'' && v.size() < 20) v = std::string(20 - v.size(), ' ') + v;
  card += v;
  if (!comment.empty()) card += " / " + comment;
  card.resize(kCard, ' ');
  return card;
}

// Emits the lowest `bytes` bytes of the value, highest first, whatever the byte order of the
// machine: 0x1234 with 2 bytes gives 0x12, 0x34.
void PutBigEndian(std::string& out, uint32_t value, int bytes) {
  for (int b = bytes - 1; b >= 0; --b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check has to come after it; a full disk may show up only at
  // this point.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

void WriteRaster(const std::string& path, const TDoubleImage& frame, TSimFormat format, int bits) {
  const int w = frame.width(), h = frame.height();
  QImage image(w, h, bits == 8 ? QImage::Format_Grayscale8 : QImage::Format_Grayscale16);
  if (image.isNull()) throw std::runtime_error("cannot allocate the image for " + path);
  const double full = bits == 8 ? 255 : 65535;
  for (int r = 0; r < h; ++r) {
    const double* in = frame.row(r);
    uchar* line = image.scanLine(r);
    for (int c = 0; c < w; ++c) {
      const double v = std::clamp(std::nearbyint(in[c]), 0.0, full);
      if (bits == 8) {
        line[c] = static_cast<uchar>(v);
      } else {
        const uint16_t s = static_cast<uint16_t>(v);
        // Grayscale16 holds samples in the machine's own byte order, so the two bytes are copied
        // unswapped.
        std::memcpy(line + 2 * c, &s, 2);
      }
    }
  }
  const char* kind = format == TSimFormat::Tiff ? "TIFF" : "PNG";
  if (!image.save(QString::fromStdString(path), kind))
    throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string SimFormatExtension(TSimFormat format) {
  switch (format) {
    case TSimFormat::Tiff:
      return ".tif";
    case TSimFormat::Fits:
      return ".fits";
    case TSimFormat::Png:
      break;
  }
  return ".png";
}

std::string SimFitsBytes(const TDoubleImage& frame, int bits, double exposure_s) {
  const bool is_float = bits == 32;
  std::string out;
  out += Card("SIMPLE", "T", "conforms to FITS standard");
  out += Card("BITPIX", is_float ? "-32" : "16", is_float ? "IEEE single precision" : "16-bit");
  out += Card("NAXIS", "2", "");
  out += Card("NAXIS1", std::to_string(frame.width()), "columns");
  out += Card("NAXIS2", std::to_string(frame.height()), "rows");
  if (!is_float) {
    out += Card("BZERO", "32768", "unsigned 16-bit data");
    out += Card("BSCALE", "1", "");
  }
  out += Card("EXPTIME", FormatGeneral(exposure_s, 12), "exposure [s]");
  out += Card("ROWORDER", "'TOP-DOWN'", "first row is the top of the image");
  out += Card("CREATOR", "'orvowave-sim'", "");
  std::string end = "END";
  end.resize(kCard, ' ');
  out += end;
  // Rounds up to whole blocks: the 11 cards of an integer file take 880 bytes and are padded to
  // 2880. Header padding must be spaces, data padding zeros.
  out.resize((out.size() + kFitsBlock - 1) / kFitsBlock * kFitsBlock, ' ');

  out.reserve(out.size() + frame.size() * 4 + kFitsBlock);
  for (int r = 0; r < frame.height(); ++r) {
    const double* in = frame.row(r);
    for (int c = 0; c < frame.width(); ++c) {
      if (is_float) {
        // Float samples keep their fractions and are neither rounded nor clamped.
        PutBigEndian(out, std::bit_cast<uint32_t>(static_cast<float>(in[c])), 4);
      } else {
        const double v = std::clamp(std::nearbyint(in[c]), 0.0, 65535.0);
        // Flipping the top bit equals subtracting 32768 in 16-bit two's complement: 40000 (0x9C40)
        // becomes 0x1C40 = 7232, and 0 becomes 0x8000 = -32768.
        PutBigEndian(out, static_cast<uint32_t>(v) ^ 0x8000u, 2);  // minus BZERO 32768
      }
    }
  }
  // A 100 x 100 frame of 16 bits has 20000 data bytes and grows to 7 blocks, 20160 bytes. The
  // header is already a whole number of blocks, so rounding the total pads just the data.
  out.resize((out.size() + kFitsBlock - 1) / kFitsBlock * kFitsBlock, '\0');
  return out;
}

void WriteSimImage(const std::string& path, const TDoubleImage& frame, TSimFormat format, int bits,
                   double exposure_s) {
  if (format == TSimFormat::Fits)
    WriteBytes(path, SimFitsBytes(frame, bits, exposure_s));
  else
    WriteRaster(path, frame, format, bits);
}

}  // namespace orvo

#include "imageio/raster.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/text.h"
#include "imageio/image_limits.h"
#include "imageio/png_grey.h"

namespace orvo {

namespace {

// 1/257 rounded to single precision: an 8-bit 255 becomes 254.99999994, as the format requires.
constexpr double kEightBitFactor = static_cast<double>(1.0f / 257.0f);

enum class Codec { Png, Tiff, Jpeg, Bmp };

// What a BMP header claims, read directly: Qt's decoder gives no size for some large headers
// and then fails with a bare "Unable to read image data".
struct TBmpClaim {
  QSize Size;            // invalid when it is no BMP
  uint64_t DataEnd = 0;  // where uncompressed pixel rows end; 0 for compressed data
};

TBmpClaim ClaimedBmp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[34];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head) || head[0] != 'B' || head[1] != 'M') {
    return {};
  }
  auto le = [&](int at, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | head[at + k];
    return v;
  };
  TBmpClaim claim;
  uint32_t bits = 0;
  bool uncompressed = true;
  // The old OS/2 header holds 16-bit sizes; every later one 32-bit sizes, the height negative
  // for rows stored top-down.
  if (le(14, 4) == 12) {
    claim.Size = QSize(static_cast<int>(le(18, 2)), static_cast<int>(le(20, 2)));
    bits = le(24, 2);
  } else {
    const auto width = static_cast<int32_t>(le(18, 4));
    const auto height = static_cast<int32_t>(le(22, 4));
    if (width <= 0 || height == 0 || height == INT32_MIN) return {};
    claim.Size = QSize(width, height < 0 ? -height : height);
    bits = le(28, 2);
    const uint32_t compression = le(30, 4);
    uncompressed = compression == 0 || compression == 3;  // plain rows, or rows with bit masks
  }
  if (uncompressed && bits > 0 && bits <= 32) {
    // The last row may lack its padding to four bytes.
    const uint64_t row_bits = static_cast<uint64_t>(claim.Size.width()) * bits;
    const uint64_t row_bytes = (row_bits + 31) / 32 * 4;
    claim.DataEnd =
        le(10, 4) + row_bytes * static_cast<uint64_t>(claim.Size.height() - 1) + (row_bits + 7) / 8;
  }
  return claim;
}

// Qt's TIFF decoder reads deep (more than 8 bits a sample) colour images with separate colour
// planes as if they were interleaved, which scrambles the pixels without an error. The first
// image directory tells whether a file is of that kind.
bool IsDeepPlanarTiff(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char head[8];
  if (!in.read(head, 8)) return false;
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
  auto u16 = [&](const unsigned char* p) {
    return little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
  };
  auto u32 = [&](const unsigned char* p) {
    return little
               ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
  };
  auto read_at = [&](uint32_t offset, unsigned char* out, size_t n) {
    in.clear();
    in.seekg(offset);
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
  };
  unsigned char count_bytes[2];
  const uint32_t ifd = u32(reinterpret_cast<unsigned char*>(head) + 4);
  if (!read_at(ifd, count_bytes, 2)) return false;
  const uint32_t count = u16(count_bytes);
  uint32_t planar = 1, samples = 1, bits = 1;
  for (uint32_t i = 0; i < count && i < 1000; ++i) {
    unsigned char entry[12];
    if (!read_at(ifd + 2 + 12 * i, entry, 12)) return false;
    const uint32_t tag = u16(entry), n = u32(entry + 4);
    uint32_t value = u16(entry + 8);
    if (tag == 258 && n > 2) {  // several BitsPerSample values stand at an offset
      unsigned char first[2];
      if (!read_at(u32(entry + 8), first, 2)) return false;
      value = u16(first);
    }
    if (tag == 258) bits = value;
    if (tag == 277) samples = value;
    if (tag == 284) planar = value;
  }
  return planar == 2 && samples > 1 && bits > 8;
}

// The decoded colour or palette pixels as 16-bit channels (an 8-bit sample v as v * 257). A
// palette of greys fills only `red`, which then stands for all three equal channels.
struct CapturePixels {
  int width = 0;
  int height = 0;
  bool grey = false;
  std::vector<uint16_t> red, green, blue;
};

void StoreRow16(const QImage& image, int y, CapturePixels& px) {
  const size_t base = static_cast<size_t>(y) * px.width;
  switch (image.format()) {
    case QImage::Format_RGBA64: {
      const auto* row = reinterpret_cast<const QRgba64*>(image.constScanLine(y));
      for (int x = 0; x < px.width; ++x) {
        px.red[base + x] = row[x].red();
        px.green[base + x] = row[x].green();
        px.blue[base + x] = row[x].blue();
      }
      break;
    }
    default: {  // Format_ARGB32
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < px.width; ++x) {
        px.red[base + x] = uint16_t(qRed(row[x]) * 257);
        px.green[base + x] = uint16_t(qGreen(row[x]) * 257);
        px.blue[base + x] = uint16_t(qBlue(row[x]) * 257);
      }
      break;
    }
  }
}

bool IsGreyTable(const QList<QRgb>& table) {
  return std::all_of(table.begin(), table.end(),
                     [](QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); });
}

// Palette images keep their indices until every index is resolved through the colour table;
// an index outside the table becomes opaque black. A grey table (as in most 8-bit BMPs) fills
// only `red`, which saves two thirds of the capture's memory.
void StorePaletteImage(const QImage& image, CapturePixels& px) {
  const QList<QRgb> table = image.colorTable();
  const size_t n = static_cast<size_t>(px.width) * px.height;
  px.grey = IsGreyTable(table);
  px.red.resize(n);
  if (!px.grey) {
    px.green.resize(n);
    px.blue.resize(n);
  }
  for (int y = 0; y < px.height; ++y) {
    const size_t base = static_cast<size_t>(y) * px.width;
    for (int x = 0; x < px.width; ++x) {
      const int index = image.pixelIndex(x, y);
      const QRgb c = index >= 0 && index < table.size() ? table[index] : qRgb(0, 0, 0);
      px.red[base + x] = uint16_t(qRed(c) * 257);
      if (px.grey) continue;
      px.green[base + x] = uint16_t(qGreen(c) * 257);
      px.blue[base + x] = uint16_t(qBlue(c) * 257);
    }
  }
}

CapturePixels Capture(QImage image) {
  CapturePixels px;
  px.width = image.width();
  px.height = image.height();
  const size_t n = static_cast<size_t>(px.width) * px.height;
  const QImage::Format f = image.format();
  if (f == QImage::Format_Indexed8 || f == QImage::Format_Mono || f == QImage::Format_MonoLSB) {
    StorePaletteImage(image, px);
    return px;
  }
  px.red.resize(n);
  px.green.resize(n);
  px.blue.resize(n);
  // Deep formats keep their 16 bits; every other one is 8 bits a channel. Both conversions give
  // straight (not premultiplied) colours, and alpha is dropped below.
  image = image.convertToFormat(image.depth() > 32 ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
  for (int y = 0; y < px.height; ++y) StoreRow16(image, y, px);
  return px;
}

// A grey image decoded by the platform straight into the plane, without a capture in between:
// 16-bit samples (an 8-bit v as v * 257), or for JPEG and BMP the high byte. `odd` collects
// the remainders modulo 257.
void StoreGrey(const QImage& image, bool high_byte, TDoubleImage& plane, unsigned& odd) {
  const int width = image.width();
  const int height = image.height();
  if (plane.width() != width || plane.height() != height) {
    plane = TDoubleImage();  // the old memory goes before the new is taken
    plane = TDoubleImage(width, height);
  }
  const bool deep = image.format() == QImage::Format_Grayscale16;
  for (int y = 0; y < height; ++y) {
    double* out = plane.row(y);
    if (deep) {
      const auto* row = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
      for (int x = 0; x < width; ++x) {
        out[x] = high_byte ? row[x] >> 8 : row[x];
        odd |= row[x] % 257u;
      }
    } else {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < width; ++x) out[x] = high_byte ? row[x] : row[x] * 257;
    }
  }
}

// A grey plane into the image: 8-bit PNG and TIFF data scaled by 1/257 in single precision.
bool TakeGreyPlane(TDoubleImage plane, bool sixteen, bool may_be_16bit, const std::string& ext,
                   TOrvoRawImage& image, std::string& error) {
  if (plane.width() < 16 || plane.height() < 16) {
    error = "The image is too small.";
    return false;
  }
  if (may_be_16bit && !sixteen) {
    for (double& v : plane.values()) v *= kEightBitFactor;
  }
  image.MaxValue = sixteen ? 65535 : 255;
  image.Info = AsciiUpper(ext.substr(1, 4)) + " " + std::to_string(plane.width()) + "x" +
               std::to_string(plane.height()) + ", mono, " + (sixteen ? "16" : "8") + " bit";
  image.R = std::move(plane);
  image.IsColour = false;
  return true;
}

}  // namespace

bool LoadGreySamples(TGreySamples&& samples, TOrvoRawImage& image, std::string& error,
                     TDoubleImage memory) {
  if (memory.width() != samples.Width || memory.height() != samples.Height) {
    memory = TDoubleImage();
    memory = TDoubleImage(samples.Width, samples.Height, kUnfilled);
  }
  std::copy(samples.Values.begin(), samples.Values.end(), memory.data());
  const bool sixteen = samples.Sixteen;
  samples = TGreySamples();
  return TakeGreyPlane(std::move(memory), sixteen, true, ".png", image, error);
}

bool LoadRasterImage(const std::string& file, TOrvoRawImage& image, std::string& error,
                     TDoubleImage memory) {
  const std::filesystem::path path(file);
  const std::string ext = AsciiLower(path.extension().string());
  Codec codec;
  const char* qt_format;
  if (ext == ".png") {
    codec = Codec::Png, qt_format = "png";
  } else if (ext == ".tif" || ext == ".tiff") {
    codec = Codec::Tiff, qt_format = "tiff";
  } else if (ext == ".jpg" || ext == ".jpeg") {
    codec = Codec::Jpeg, qt_format = "jpeg";
  } else if (ext == ".bmp") {
    codec = Codec::Bmp, qt_format = "bmp";
  } else {
    error = "Unsupported image format " + ext + ".";
    return false;
  }
  const std::string bare = path.filename().string();
  const bool may_be_16bit = codec == Codec::Png || codec == Codec::Tiff;

  if (codec == Codec::Png) {
    bool sixteen = false;
    switch (ReadGreyPng(file, memory, sixteen, error)) {
      case TGreyPngRead::Read:
        return TakeGreyPlane(std::move(memory), sixteen, true, ext, image, error);
      case TGreyPngRead::Failed:
        return false;
      case TGreyPngRead::NotPlainGrey:
        break;
    }
  }

  if (codec == Codec::Tiff && IsDeepPlanarTiff(file)) {
    error = "Cannot read " + bare +
            ": TIFF files with more than 8 bits per sample in separate colour planes are not "
            "supported; save the image with interleaved (contiguous) samples.";
    return false;
  }

  QImageReader reader(QString::fromStdString(file), qt_format);
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(false);
  // The size the header claims, before the decoder allocates anything for it.
  const TBmpClaim bmp = codec == Codec::Bmp ? ClaimedBmp(file) : TBmpClaim();
  const QSize claimed = codec == Codec::Bmp ? bmp.Size : reader.size();
  const std::string too_large =
      claimed.isValid() ? ImageSizeProblem(claimed.width(), claimed.height()) : "";
  if (!too_large.empty()) {
    error = "Cannot read " + bare + ": " + too_large;
    return false;
  }
  // Qt decodes the missing rows of a cut BMP as black, at the full cost of the size claimed.
  std::error_code size_error;
  const uintmax_t file_bytes = std::filesystem::file_size(path, size_error);
  if (bmp.DataEnd > 0 && !size_error && bmp.DataEnd > file_bytes) {
    error = "Cannot read " + bare + ": the file is cut short (its pixels would end at byte " +
            std::to_string(bmp.DataEnd) + ", the file has " + std::to_string(file_bytes) +
            " bytes).";
    return false;
  }
  // Room for the largest accepted image at 8 bytes a pixel, the deepest decoded format; the
  // decoder's own check for files whose header gives no size.
  reader.setAllocationLimit(static_cast<int>(kMaxImagePlanePixels * 8 / (1024 * 1024)) + 1);
  QImage decoded;
  if (!reader.read(&decoded) || decoded.isNull()) {
    error = "Cannot read " + bare + ": " + reader.errorString().toStdString();
    return false;
  }
  const QImage::Format format = decoded.format();
  if (format == QImage::Format_Grayscale16 || format == QImage::Format_Grayscale8) {
    unsigned odd = 0;
    StoreGrey(decoded, !may_be_16bit, memory, odd);
    decoded = QImage();
    return TakeGreyPlane(std::move(memory), odd != 0, may_be_16bit, ext, image, error);
  }
  memory = TDoubleImage();
  const CapturePixels px = Capture(std::move(decoded));
  if (px.width < 16 || px.height < 16) {
    error = "The image is too small.";
    return false;
  }

  bool colour = false;
  bool sixteen = false;
  const size_t n = px.red.size();
  if (px.grey) {
    for (size_t i = 0; may_be_16bit && !sixteen && i < n; ++i) sixteen = px.red[i] % 257 != 0;
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint16_t r = px.red[i], g = px.green[i], b = px.blue[i];
      if (!colour && (g != r || g != b)) colour = true;
      if (may_be_16bit && !sixteen && (r % 257 != 0 || g % 257 != 0 || b % 257 != 0))
        sixteen = true;
      if (colour && (sixteen || !may_be_16bit)) break;
    }
  }

  const double scale = sixteen ? 1 : kEightBitFactor;
  image.MaxValue = sixteen ? 65535 : 255;
  auto convert = [&](const std::vector<uint16_t>& channel) {
    TDoubleImage plane(px.width, px.height);
    double* out = plane.data();
    if (!may_be_16bit) {
      for (size_t i = 0; i < n; ++i) out[i] = channel[i] >> 8;  // JPEG and BMP: the high byte
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = channel[i] * scale;
    }
    return plane;
  };
  image.R = convert(px.red);
  if (colour) {
    image.G = convert(px.green);
    image.B = convert(px.blue);
  }
  image.IsColour = colour;
  image.Info = AsciiUpper(ext.substr(1, 4)) + " " + std::to_string(px.width) + "x" +
               std::to_string(px.height) + ", " + (colour ? "colour" : "mono") + ", " +
               (sixteen ? "16" : "8") + " bit";
  return true;
}

}  // namespace orvo

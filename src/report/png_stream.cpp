#include "report/png_stream.h"

#include <zlib.h>

#include <array>
#include <cstring>

namespace orvo {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1A\n", 8);
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr int kLastFilterType = 4;  // Paeth

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

uint32_t Crc32(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// True when `deflated` inflates to exactly `rows` rows of `row_bytes` bytes, each starting with
// a filter type from 0 to 4, with nothing left over. Inflates through a small buffer, so a
// forged size takes no memory.
bool InflatesToRows(const std::string& deflated, uint64_t rows, uint64_t row_bytes) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  const uint64_t expected = rows * row_bytes;
  std::array<unsigned char, 1 << 16> buffer;
  uint64_t produced = 0;
  int status = Z_OK;
  bool filters_known = true;
  while (status == Z_OK && filters_known) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&zs, Z_NO_FLUSH);
    const uint64_t got = buffer.size() - zs.avail_out;
    if (produced + got > expected) break;
    // The filter bytes that fall into this piece of output.
    for (uint64_t at = (produced + row_bytes - 1) / row_bytes * row_bytes; at < produced + got;
         at += row_bytes) {
      if (buffer[at - produced] > kLastFilterType) filters_known = false;
    }
    produced += got;
    if (status == Z_BUF_ERROR && got == 0) break;  // input ended before the stream did
  }
  const bool complete =
      filters_known && status == Z_STREAM_END && produced == expected && zs.avail_in == 0;
  inflateEnd(&zs);
  return complete;
}

}  // namespace

std::optional<TPngStream> PlainRgbPngStream(std::string_view png, uint64_t max_pixels) {
  if (png.substr(0, kSignature.size()) != kSignature) return std::nullopt;
  TPngStream stream;
  bool header_seen = false;
  bool data_ended = false;  // an IDAT run has been followed by another chunk
  size_t at = kSignature.size();
  while (true) {
    if (png.size() - at < 12) return std::nullopt;  // no room for a chunk: IEND is missing
    const uint32_t length = BigEndian32(png, at);
    if (length > kMaxChunkLength || png.size() - at - 12 < length) return std::nullopt;
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    if (Crc32(png.substr(at + 4, 4 + static_cast<size_t>(length))) !=
        BigEndian32(png, at + 8 + length)) {
      return std::nullopt;
    }
    at += 12 + static_cast<size_t>(length);
    if (!header_seen) {
      // Width, height, bit depth 8, colour type 2 (RGB), compression, filter and interlace 0.
      if (type != "IHDR" || length != 13 || data.substr(8) != std::string_view("\x08\x02\0\0\0", 5))
        return std::nullopt;
      const uint32_t width = BigEndian32(data, 0);
      const uint32_t height = BigEndian32(data, 4);
      if (width == 0 || height == 0 || width > kMaxChunkLength || height > kMaxChunkLength ||
          static_cast<uint64_t>(width) * height > max_pixels) {
        return std::nullopt;
      }
      stream.Width = static_cast<int>(width);
      stream.Height = static_cast<int>(height);
      header_seen = true;
    } else if (type == "IDAT") {
      if (data_ended) return std::nullopt;
      stream.Deflated.append(data);
    } else if (type == "IEND") {
      break;
    } else {
      if (!stream.Deflated.empty()) data_ended = true;
      // A transparent colour changes the pixels; an unknown critical chunk (upper-case first
      // letter) is one a decoder refuses.
      if (type == "tRNS" || (type[0] & 0x20) == 0) return std::nullopt;
    }
  }
  if (stream.Deflated.empty() || stream.Deflated.size() > UINT32_MAX ||
      !InflatesToRows(stream.Deflated, static_cast<uint64_t>(stream.Height),
                      1 + 3 * static_cast<uint64_t>(stream.Width))) {
    return std::nullopt;
  }
  return stream;
}

}  // namespace orvo

// Plain grey PNG files read straight into the double plane: inflated in one go with libdeflate
// when they are laid out simply, else row by row with libpng.
#include "imageio/png_grey.h"

#include <libdeflate.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "imageio/image_limits.h"
#include "imageio/png_errors.h"

namespace orvo {

namespace {

constexpr uint64_t kDeflateMaxRatio = 1032;

struct TPngReader {
  std::FILE* File = nullptr;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngReader() {
    if (Png != nullptr) png_destroy_read_struct(&Png, Info != nullptr ? &Info : nullptr, nullptr);
    if (File != nullptr) std::fclose(File);
  }
};

// The header up to the first row; false on an error of libpng.
bool ReadHeader(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// Every row into `out`, each sample v of an 8-bit file as v * 257; `odd` collects the
// remainders modulo 257, which are all 0 for 8-bit data. False on an error of libpng.
template <typename Sample>
bool ReadRows(png_structp png, int width, int height, int depth, png_bytep row, Sample* out,
              unsigned* odd) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int y = 0; y < height; ++y) {
    png_read_row(png, row, nullptr);
    Sample* const values = out + static_cast<size_t>(y) * static_cast<size_t>(width);
    unsigned remainders = 0;
    if (depth == 16) {
      const auto* samples = reinterpret_cast<const uint16_t*>(row);
      for (int x = 0; x < width; ++x) {
        values[x] = samples[x];
        remainders |= samples[x] % 257u;
      }
    } else {
      for (int x = 0; x < width; ++x) values[x] = static_cast<Sample>(row[x] * 257);
    }
    *odd |= remainders;
  }
  png_read_end(png, nullptr);
  return true;
}

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct TDecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};

uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// The chunk's data, of `length` bytes, appended to `data`, and its CRC over type and data
// checked; false when the file ends first or the CRC differs.
bool ReadChunkData(std::FILE* file, const unsigned char* type, uint32_t length,
                   std::vector<unsigned char>& data) {
  const size_t start = data.size();
  data.resize(start + length);
  unsigned char crc[4];
  if (std::fread(data.data() + start, 1, length, file) != length ||
      std::fread(crc, 1, 4, file) != 4) {
    return false;
  }
  const uint32_t expected =
      libdeflate_crc32(libdeflate_crc32(0, type, 4), data.data() + start, length);
  return expected == BigEndian32(crc);
}

// The signature and the header chunk with its CRC.
constexpr size_t kHeadBytes = 8 + 8 + 13 + 4;

// The file's first kHeadBytes into `head`; false unless they are a PNG's signature and a sound
// header chunk.
bool ReadSignatureAndHeader(std::FILE* in, unsigned char* head) {
  return std::fread(head, 1, kHeadBytes, in) == kHeadBytes && png_sig_cmp(head, 0, 8) == 0 &&
         BigEndian32(head + 8) == 13 && std::memcmp(head + 12, "IHDR", 4) == 0 &&
         libdeflate_crc32(0, head + 12, 4 + 13) == BigEndian32(head + 29);
}

// PNG's predictor of filter type 4.
unsigned Paeth(unsigned a, unsigned b, unsigned c) {
  const int p = static_cast<int>(a + b) - static_cast<int>(c);
  const int pa = std::abs(p - static_cast<int>(a));
  const int pb = std::abs(p - static_cast<int>(b));
  const int pc = std::abs(p - static_cast<int>(c));
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Undoes the row's filter in place against the row above (null for the first row); `bpp` bytes
// make a pixel. False for an unknown filter type.
bool Unfilter(unsigned filter, unsigned char* row, const unsigned char* above, size_t bytes,
              size_t bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
      return true;
    case 2:
      if (above == nullptr) return true;
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + above[i]);
      return true;
    case 3:
      for (size_t i = 0; i < bytes; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        const unsigned up = above != nullptr ? above[i] : 0;
        row[i] = static_cast<unsigned char>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < bytes; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        const unsigned up = above != nullptr ? above[i] : 0;
        const unsigned corner = i >= bpp && above != nullptr ? above[i - bpp] : 0;
        row[i] = static_cast<unsigned char>(row[i] + Paeth(left, up, corner));
      }
      return true;
    default:
      return false;
  }
}

// The most that the file and its inflated rows may take together to be inflated at once. The
// allocator keeps buffers of up to 32 MiB for the next image; larger ones would be fresh memory
// for every image, whose page faults cost more than the faster inflating saves (a frame of
// 5472 x 3648 took as long either way), so those files are read row by row.
constexpr uint64_t kWholeInflateBytes = uint64_t{32} * 1024 * 1024;

// A plain grey PNG of the simplest layout (the header first, the image data in consecutive
// chunks, no other critical chunk) inflated in one go with libdeflate, which took 6 ms for the
// data of a 16-bit frame of 1280 x 960 where zlib's stream through libpng took 11 ms. The CRCs
// of the header and the image data, the filter types and the exact length of the inflated rows
// are checked; false for any other file or any flaw, and libpng then reads it, or says what is
// wrong with it.
template <typename Sample, typename Storage>
bool InflateGrey(const std::string& file, const Storage& storage, bool& sixteen) {
  const std::unique_ptr<std::FILE, TFileCloser> opened(std::fopen(file.c_str(), "rb"));
  std::FILE* const in = opened.get();
  unsigned char head[kHeadBytes];
  if (in == nullptr || !ReadSignatureAndHeader(in, head)) return false;
  const unsigned char* ihdr = head + 16;
  const uint32_t width = BigEndian32(ihdr);
  const uint32_t height = BigEndian32(ihdr + 4);
  const unsigned depth = ihdr[8];
  if ((depth != 8 && depth != 16) || ihdr[9] != 0 || ihdr[10] != 0 || ihdr[11] != 0 ||
      ihdr[12] != 0 || width == 0 || height == 0 ||
      !ImageSizeProblem(static_cast<int64_t>(width), static_cast<int64_t>(height)).empty()) {
    return false;
  }
  const size_t bpp = depth / 8;
  const size_t row_bytes = static_cast<size_t>(width) * bpp;
  const uint64_t raw_bytes = (1 + static_cast<uint64_t>(row_bytes)) * height;
  std::error_code size_error;
  const uintmax_t file_bytes = std::filesystem::file_size(file, size_error);
  if (size_error || raw_bytes > static_cast<uint64_t>(file_bytes) * kDeflateMaxRatio ||
      raw_bytes + file_bytes > kWholeInflateBytes) {
    return false;
  }

  std::vector<unsigned char> deflated;
  enum class TData { Before, In, After } data = TData::Before;
  for (;;) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, 8, in) != 8) return false;
    const uint32_t length = BigEndian32(chunk);
    const unsigned char* type = chunk + 4;
    if (length > 0x7FFFFFFFu || length > file_bytes) return false;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (data == TData::After || !ReadChunkData(in, type, length, deflated)) return false;
      data = TData::In;
      continue;
    }
    if (data == TData::In) data = TData::After;  // the image data's chunks follow each other
    if (std::memcmp(type, "IEND", 4) == 0) break;
    // A critical chunk other than these, or an ancillary one cut short.
    if ((type[0] & 0x20) == 0 || std::fseek(in, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
      return false;
    }
  }
  if (deflated.empty()) return false;

  const std::unique_ptr<libdeflate_decompressor, TDecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  std::vector<unsigned char> raw(raw_bytes);
  size_t used = 0;
  size_t made = 0;
  if (decompressor == nullptr ||
      libdeflate_zlib_decompress_ex(decompressor.get(), deflated.data(), deflated.size(),
                                    raw.data(), raw.size(), &used, &made) != LIBDEFLATE_SUCCESS ||
      used != deflated.size() || made != raw.size()) {
    return false;
  }
  deflated = std::vector<unsigned char>();
  for (uint32_t y = 0; y < height; ++y) {
    unsigned char* row = raw.data() + y * (row_bytes + 1);
    const unsigned char* above = y > 0 ? row - row_bytes : nullptr;
    if (!Unfilter(row[0], row + 1, above, row_bytes, bpp)) return false;
  }
  Sample* const out = storage(static_cast<int>(width), static_cast<int>(height));
  unsigned odd = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = raw.data() + y * (row_bytes + 1) + 1;
    Sample* const values = out + static_cast<size_t>(y) * width;
    if (depth == 16) {
      unsigned remainders = 0;
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned v = (unsigned{row[2 * x]} << 8) | row[2 * x + 1];
        values[x] = static_cast<Sample>(v);
        remainders |= v % 257u;
      }
      odd |= remainders;
    } else {
      for (uint32_t x = 0; x < width; ++x) values[x] = static_cast<Sample>(row[x] * 257);
    }
  }
  sixteen = odd != 0;
  return true;
}

// The reading of both entry points: `storage(width, height)` gives room for the samples, or
// null when it cannot.
template <typename Sample, typename Storage>
TGreyPngRead ReadGrey(const std::string& file, const Storage& storage, bool& sixteen,
                      std::string& error) {
  sixteen = false;
  if (InflateGrey<Sample>(file, storage, sixteen)) return TGreyPngRead::Read;
  const std::string failed =
      "Cannot read " + std::filesystem::path(file).filename().string() + ": ";
  TPngReader reader;
  reader.File = std::fopen(file.c_str(), "rb");
  png_byte signature[8] = {};
  if (reader.File == nullptr || std::fread(signature, 1, 8, reader.File) != 8 ||
      png_sig_cmp(signature, 0, 8) != 0) {
    return TGreyPngRead::NotPlainGrey;
  }
  TPngErrorText text;
  reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &text, OnPngError, OnPngWarning);
  if (reader.Png == nullptr) return TGreyPngRead::NotPlainGrey;
  reader.Info = png_create_info_struct(reader.Png);
  if (reader.Info == nullptr) return TGreyPngRead::NotPlainGrey;
  png_init_io(reader.Png, reader.File);
  png_set_sig_bytes(reader.Png, 8);
  if (!ReadHeader(reader.Png, reader.Info)) {
    error = failed + text.Text;
    return TGreyPngRead::Failed;
  }
  const png_structp png = reader.Png;
  const png_infop info = reader.Info;
  const int depth = png_get_bit_depth(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || (depth != 8 && depth != 16) ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    return TGreyPngRead::NotPlainGrey;
  }
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  const std::string too_large = ImageSizeProblem(width, height);
  if (!too_large.empty()) {
    error = failed + too_large;
    return TGreyPngRead::Failed;
  }
  // Deflate packs at most 1032 bytes into one, so a file too small for its rows even at that
  // ratio is refused before a plane of the size it claims is taken.
  const uint64_t row_bytes = 1 + static_cast<uint64_t>(width) * static_cast<uint64_t>(depth / 8);
  const uint64_t image_bytes = row_bytes * static_cast<uint64_t>(height);
  std::error_code size_error;
  const uintmax_t file_bytes = std::filesystem::file_size(file, size_error);
  if (!size_error && image_bytes > static_cast<uint64_t>(file_bytes) * kDeflateMaxRatio) {
    error = failed + "the file is cut short (" + std::to_string(file_bytes) +
            " bytes cannot hold the rows of " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels).";
    return TGreyPngRead::Failed;
  }
  // Samples in the machine's byte order (PNG stores them big-endian).
  if (depth == 16) png_set_swap(png);
  png_read_update_info(png, info);

  Sample* const out = storage(width, height);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  unsigned odd = 0;
  if (!ReadRows(png, width, height, depth, row.data(), out, &odd)) {
    error = failed + text.Text;
    return TGreyPngRead::Failed;
  }
  sixteen = odd != 0;
  return TGreyPngRead::Read;
}

}  // namespace

TGreyPngRead ReadGreyPng(const std::string& file, TDoubleImage& plane, bool& sixteen,
                         std::string& error) {
  const auto storage = [&](int width, int height) {
    if (plane.width() != width || plane.height() != height) {
      plane = TDoubleImage();  // the old memory goes before the new is taken
      plane = TDoubleImage(width, height, kUnfilled);  // every row is written or it fails
    }
    return plane.data();
  };
  const TGreyPngRead read = ReadGrey<double>(file, storage, sixteen, error);
  if (read == TGreyPngRead::Failed) plane = TDoubleImage();
  return read;
}

TGreyPngRead ReadGreyPngSamples(const std::string& file, TGreySamples& samples,
                                std::string& error) {
  samples = TGreySamples();
  const auto storage = [&](int width, int height) {
    samples.Width = width;
    samples.Height = height;
    samples.Values.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    return samples.Values.data();
  };
  const TGreyPngRead read = ReadGrey<uint16_t>(file, storage, samples.Sixteen, error);
  if (read != TGreyPngRead::Read) samples = TGreySamples();
  return read;
}

bool ReadPngSize(const std::string& file, int& width, int& height) {
  const std::unique_ptr<std::FILE, TFileCloser> opened(std::fopen(file.c_str(), "rb"));
  unsigned char head[kHeadBytes];
  if (opened == nullptr || !ReadSignatureAndHeader(opened.get(), head)) return false;
  const uint32_t w = BigEndian32(head + 16);
  const uint32_t h = BigEndian32(head + 20);
  // PNG allows no dimension above 2^31 - 1.
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace orvo

// Plain grey PNG files read row by row with libpng, straight into the double plane.
#include "imageio/png_grey.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imageio/image_limits.h"

namespace orvo {

namespace {

constexpr uint64_t kDeflateMaxRatio = 1032;

// libpng reports an error by a long jump back to the setjmp of the step that runs; the text
// waits here, so that no C++ object lives across the jump.
struct TPngErrorText {
  char Text[256] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<TPngErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->Text, sizeof error->Text, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, an odd colour profile) do not change the samples.
void OnPngWarning(png_structp, png_const_charp) {}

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

// The reading of both entry points: `storage(width, height)` gives room for the samples, or
// null when it cannot.
template <typename Sample, typename Storage>
TGreyPngRead ReadGrey(const std::string& file, const Storage& storage, bool& sixteen,
                      std::string& error) {
  sixteen = false;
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
      plane = TDoubleImage(width, height);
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

}  // namespace orvo

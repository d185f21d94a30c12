// Pictures written as PNG with libpng directly, for the settings Qt's encoder does not offer.
#include "report/png_encode.h"

#include <png.h>

#include <stdexcept>
#include <vector>

#include "imageio/png_errors.h"

namespace orvo {

namespace {

// The bytes written so far; a failed append is turned into libpng's error outside its catch.
struct TPngOutput {
  // Not owned; points to the string in EncodeRgbPng, which outlives the writer.
  std::string* Bytes = nullptr;
  bool OutOfMemory = false;
};

// An exception must not pass through libpng's C code, and png_error does not return, so jumping
// out of the catch block would leave the exception unfinished. The flag carries the failure past
// it.
void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<TPngOutput*>(png_get_io_ptr(png));
  try {
    out->Bytes->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    out->OutOfMemory = true;
  }
  if (out->OutOfMemory) png_error(png, "out of memory");
}

// Memory needs no flushing, but without a function of its own libpng would use its default, which
// expects a FILE.
void OnPngFlush(png_structp) {}

struct TPngWriter {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngWriter() {
    // Runs on success and on a throw alike, and copes with a writer whose Info was never created.
    if (Png != nullptr) png_destroy_write_struct(&Png, Info != nullptr ? &Info : nullptr);
  }
};

// Header, rows (each converted into `row` first) and end; false on an error of libpng.
bool WriteImage(png_structp png, png_infop info, const QImage& picture, int filter, int level,
                unsigned char* row) {
  // An error in the calls below jumps back here with a non-zero value. The jump runs no
  // destructors, so the row buffer belongs to the caller and no object that needs cleaning up is
  // created after this line.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()),
               static_cast<png_uint_32>(picture.height()), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Filter and level have to be set before the first row is compressed.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  for (int y = 0; y < picture.height(); ++y) {
    // The cast relies on 32-bit pixels, which EncodeRgbPng ensures by converting to Format_RGB32.
    const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      row[3 * x] = static_cast<unsigned char>(qRed(pixels[x]));
      row[3 * x + 1] = static_cast<unsigned char>(qGreen(pixels[x]));
      row[3 * x + 2] = static_cast<unsigned char>(qBlue(pixels[x]));
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::string EncodeRgbPng(const QImage& picture, TPngRowFilter filter, int level) {
  if (picture.isNull()) throw std::runtime_error("There is no picture to encode.");
  const QImage rgb = picture.format() == QImage::Format_RGB32
                         ? picture
                         : picture.convertToFormat(QImage::Format_RGB32);
  // Declared before the writer, as are out and error, so that they still exist when its destructor
  // runs.
  std::string bytes;
  TPngOutput out;
  out.Bytes = &bytes;
  TPngErrorText error;
  std::vector<unsigned char> row(static_cast<size_t>(rgb.width()) * 3);
  TPngWriter writer;
  writer.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (writer.Png != nullptr) writer.Info = png_create_info_struct(writer.Png);
  // One test covers both failures, since Info stays null when Png could not be created.
  if (writer.Info == nullptr) throw std::runtime_error("libpng could not start: out of memory.");
  png_set_write_fn(writer.Png, &out, OnPngWrite, OnPngFlush);
  const int filters = filter == TPngRowFilter::Up ? PNG_FILTER_UP : PNG_FILTER_NONE;
  if (!WriteImage(writer.Png, writer.Info, rgb, filters, level, row.data())) {
    throw std::runtime_error(std::string("libpng could not encode the picture: ") + error.Text);
  }
  return bytes;
}

}  // namespace orvo

// libFuzzer target: raster loading (PNG, TIFF, JPEG, BMP) into the image model. The first
// byte picks the file name's extension, since the loader may go by it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_file.h"
#include "imageio/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".png", ".tif", ".jpg", ".bmp"};
  const std::string file = orvo::fuzz::InputFile(data + 1, size - 1, kExtensions[data[0] % 4]);
  orvo::TOrvoRawImage image;
  std::string error;
  const bool ok = orvo::LoadRasterImage(file, image, error);
  // A success without pixels, or a failure without a message, would reach the user as nonsense.
  if (ok != error.empty() || ok == image.R.empty()) __builtin_trap();
  if (ok && image.IsColour &&
      (image.G.width() != image.R.width() || image.B.height() != image.R.height())) {
    __builtin_trap();
  }
  return 0;
}

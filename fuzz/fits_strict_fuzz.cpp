// libFuzzer target: the strict FITS reader of colour images (planes, interleaved RGB, mosaics).
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_file.h"
#include "imageio/fits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = orvo::fuzz::InputFile(data, size, ".fits");
  orvo::TFitsRGBImage image;
  orvo::TFitsHeader header;
  orvo::TFitsColorInfo info;
  try {
    if (!orvo::ReadFitsRGB(file, image, header, info)) __builtin_trap();  // fails only by throwing
  } catch (const std::runtime_error&) {
    return 0;
  }
  // A colour image has three planes of one size; a single plane leaves green and blue empty.
  const auto same_size = [&](const orvo::TDoubleImage& p) {
    return p.empty() || (p.width() == image.R.width() && p.height() == image.R.height());
  };
  if (image.R.empty() || !same_size(image.G) || !same_size(image.B)) __builtin_trap();
  return 0;
}

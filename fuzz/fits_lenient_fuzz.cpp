// libFuzzer target: the lenient FITS reader, which reads the first image plane of a file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_file.h"
#include "imageio/fits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = orvo::fuzz::InputFile(data, size, ".fits");
  orvo::TDoubleImage plane;
  orvo::TFitsHeader header;
  try {
    if (!orvo::ReadFitsImage(file, plane, header)) __builtin_trap();  // fails only by throwing
  } catch (const std::runtime_error&) {
    return 0;
  }
  // The plane must be the one the header describes.
  if (plane.empty() || plane.width() != header.Naxis1 || plane.height() != header.Naxis2) {
    __builtin_trap();
  }
  return 0;
}

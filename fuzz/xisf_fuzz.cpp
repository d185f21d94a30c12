// libFuzzer target: the XISF reader on a whole file held in memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "imageio/xisf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvo::TXisfImage image;
  std::string error;
  try {
    const bool ok =
        orvo::ReadXisfImageFromBytes(std::span<const uint8_t>(data, size), image, error);
    // A success without planes, or a failure without a message, would reach the user as nonsense.
    if (ok == image.Planes.empty() || ok != error.empty()) __builtin_trap();
  } catch (const std::runtime_error&) {
    // Malformed XML and bad Base64 are reported by exception; anything else escapes and counts.
  }
  return 0;
}

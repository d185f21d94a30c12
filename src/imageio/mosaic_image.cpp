/*
 * Fills an image's planes from one plane, as colour or monochrome, and formats numbers.
 */
#include "imageio/mosaic_image.h"

#include <charconv>

#include "imageio/debayer.h"

namespace orvo {

void SetMosaicPlanes(TDoubleImage plane, std::string_view file_pattern, TOrvoRawImage& image) {
  const std::string pattern = ShiftBayerPattern(ResolveBayerPattern(file_pattern), 0, 0);
  if (!pattern.empty() && Demosaic(plane, pattern, 0, 0, odmBilinear, image.R, image.G, image.B)) {
    image.IsColour = true;
    return;
  }
  // Also reached when Demosaic returns false, so G and B are emptied of earlier contents.
  image.R = std::move(plane);
  image.G = TDoubleImage();
  image.B = TDoubleImage();
  image.IsColour = false;
}

std::string FormatShortNumber(double value) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  // to_chars writes no terminating null, so result.ptr marks the end.
  return std::string(buffer, result.ptr);
}

}  // namespace orvo

/*
 * Compares a claimed size with the plane limit by division, so no product can overflow; sizes
 * below one pass.
 */
#include "imageio/image_limits.h"

namespace orvo {

std::string ImageSizeProblem(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width <= kMaxImagePlanePixels / height) return "";
  return "Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, at most " + std::to_string(kMaxImagePlanePixels) + " per plane.";
}

}  // namespace orvo

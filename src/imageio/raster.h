#pragma once

#include <string>

#include "imageio/raw_image.h"

namespace orvo {

// PNG, TIFF, JPEG and BMP through the platform decoder; see LoadRawImage for the contract.
bool LoadRasterImage(const std::string& file, TOrvoRawImage& image, std::string& error);

}  // namespace orvo

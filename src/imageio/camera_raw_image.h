#pragma once

#include <string>

#include "imageio/raw_image.h"

namespace orvo {

// Loads a camera RAW file into the image model: a Bayer mosaic demosaiced with its pattern,
// LibRaw's processed RGB otherwise.
bool LoadCameraRawImage(const std::string& file, TOrvoRawImage& image, std::string& error);

}  // namespace orvo

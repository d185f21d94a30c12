#pragma once

#include <string>

#include "imageio/png_grey.h"
#include "imageio/raw_image.h"

namespace orvo {

// PNG, TIFF, JPEG and BMP through the platform decoder, plain grey PNG files through libpng;
// see LoadRawImage for the contract. A grey image's plane takes over `memory` when it has the
// image's size.
bool LoadRasterImage(const std::string& file, TOrvoRawImage& image, std::string& error,
                     TDoubleImage memory = {});

// The plane of a plain grey PNG from the samples ReadGreyPngSamples read, exactly as
// LoadRasterImage would have made it from the file; the plane takes over `memory` when it has
// the image's size.
bool LoadGreySamples(TGreySamples&& samples, TOrvoRawImage& image, std::string& error,
                     TDoubleImage memory = {});

}  // namespace orvo

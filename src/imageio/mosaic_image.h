#pragma once

#include <string>
#include <string_view>

#include "imageio/raw_image.h"

namespace orvo {

// A single plane that may be a Bayer mosaic: demosaiced (bilinear) into R, G, B when the
// file's pattern is valid, else kept as the monochrome plane R.
void SetMosaicPlanes(TDoubleImage plane, std::string_view file_pattern, TOrvoRawImage& image);

// "%g" of a number, whatever the locale.
std::string FormatShortNumber(double value);

}  // namespace orvo

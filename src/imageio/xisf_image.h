#pragma once

#include <string>

#include "imageio/raw_image.h"
#include "imageio/xisf.h"

namespace orvo {

// Loads an XISF file into the image model: three or more channels as colour, a single plane
// demosaiced when the file names a Bayer pattern, else monochrome.
bool LoadXisfImage(const std::string& file, TOrvoRawImage& image, std::string& error);

// The header of an XISF image as NAME=value lines: NAXIS1, NAXIS2, NAXIS3 (more than one
// channel), its FITS keywords (the first of a name wins) and BAYERPAT from the colour filter
// array when no keyword gives one.
TStringArray XisfHeaderKeywords(const TXisfImage& info);

}  // namespace orvo

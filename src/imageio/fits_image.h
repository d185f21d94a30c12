#pragma once

#include <string>

#include "imageio/fits.h"
#include "imageio/raw_image.h"

namespace orvo {

// Loads a FITS file into the image model: colour when NAXIS3 >= 3 or, for a single plane, when
// BAYERPAT names a valid pattern (read again by the colour reader); monochrome otherwise. The
// readers' exceptions pass through to LoadRawImage.
bool LoadFitsImage(const std::string& file, TOrvoRawImage& image, std::string& error);

// Full-scale value of the integer data in physical units: BSCALE (1 when 0) times the largest
// stored value plus BZERO, with a positive BSCALE at most BSCALE times the largest unsigned
// count of the sample width (255, 65535, 4294967295); 0 for floating data or a result that is
// not positive.
double FitsMaxValue(const TFitsHeader& header);

}  // namespace orvo

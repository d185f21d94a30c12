#pragma once

#include <string>

#include "common/image_types.h"
#include "sim/sim_params.h"

namespace orvo {

// File name extension of a format: ".png", ".tif" or ".fits".
std::string SimFormatExtension(TSimFormat format);

// Writes a frame (values already within 0 .. full scale, integers for 8 and 16 bits):
// PNG and TIFF as 8- or 16-bit grey through QImage; FITS with BITPIX 16 (BZERO 32768) or -32,
// EXPTIME in the header. Throws std::runtime_error when the file cannot be written.
void WriteSimImage(const std::string& path, const TDoubleImage& frame, TSimFormat format, int bits,
                   double exposure_s);

// The FITS file as bytes: 2880-byte blocks, big-endian data, rows from the top row down.
std::string SimFitsBytes(const TDoubleImage& frame, int bits, double exposure_s);

}  // namespace orvo

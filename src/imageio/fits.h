#pragma once

#include <cstdint>
#include <string>

#include "common/image_types.h"

namespace orvo {

// The header of an uncompressed FITS image, as far as the readers use it: the primary HDU's or,
// when that holds no image, the header of the first IMAGE extension (its own keywords only).
struct TFitsHeader {
  int32_t Bitpix = 0;
  int32_t Naxis = 0;
  int32_t Naxis1 = 0;  // width
  int32_t Naxis2 = 0;  // height
  double BScale = 1.0;
  double BZero = 0;
  std::string ObjectName;
  std::string DateObs;
  std::string Filter;
  int32_t Naxis3 = 0;
  std::string BayerPat;  // trimmed, upper-cased
  int32_t XBinning = 0;
  int32_t YBinning = 0;
  double XPixSz = 0;
  double YPixSz = 0;
  std::string RowOrder;  // trimmed, upper-cased
  double ExpTime = 0;    // EXPTIME, else EXPOSURE, seconds
  bool HasBlank = false;
  int64_t Blank = 0;
  int32_t Hdu = 0;      // 0 the primary HDU, n the n-th extension
  std::string ExtName;  // EXTNAME of that extension, trimmed
};

// The HDU a FITS file's image is read from.
struct TFitsImageHdu {
  int32_t Index = 0;         // 0 the primary HDU, n the n-th extension
  uint64_t HeaderStart = 0;  // file position of its header
  std::string ExtName;       // EXTNAME of an extension, trimmed
};

// Colour layout codes of the colour reader.
enum : int32_t {
  kFitsLayoutAuto = 0,
  kFitsLayoutMono = 1,         // first plane into R; G and B are copies
  kFitsLayoutPlanar = 2,       // planes 1, 2, 3 into R, G, B
  kFitsLayoutInterleaved = 3,  // NAXIS1 = 3 samples per pixel
  kFitsLayoutBayer = 4,        // one mosaic plane, demosaiced
};

struct TFitsColorInfo {
  int32_t Layout = kFitsLayoutAuto;
  int32_t Naxis1 = 0;
  int32_t Naxis2 = 0;
  int32_t Naxis3 = 0;
  std::string BayerPattern;  // trimmed, upper-cased BAYERPAT
  std::string CType3;        // trimmed, upper-cased CTYPE3; informative only
  std::string RowOrder;      // trimmed, upper-cased ROWORDER
  int32_t XBayerOffset = 0;  // 0 or 1 once the options are applied
  int32_t YBayerOffset = 0;
};

struct TFitsColorOptions {
  int32_t Layout = kFitsLayoutAuto;
  std::string BayerPattern;  // replaces the file's BAYERPAT when not empty
  int32_t XBayerOffset = 0;  // combined with the file's offsets by exclusive or
  int32_t YBayerOffset = 0;
};

struct TFitsRGBImage {
  TDoubleImage R;
  TDoubleImage G;
  TDoubleImage B;
};

// Reads the first image plane under a lenient header parser. The image is the primary HDU's, or,
// when the primary HDU has fewer than two axes, the first IMAGE extension's with two or three.
// Returns true or throws std::runtime_error with the reader's message.
bool ReadFitsImage(const std::string& file, TDoubleImage& plane, TFitsHeader& header);

// Reads a colour image (single plane, planar RGB, interleaved RGB or Bayer mosaic) under a
// strict header parser. Returns true or throws std::runtime_error with the reader's message.
bool ReadFitsRGB(const std::string& file, TFitsRGBImage& image, TFitsHeader& header,
                 TFitsColorInfo& info);
bool ReadFitsRGBEx(const std::string& file, TFitsRGBImage& image, TFitsHeader& header,
                   TFitsColorInfo& info, const TFitsColorOptions& options);

// Which HDU the readers take the image of `file` from (see ReadFitsImage); throws
// std::runtime_error with the readers' message when the file holds no readable image HDU.
TFitsImageHdu FindFitsImageHdu(const std::string& file);

// One-line summary, "FITS: <w> x <h> px, BITPIX=<n>" and the named keywords that are set; an
// image read from an extension adds ", extension <n>" and its EXTNAME in parentheses.
std::string FitsInfoText(const TFitsHeader& header);

}  // namespace orvo

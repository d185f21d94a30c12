#include "imageio/fits_image.h"

#include <algorithm>
#include <filesystem>

#include "imageio/debayer.h"

namespace orvo {

namespace {

bool HeaderAnnouncesColour(const TFitsHeader& header) {
  if (header.Naxis3 >= 3) return true;
  if (header.Naxis3 == 2) return false;
  return IsValidBayerPattern(header.BayerPat);
}

}  // namespace

double FitsMaxValue(const TFitsHeader& header) {
  const double scale = header.BScale == 0 ? 1 : header.BScale;
  double raw_full_scale = 0;
  double levels = 0;  // the largest count a sample of that width holds, from zero
  switch (header.Bitpix) {
    case 8:
      raw_full_scale = 255;
      levels = 255;
      break;
    case 16:
      raw_full_scale = 32767;
      levels = 65535;
      break;
    case 32:
      raw_full_scale = 2147483647;
      levels = 4294967295.0;
      break;
    default:
      return 0;
  }
  double max_value = scale * raw_full_scale + header.BZero;
  // An offset above the unsigned convention (BZERO 32768 for 16 bit) shifts the stored range past
  // anything the camera's counts reach, so no pixel could ever be saturated; the counts of an
  // N-bit sample end at 2^N - 1 whatever offset the writer chose.
  if (scale > 0) max_value = std::min(max_value, scale * levels);
  return max_value > 0 ? max_value : 0;
}

bool LoadFitsImage(const std::string& file, TOrvoRawImage& image, std::string& error) {
  image = TOrvoRawImage();
  const std::string name = std::filesystem::path(file).filename().string();
  TDoubleImage plane;
  TFitsHeader header;
  if (!ReadFitsImage(file, plane, header)) {
    error = "Cannot read the FITS file " + name + ".";
    return false;
  }
  if (HeaderAnnouncesColour(header)) {
    plane = TDoubleImage();  // the colour read brings its own planes; keep memory to those
    TFitsRGBImage rgb;
    TFitsHeader colour_header;
    TFitsColorInfo info;
    if (!ReadFitsRGB(file, rgb, colour_header, info)) {
      error = "Cannot read the colour FITS file " + name + ".";
      return false;
    }
    image.R = std::move(rgb.R);
    image.G = std::move(rgb.G);
    image.B = std::move(rgb.B);
    image.IsColour = true;
  } else {
    image.R = std::move(plane);
  }
  image.MaxValue = FitsMaxValue(header);
  if (image.R.width() < 16 || image.R.height() < 16) {
    image = TOrvoRawImage();
    error = "The image is too small.";
    return false;
  }
  image.Info = FitsInfoText(header);
  return true;
}

}  // namespace orvo

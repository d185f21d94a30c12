#include "imageio/fits_image.h"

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
  switch (header.Bitpix) {
    case 8:
      raw_full_scale = 255;
      break;
    case 16:
      raw_full_scale = 32767;
      break;
    case 32:
      raw_full_scale = 2147483647;
      break;
    default:
      return 0;
  }
  const double max_value = scale * raw_full_scale + header.BZero;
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

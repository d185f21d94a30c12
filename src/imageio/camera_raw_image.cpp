/*
 * Turns a decoded camera RAW file into the program's general raw image, with planes, maximum and a
 * describing text, and leaves the image empty on failure.
 */
#include "imageio/camera_raw_image.h"

#include <cmath>
#include <filesystem>

#include "imageio/camera_raw.h"
#include "imageio/mosaic_image.h"

namespace orvo {

bool LoadCameraRawImage(const std::string& file, TOrvoRawImage& image, std::string& error) {
  image = TOrvoRawImage();
  TOrvoCameraRaw raw;
  if (!ReadCameraRaw(file, raw, error)) {
    // Named like the FITS reader's messages, so that a list of failures says which file.
    error = std::filesystem::path(file).filename().string() + ": " + error;
    return false;
  }
  image.MaxValue = raw.MaxValue;
  if (raw.IsBayer) {
    // Only the mosaic is moved out; the pattern and the camera data are still needed for the text
    // below.
    SetMosaicPlanes(std::move(raw.Mosaic), raw.Pattern, image);
  } else {
    image.R = std::move(raw.R);
    image.G = std::move(raw.G);
    image.B = std::move(raw.B);
    image.IsColour = true;
  }
  image.Info =
      "RAW " + raw.Camera + " " + std::to_string(raw.Width) + " x " + std::to_string(raw.Height);
  if (raw.IsBayer) image.Info += " " + raw.Pattern;
  // Unknown values are NaN and are left out of the text.
  if (!std::isnan(raw.ExposureTime))
    image.Info += ", " + FormatShortNumber(raw.ExposureTime) + " s";
  if (!std::isnan(raw.Iso)) image.Info += ", ISO " + FormatShortNumber(raw.Iso);
  // Tested on the finished planes, so for a Bayer sensor the limit applies to what SetMosaicPlanes
  // made.
  if (image.R.width() < 16 || image.R.height() < 16) {
    image = TOrvoRawImage();
    error = "The image is too small.";
    return false;
  }
  return true;
}

}  // namespace orvo

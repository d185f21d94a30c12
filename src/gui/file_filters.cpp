/*
 * Joins three fixed pattern lists and one built from the camera RAW extensions; each list serves
 * twice, within the first entry and alone in its own.
 */
#include "gui/file_filters.h"

#include "imageio/image_load.h"

namespace orvo {

std::string ImageFileFilter() {
  const std::string fits = "*.fit;*.fits;*.fts";
  const std::string xisf = "*.xisf";
  const std::string raster = "*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp";
  std::string raw;
  for (const std::string& ext : CameraRawExtensions()) raw += (raw.empty() ? "*" : ";*") + ext;
  return "Supported images|" + fits + ";" + xisf + ";" + raster + ";" + raw + "|FITS|" + fits +
         "|XISF|" + xisf + "|Raster images|" + raster + "|Camera RAW|" + raw + "|All files|*.*";
}

}  // namespace orvo

#pragma once

#include <string>
#include <vector>

#include "imageio/png_grey.h"
#include "imageio/raw_image.h"

namespace orvo {

// The single entry point for every image file. Never throws: on failure `image` is reset,
// `error` holds the message and the result is false. A plane left in image.R lends its memory
// to the new monochrome raster plane when the sizes agree, so that a caller that loads one
// image after another touches no fresh memory; its values do not matter.
bool LoadRawImage(const std::string& file, TOrvoRawImage& image, std::string& error);

// The samples of a plain grey PNG that LoadRawImage would read through the raster reader, read
// before the file's turn at a quarter of the memory of its plane (LoadGreySamples makes the
// plane). Empty for every other file and on any failure: loading the file then gives the
// reason.
TGreySamples ReadGreySamples(const std::string& file);

bool IsXisfFile(const std::string& file);       // by content: "XISF0100"
bool IsCameraRawFile(const std::string& file);  // by extension
// The extensions IsCameraRawFile takes, lower case with the dot (".cr2", ...).
const std::vector<std::string>& CameraRawExtensions();
bool IsFitsFile(const std::string& file);  // by extension

// Exposure time in seconds from the file's header keywords (EXPTIME, else EXPOSURE); 0 when
// unknown.
double ImageExposureTime(const std::string& file);

// A FITS file's header cards as "NAME=value" lines (string values unquoted, comments cut),
// up to END: for an image read from an extension its header's cards first, then the primary
// header's, which archives often keep the exposure time in. False when a header ends before END.
bool ReadFitsHeaderKeywords(const std::string& file, std::vector<std::string>& lines);

}  // namespace orvo

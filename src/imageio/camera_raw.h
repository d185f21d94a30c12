#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "common/image_types.h"

namespace orvo {

// A camera RAW file decoded by LibRaw: the undemosaiced mosaic of a Bayer sensor, or linear
// 16-bit RGB processed by LibRaw for every other sensor.
struct TOrvoCameraRaw {
  bool IsBayer = false;  // Mosaic and Pattern are filled, R, G, B are empty
  TDoubleImage Mosaic;
  TDoubleImage R;
  TDoubleImage G;
  TDoubleImage B;
  std::string Pattern;  // the 2 x 2 cell: top-left, top-right, bottom-left, bottom-right
  double MaxValue = 0;
  double ExposureTime = std::numeric_limits<double>::quiet_NaN();  // seconds; NaN when unknown
  double Iso = std::numeric_limits<double>::quiet_NaN();           // NaN when unknown
  std::string Camera;                                              // maker and model
  int32_t Width = 0;
  int32_t Height = 0;
};

// Where LibRaw is looked for, in order: the program's "lib" subfolder, the program's folder
// (both only when the file exists), then the system's library by its shared-library name.
TStringArray CameraRawLibraryCandidates();

// Opens the first candidate that loads and binds every LibRaw entry point the reader needs,
// then releases the library again. Returns the load error ("LibRaw not found (...)", "LibRaw
// without <name>"), empty when the library is usable.
std::string ProbeLibRaw(const TStringArray& candidates);

// Binds LibRaw from CameraRawLibraryCandidates() on the first call (thread-safe) and keeps
// the library for the life of the process; false now and later when that failed.
bool LoadLibRaw();

bool ReadCameraRaw(const std::string& file, TOrvoCameraRaw& raw, std::string& error);

// The shutter time of a RAW file in seconds; NaN when unknown, unreadable or not a RAW file.
double CameraRawExposureTime(const std::string& file);

}  // namespace orvo

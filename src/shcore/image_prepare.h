#pragma once

#include <string>

#include "calibration/calibration_masters.h"
#include "common/image_types.h"
#include "imageio/png_grey.h"
#include "shcore/measurement.h"

namespace orvo {

// An image file turned into the plane that the spots are measured on.
struct TPreparedImage {
  bool Ok = false;
  TDoubleImage Plane;
  double SaturationLevel = 0;  // the file's full-scale value, 0 when unknown
  std::string Info;            // what was loaded and done to it
  std::string Error;           // empty when Ok
};

// Loads the file, takes the colour plane of channel_mode, applies the masters (null: none) and
// removes hot pixels, on up to `threads` threads with the same result on any number. `memory`,
// a plane no longer needed, lends its memory to the new plane when the sizes agree, so that a
// worker that prepares one image after another touches no fresh memory.
TPreparedImage PrepareImage(const std::string& file, int channel_mode,
                            const TOrvoCalibMasters* masters, TDoubleImage memory = {},
                            int threads = 1);
// The same for a file whose samples were read before (ReadGreySamples; empty: the file is
// loaded here), with the same result.
TPreparedImage PrepareImage(TGreySamples&& samples, const std::string& file, int channel_mode,
                            const TOrvoCalibMasters* masters, TDoubleImage memory = {},
                            int threads = 1);

// The calibration masters for the measurement images: null when the frames are off or cannot
// be used, with the reason in `error`. Built once and kept until ResetPreparedImages.
const TOrvoCalibMasters* DarkMasters(TSHMeasurement& measurement, std::string& error);

// Forgets the masters, their status and every image's prepared plane, description and error.
void ResetPreparedImages(TSHMeasurement& measurement);

// Prepares image entry `index` unless its plane is at hand already; returns the error (empty on
// success), which also goes into the entry's LoadError. The entry keeps its plane and every
// other entry loses its own, so a measurement holds one prepared plane at most.
std::string PrepareImageItem(TSHMeasurement& measurement, int index);

// The reference image of the measurement, calibrated only when the frames are meant for it.
TPreparedImage PrepareReferenceImage(TSHMeasurement& measurement, int threads = 1);

// The index of the first enabled image that prepares without error; -1 with the reason in
// `message`.
int FirstUsableImage(TSHMeasurement& measurement, std::string& message);

}  // namespace orvo

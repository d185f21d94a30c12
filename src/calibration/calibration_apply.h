#pragma once

#include <string>

#include "calibration/calibration_masters.h"
#include "common/image_types.h"

namespace orvo {

// Factor that scales the thermal part (dark - bias) of a dark taken for dark_time seconds to an
// image of image_time seconds; 1 when a time is unknown or the two agree within 2 %.
double ThermalScale(double dark_time, double bias_time, double image_time);

// The dark and flat planes that fit one image (empty when there is none).
struct TMasterPlanes {
  TDoubleImage Dark;
  TDoubleImage Flat;
};

TMasterPlanes PrepareMasterPlanes(const TOrvoCalibMasters& masters, int channel_mode,
                                  double image_time);

// Corrects `plane` in place: (v - dark) / flat + median(dark), saturated pixels untouched.
// False with `error` when the masters do not fit the image.
bool ApplyCalibration(TDoubleImage& plane, const TOrvoCalibMasters& masters, bool is_colour,
                      int channel_mode, double max_value, double image_time, std::string& error);

}  // namespace orvo

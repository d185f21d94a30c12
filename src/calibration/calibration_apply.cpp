#include "calibration/calibration_apply.h"

#include <cmath>
#include <limits>

#include "imageio/image_stats.h"

namespace orvo {

namespace {

// A master's plane for the image: the used channel of a colour master, else its only plane.
TDoubleImage MasterPlane(const TOrvoRawImage& master, int channel_mode) {
  if (!master.IsColour) return master.R;
  TDoubleImage plane;
  int used = 0;
  ExtractChannel(master, channel_mode == 0 ? 1 : channel_mode, plane, used);
  return plane;
}

std::string SizeError(const char* what, const TDoubleImage& master, const TDoubleImage& plane) {
  return std::string(what) + " has a different size (" + std::to_string(master.width()) + " x " +
         std::to_string(master.height()) + ", image " + std::to_string(plane.width()) + " x " +
         std::to_string(plane.height()) + ")";
}

bool SameSize(const TDoubleImage& a, const TDoubleImage& b) {
  return a.width() == b.width() && a.height() == b.height();
}

}  // namespace

double ThermalScale(double dark_time, double bias_time, double image_time) {
  if (dark_time <= 0 || image_time <= 0 || bias_time < 0 || bias_time >= dark_time ||
      std::fabs(dark_time - image_time) <= 0.02 * image_time) {
    return 1;
  }
  return std::max(0.0, image_time - bias_time) / (dark_time - bias_time);
}

TMasterPlanes PrepareMasterPlanes(const TOrvoCalibMasters& masters, int channel_mode,
                                  double image_time) {
  TMasterPlanes planes;
  if (masters.HasDark && masters.HasBias) {
    planes.Dark = MasterPlane(masters.Dark, channel_mode);
    const TDoubleImage bias = MasterPlane(masters.Bias, channel_mode);
    const double scale = ThermalScale(masters.DarkExptime, masters.BiasExptime, image_time);
    double* d = planes.Dark.data();
    const double* b = bias.data();
    for (size_t i = 0; i < planes.Dark.size(); ++i) d[i] = (d[i] - b[i]) * scale + b[i];
  } else if (masters.HasDark) {
    planes.Dark = MasterPlane(masters.Dark, channel_mode);
  } else if (masters.HasBias) {
    planes.Dark = MasterPlane(masters.Bias, channel_mode);
  }
  if (masters.HasFlat) planes.Flat = MasterPlane(masters.Flat, channel_mode);
  return planes;
}

bool ApplyCalibration(TDoubleImage& plane, const TOrvoCalibMasters& masters, bool is_colour,
                      int channel_mode, double max_value, double image_time, std::string& error) {
  error.clear();
  if (!masters.Valid) {
    error = masters.Error.empty() ? "no calibration frame" : masters.Error;
    return false;
  }
  const TOrvoRawImage& reference = masters.HasDark   ? masters.Dark
                                   : masters.HasBias ? masters.Bias
                                                     : masters.Flat;
  if (reference.IsColour != is_colour) {
    error = "colour / mono differs from the image";
    return false;
  }
  const TMasterPlanes m = PrepareMasterPlanes(masters, channel_mode, image_time);
  const bool has_dark = !m.Dark.empty();
  const bool has_flat = !m.Flat.empty();
  if (has_dark && !SameSize(m.Dark, plane)) {
    error = SizeError("the dark frame", m.Dark, plane);
    return false;
  }
  if (has_flat && !SameSize(m.Flat, plane)) {
    error = SizeError("the flat", m.Flat, plane);
    return false;
  }
  // Saturated spots keep their value: a corrected clipped pixel would no longer look clipped.
  const double limit = max_value > 0 ? 0.995 * max_value : std::numeric_limits<double>::infinity();
  const double offset = has_dark ? ImagePercentile(m.Dark, 50) : 0;
  double* v = plane.data();
  const double* dark = m.Dark.data();
  const double* flat = m.Flat.data();
  const size_t n = plane.size();
  if (has_dark && has_flat) {
    for (size_t i = 0; i < n; ++i) {
      if (v[i] < limit) v[i] = std::max(0.0, (v[i] - dark[i]) / flat[i] + offset);
    }
  } else if (has_flat) {
    for (size_t i = 0; i < n; ++i) {
      if (v[i] < limit) v[i] = v[i] / flat[i];
    }
  } else if (has_dark) {
    for (size_t i = 0; i < n; ++i) {
      if (v[i] < limit) v[i] = std::max(0.0, v[i] - dark[i] + offset);
    }
  }
  return true;
}

}  // namespace orvo

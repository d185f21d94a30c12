/*
 * Corrects one image plane with the combined calibration frames. ApplyCalibration refuses invalid
 * masters, a colour/mono mismatch and wrong sizes before it writes a pixel, then runs one loop
 * chosen by which planes exist. DarkPlaneView and MasterPlaneView hand it references into the
 * masters where they can and fill a scratch image where a plane has to be computed.
 * PrepareMasterPlanes makes the same choice of planes but returns copies, which do not depend on
 * the masters' lifetime. ThermalScale feeds both routes through ScaledDark.
 */
#include "calibration/calibration_apply.h"

#include <cmath>
#include <limits>

#include "imageio/image_stats.h"

namespace orvo {

namespace {

// A master's plane for the image: the used channel of a colour master (mode 0 counts as
// luminance), else its only plane.
TDoubleImage MasterPlane(const TOrvoRawImage& master, int channel_mode) {
  if (!master.IsColour) return master.R;
  TDoubleImage plane;
  int used = 0;
  ExtractChannel(master, channel_mode == 0 ? 1 : channel_mode, plane, used);
  return plane;
}

// The same plane without copying it where the master holds it already; a luminance is
// computed into `scratch`.
const TDoubleImage& MasterPlaneView(const TOrvoRawImage& master, int channel_mode,
                                    TDoubleImage& scratch) {
  if (!master.IsColour) return master.R;
  // The result refers either into the master or to `scratch`, so both must outlive it. Modes 3 and
  // 4 pick green and blue; other values outside 0 and 1 fall back to red.
  switch (channel_mode) {
    case 0:
    case 1:
      scratch = MasterPlane(master, channel_mode);
      return scratch;
    case 3:
      return master.G;
    case 4:
      return master.B;
    default:
      return master.R;
  }
}

// (dark - bias) x thermal scale + bias, the dark of masters that hold both.
TDoubleImage ScaledDark(const TOrvoCalibMasters& masters, int channel_mode, double image_time) {
  // This is a copy, so the loop below can overwrite it without changing the master.
  TDoubleImage dark = MasterPlane(masters.Dark, channel_mode);
  TDoubleImage scratch;
  const TDoubleImage& bias = MasterPlaneView(masters.Bias, channel_mode, scratch);
  const double scale = ThermalScale(masters.DarkExptime, masters.BiasExptime, image_time);
  double* d = dark.data();
  const double* b = bias.data();
  // With dark 300, bias 100 and scale 0.5 the result is 200. The loop reads the bias over the
  // dark's size, which relies on BuildCalibMasters having refused a bias of another shape.
  for (size_t i = 0; i < dark.size(); ++i) d[i] = (d[i] - b[i]) * scale + b[i];
  return dark;
}

// The dark plane of PrepareMasterPlanes, referring to a master's own plane where that is the
// dark as it stands; null without dark and bias.
const TDoubleImage* DarkPlaneView(const TOrvoCalibMasters& masters, int channel_mode,
                                  double image_time, TDoubleImage& scratch) {
  if (masters.HasDark && masters.HasBias) {
    scratch = ScaledDark(masters, channel_mode, image_time);
    return &scratch;
  }
  if (masters.HasDark) return &MasterPlaneView(masters.Dark, channel_mode, scratch);
  if (masters.HasBias) return &MasterPlaneView(masters.Bias, channel_mode, scratch);
  return nullptr;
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
  // A bias time of 0 is accepted, because LoadCalibFrames reports 0 when it finds no exposure
  // time. Requiring it to be below the dark time keeps the divisor below positive. A 100 s dark
  // for a 101 s image differs by less than 2.02 s and stays unscaled.
  if (dark_time <= 0 || image_time <= 0 || bias_time < 0 || bias_time >= dark_time ||
      std::fabs(dark_time - image_time) <= 0.02 * image_time) {
    return 1;
  }
  // Dark 60 s, bias 10 s and image 35 s give 25 / 50 = 0.5. An image shorter than the bias gives
  // 0, which reduces the scaled dark to the bias.
  return std::max(0.0, image_time - bias_time) / (dark_time - bias_time);
}

TMasterPlanes PrepareMasterPlanes(const TOrvoCalibMasters& masters, int channel_mode,
                                  double image_time) {
  TMasterPlanes planes;
  if (masters.HasDark && masters.HasBias) {
    planes.Dark = ScaledDark(masters, channel_mode, image_time);
  } else if (masters.HasDark) {
    planes.Dark = MasterPlane(masters.Dark, channel_mode);
  } else if (masters.HasBias) {
    // Without a dark, the bias takes its place, so callers see one plane to subtract.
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
  // One master can stand for the others here, since the build step rejects masters whose shapes
  // differ.
  const TOrvoRawImage& reference = masters.HasDark   ? masters.Dark
                                   : masters.HasBias ? masters.Bias
                                                     : masters.Flat;
  if (reference.IsColour != is_colour) {
    error = "colour / mono differs from the image";
    return false;
  }
  // The plane pointers below may point into these images, so they have to live until the loops are
  // done.
  TDoubleImage dark_scratch;
  TDoubleImage flat_scratch;
  const TDoubleImage* dark_plane = DarkPlaneView(masters, channel_mode, image_time, dark_scratch);
  const TDoubleImage* flat_plane =
      masters.HasFlat ? &MasterPlaneView(masters.Flat, channel_mode, flat_scratch) : nullptr;
  const bool has_dark = dark_plane != nullptr && !dark_plane->empty();
  const bool has_flat = flat_plane != nullptr && !flat_plane->empty();
  if (has_dark && !SameSize(*dark_plane, plane)) {
    error = SizeError("the dark frame", *dark_plane, plane);
    return false;
  }
  if (has_flat && !SameSize(*flat_plane, plane)) {
    error = SizeError("the flat", *flat_plane, plane);
    return false;
  }
  // Saturated spots keep their value: a corrected clipped pixel would no longer look clipped.
  const double limit = max_value > 0 ? 0.995 * max_value : std::numeric_limits<double>::infinity();
  // Adding the dark's median back keeps the background above zero; otherwise noise around it would
  // be cut off by the clamp at 0.
  const double offset = has_dark ? ImagePercentile(*dark_plane, 50) : 0;
  double* v = plane.data();
  const double* dark = has_dark ? dark_plane->data() : nullptr;
  const double* flat = has_flat ? flat_plane->data() : nullptr;
  const size_t n = plane.size();
  if (has_dark && has_flat) {
    for (size_t i = 0; i < n; ++i) {
      // With value 500, dark 120, flat 0.8 and offset 100 this gives 380 / 0.8 + 100 = 575.
      // BuildFlat has replaced NaN and values below 0.05 by 1, so the division cannot blow up.
      if (v[i] < limit) v[i] = std::max(0.0, (v[i] - dark[i]) / flat[i] + offset);
    }
  } else if (has_flat) {
    for (size_t i = 0; i < n; ++i) {
      // Nothing was subtracted, so there is no offset to restore and no clamp.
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

#pragma once

#include "sim/sim_zernike.h"

namespace orvo {

// Peak-to-valley and RMS of a wavefront over the annular pupil (obstruction = inner radius as a
// fraction of the outer), after removing the least-squares piston and tilt, and after removing
// piston, tilt and defocus. Evaluated on a fine grid of the pupil (RMS and fits by area), the PV
// also on points of the pupil's rims, where extremes often lie.
struct TSimWavefrontStats {
  double PvNm = 0;
  double RmsNm = 0;
  double PvNoDefocusNm = 0;
  double RmsNoDefocusNm = 0;
};

TSimWavefrontStats SimWavefrontStats(const TSimWavefront& wavefront, double obstruction);

}  // namespace orvo

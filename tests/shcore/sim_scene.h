#pragma once

// Noise-free simulated Shack-Hartmann frames whose true spot positions are known, drawn with
// the simulator's own optics so that the analysis is checked against an independent model.

#include <cmath>
#include <vector>

#include "common/image_types.h"
#include "sim/sim_lenslets.h"
#include "sim/sim_params.h"
#include "sim/sim_render.h"
#include "sim/sim_zernike.h"

namespace orvo::test {

// The default sensor (30 px pitch) on a small camera without noise, dark current, hot pixels
// or vignetting, the pupil centred.
inline TSimParams QuietSimParams(int width, int height, double pupil_r, double obstruction = 0) {
  TSimParams p = DefaultSimParams();
  TSimGeometry& g = p.Geometry;
  g.Width = width;
  g.Height = height;
  g.PupilX = (width - 1) / 2.0;
  g.PupilY = (height - 1) / 2.0;
  g.PupilR = pupil_r;
  g.Obstruction = obstruction;
  TSimCamera& c = p.Camera;
  c.ReadNoiseAdu = 0;
  c.GainEPerAdu = 0;
  c.DarkCurrentAduPerS = 0;
  c.HotPixels = 0;
  c.Vignetting = 0;
  return p;
}

inline std::vector<TSimSpot> TrueSpots(const TSimParams& p, const std::vector<double>& zernike_nm) {
  return SimulateSpots(p.Geometry, MakeSimWavefront(zernike_nm));
}

// The camera frame of exactly these spots.
inline TDoubleImage RenderSimSpots(const TSimParams& p, const std::vector<TSimSpot>& spots) {
  TDoubleImage light(p.Geometry.Width, p.Geometry.Height);
  AddSimBackground(light, p.Camera);
  AddSimSpots(light, spots, p.Geometry, p.Spot, SimFullSpotFlux(p.Geometry, p.Spot));
  return ExposeSimFrame(p, MakeSimPattern(p), light, p.Camera.ExposureS, 1);
}

// The true spot nearest to (x, y), or null when none lies within `reach`.
inline const TSimSpot* NearestTrueSpot(const std::vector<TSimSpot>& spots, double x, double y,
                                       double reach) {
  const TSimSpot* best = nullptr;
  double best_d = reach;
  for (const TSimSpot& s : spots) {
    const double d = std::hypot(s.X - x, s.Y - y);
    if (d < best_d) {
      best_d = d;
      best = &s;
    }
  }
  return best;
}

// The true spot of lenslet (i, j) of the simulator's numbering, or null.
inline const TSimSpot* TrueSpotOf(const std::vector<TSimSpot>& spots, int i, int j) {
  for (const TSimSpot& s : spots) {
    if (s.I == i && s.J == j) return &s;
  }
  return nullptr;
}

}  // namespace orvo::test

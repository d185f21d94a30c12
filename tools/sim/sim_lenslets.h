#pragma once

#include <vector>

#include "sim/sim_params.h"
#include "sim/sim_zernike.h"

namespace orvo {

// One lenslet whose cell lies at least partly in the pupil.
struct TSimSpot {
  int I = 0;
  int J = 0;
  double CellX = 0;  // cell centre, where a flat wavefront puts the spot [px]
  double CellY = 0;
  double Lit = 0;  // part of the cell inside the pupil (0 .. 1)
  double X = 0;    // true spot centre [px]
  double Y = 0;
};

// Number of chords per direction over which a cell is integrated.
constexpr int kSimCellLines = 64;

// Spots of every lenslet whose cell lies at least partly in the annular pupil (on the open side
// of the geometry's straight edge, when it has one), displaced by
// f_lenslet times the mean wavefront slope over the lit part of the cell. The mean slope along
// each cell axis is the sum of the wavefront differences between the ends of the lit parts of
// kSimCellLines chords parallel to that axis, divided by their summed length: the integral of
// the derivative is exact along each chord, so the wavefront values alone decide it.
// Displacement [px] = f_lenslet [mm] x slope [rad] / pixel [mm], with the slope taken in image
// coordinates (x along the columns, y down the rows): a wavefront rising along the columns
// moves the spot along the columns, one rising towards the top of the pupil moves it up.
std::vector<TSimSpot> SimulateSpots(const TSimGeometry& geometry, const TSimWavefront& wavefront);

// Wavefront value (nm) at an image point, in the pupil coordinates u = (x - cx) / r,
// v = -(y - cy) / r.
double SimWavefrontAtPixel(const TSimGeometry& geometry, const TSimWavefront& wavefront, double x,
                           double y);

}  // namespace orvo

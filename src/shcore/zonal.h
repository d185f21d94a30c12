#pragma once

// The zonal half of a wavefront analysis: the wavefront solved at the lenslet positions from
// the phase differences of grid neighbours (Southwell geometry), so that zones and local
// defects that the Zernike modes cannot describe survive, and the map interpolated from it.

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/image_types.h"
#include "shcore/lattice.h"
#include "shcore/modal.h"
#include "shcore/result.h"

namespace orvo {

// The lenslets' grid indices as a table: cell (I - MinI, J - MinJ), I outer, holds the
// lenslet's position in the list, or -1. Empty (no cells) when there is no lenslet or the
// indices span more than kMaxLensletGridCells cells.
struct TLensletGrid {
  int32_t MinI = 0;
  int32_t MinJ = 0;
  int32_t CountI = 0;
  int32_t CountJ = 0;
  std::vector<int32_t> Cells;
};

// A grid of connected lenslets spans far fewer cells; indices spread wider than this (from a
// damaged calibration file, say) cannot be tabled without a huge allocation.
inline constexpr int64_t kMaxLensletGridCells = int64_t{1} << 22;

TLensletGrid LensletGridTable(const TSHLenslets& lenslets);

// The lenslet at grid indices (i, j), or -1 when the cell lies outside the table or is empty.
int32_t LensletAt(const TLensletGrid& grid, int64_t i, int64_t j);

// Per lenslet the lenslets at (I + 1, J), (I - 1, J), (I, J + 1), (I, J - 1), or -1.
using TNeighbours = std::array<int32_t, 4>;
std::vector<TNeighbours> NeighbourTable(const TSHLenslets& lenslets, const TLensletGrid& grid);

struct TSouthwellSolution {
  bool Ok = false;
  TDoubleVector Values;  // one per lenslet [nm], mean 0
  int Iterations = 0;    // conjugate-gradient steps taken
};

// Least-squares wavefront at the lenslet positions whose differences between grid neighbours
// best match their mean slopes times their separation (U, V and SlopeX, SlopeY of the lenslets).
// Fails with 3 lenslets or fewer, with fewer neighbour pairs than lenslets - 1 (the grid cannot
// be connected) and on a slope that is not a number. The iteration stops at a relative residual
// of 1e-10 or after 5 n + 200 steps; both count as success.
TSouthwellSolution SouthwellSolve(const TSHLenslets& lenslets,
                                  const std::vector<TNeighbours>& neighbours);

// The values less their least-squares piston and tilts, and defocus too when it is a removed
// mode of the analysis (mode_count > 4 and removed[4]); the values unchanged when that fit fails.
TDoubleVector RemoveZonalModes(const TSHLenslets& lenslets, const TDoubleVector& values,
                               int mode_count, const std::vector<bool>& removed);

// The map of the zonal values on the mask's pixels (a square mask; the modal map the same
// size): bilinear between the lenslets whose grid points surround the pixel's image point;
// where their weights sum to 0.05 or less the nearest lenslet within two cells; beyond that the
// modal map's value. Of `pupil` only the centre, radius and flips are used; `grid` places
// lenslet (i, j) at (X0 + i IX + j JX, Y0 + i IY + j JY) on the camera.
// Empty when the sizes do not fit.
TDoubleImage ZonalMap(const TDoubleVector& zonal_nm, const TLensletGrid& table, const TSHGrid& grid,
                      const TModalConstants& pupil, const TDoubleImage& modal_map,
                      const TByteMask& mask);

struct TZonalResult {
  bool Ok = false;
  TDoubleVector ZonalNm;  // per lenslet of the setup; NaN when not Ok
  TDoubleImage Map;       // on the setup's mask without the removed modes; empty when not Ok
  double PvNm = std::numeric_limits<double>::quiet_NaN();
  double RmsNm = std::numeric_limits<double>::quiet_NaN();
};

// The whole zonal reconstruction of an analysis from the combined slopes of its lenslets:
// solve, take out piston, tilt and the removed defocus at the lenslets, interpolate the map,
// remove the same modes from the map on basis A and take its statistics.
TZonalResult ZonalReconstruction(const TModalSetup& setup, const TSHGrid& grid,
                                 const TDoubleImage& modal_map);

// Stores a zonal reconstruction: every lenslet's ZonalNm, ZonalPvNm and ZonalRmsNm, and, when
// the zonal map is chosen and the reconstruction succeeded, the map in place of the modal one.
void StoreZonalResult(TZonalResult zonal, bool zonal_map_chosen, TSHLenslets& lenslets,
                      TSHResult& result);

}  // namespace orvo

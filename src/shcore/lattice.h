#pragma once

#include <cstdint>
#include <string>

#include "common/image_types.h"
#include "shcore/parameters.h"
#include "shcore/spots.h"

namespace orvo {

// Where the reference of a measurement comes from; the numbers are stored in set files.
enum TSHCalSource : int32_t { csImage = 0, csFile = 1, csIdealGrid = 2 };

// An affine lenslet grid: lenslet (i, j) lies at (X0 + i IX + j JX, Y0 + i IY + j JY).
struct TSHGrid {
  bool Valid = false;
  double X0 = 0;
  double Y0 = 0;
  double IX = 0;
  double IY = 0;
  double JX = 0;
  double JY = 0;
  double Pitch = 0;
  double RotationDeg = 0;
  double Residual = 0;  // RMS distance of the spots from their grid points [px]
};

struct TSHReference {
  bool Valid = false;
  bool Ideal = false;  // spots are generated grid points, not measured ones
  TSHSpots Spots;      // one per lenslet, ordered by I, then J
  TSHGrid Grid;
  int32_t Width = 0;  // size of the reference image [px]; 0 = unknown
  int32_t Height = 0;
  int32_t SaturatedCount = 0;
  std::string SourceText;
  std::string ErrorText;  // empty when Valid
};

struct TGridPoint {
  double X = 0;
  double Y = 0;
};

// The display name of a reference source.
std::string CalSourceName(TSHCalSource source);

// Assigns lattice indices, reorders and thins the list, and fits the grid (pitch 0 = free).
TSHGrid IndexLattice(TSHSpots& spots, double pitch_px);

// Least-squares grid through indexed spots; pitch > 0 keeps only rotation and position.
TSHGrid FitGrid(const TSHSpots& spots, double pitch_px);

TGridPoint GridPoint(const TSHGrid& grid, double i, double j);

// The grid points that lie at least 0.3 pitch inside a width x height image.
TSHSpots IdealGridSpots(const TSHGrid& grid, int width, int height);

// Area of one lenslet cell [px^2].
double CellAreaPx(const TSHReference& reference);

TSHReference ReferenceFromImage(const TDoubleImage& plane, double saturation_level,
                                const TSHSensor& sensor, const TSpotOptions& options,
                                const std::string& file_name);
// The same for a plane no longer needed, which the spot field takes over instead of a copy.
TSHReference ReferenceFromImage(TDoubleImage&& plane, double saturation_level,
                                const TSHSensor& sensor, const TSpotOptions& options,
                                const std::string& file_name);

TSHReference ReferenceFromIdealGrid(const TDoubleImage& plane, double saturation_level,
                                    const TSHSensor& sensor, const TSpotOptions& options);

std::string ReferenceInfoText(const TSHSensor& sensor, const TSHReference& reference);

}  // namespace orvo

#pragma once

#include <cstdint>
#include <vector>

#include "common/image_types.h"

namespace orvo {

// The first ModeCount Zernike modes orthonormalised over the pixels of a pupil mask: the mean
// over the mask of Ortho(i, k) * Ortho(e, k) is 1 for i = e and 0 otherwise. A basis owns its
// arrays and is rebuilt, never updated.
struct TZAnnularBasis {
  bool Valid = false;
  int32_t ModeCount = 0;
  int32_t PixelCount = 0;
  TIntArray PixCol;  // column of each mask pixel, in row-major scan order
  TIntArray PixRow;  // row of each mask pixel
  // ModeCount rows of PixelCount values, one contiguous allocation: Ortho(mode, pixel).
  TPlane<double> Ortho;
  // ModeCount x ModeCount: mean over the mask of orthonormal mode i times circle mode j, the
  // circle mode drawn on the unit disc inscribed in the mask array.
  TDoubleMatrix CircleProj;
};

// Builds the basis of min(max(mode_count, 1), 120) modes on the non-zero pixels of the mask by
// modified Gram-Schmidt. Fails (Valid false) on an empty mask, fewer mask pixels than modes, a
// mask without extent, or a mode that is linearly dependent on the earlier ones over the mask.
bool BuildAnnularBasis(const TByteMask& mask, int mode_count, TZAnnularBasis& basis);

// Orthonormal coefficients a (ModeCount elements) of the wavefront sum c[j] Z_j on the unit
// disc: a[i] is the mean over the mask of that wavefront times orthonormal mode i. Circle
// coefficients beyond ModeCount are ignored. NaN values for a basis that is not valid.
TDoubleVector ProjectCircleCoefs(const TZAnnularBasis& basis, const TDoubleVector& circle_coefs);

// Writes sum a[j] Ortho(j, k) over the modes that are not removed into the mask pixels of the
// map; the other elements stay untouched. A mode is removed when its index lies within
// `removed` and its flag is set. Does nothing when the basis is not valid or the map does not
// hold every mask pixel.
void SynthesizeBasisMap(const TZAnnularBasis& basis, const TDoubleVector& coefs,
                        const std::vector<bool>& removed, TDoubleImage& map);

// Subtracts from the mask pixels of the map its projection onto every removed mode, one mode
// after the other in index order, each on the map as already corrected. Does nothing when the
// basis is not valid or the map does not hold every mask pixel.
void RemoveBasisModes(const TZAnnularBasis& basis, TDoubleImage& map,
                      const std::vector<bool>& removed);

}  // namespace orvo

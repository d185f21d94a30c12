#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "shcore/spots.h"

namespace orvo {

// Reference lenslets by their lattice indices: sorted keys rather than a dense table, so that
// the indices of a damaged calibration file cannot ask for a huge allocation.
struct TLensletIndex {
  std::vector<std::pair<uint64_t, int32_t>> Keys;  // (key of I and J, list index), ascending
};

TLensletIndex BuildLensletIndex(const TSHSpots& spots);

// The list index of lenslet (i, j), the first in list order; -1 when there is none.
int FindLenslet(const TLensletIndex& index, int64_t i, int64_t j);

}  // namespace orvo

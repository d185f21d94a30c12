/*
 * Finds a reference lenslet's list position from its lattice indices by binary search over sorted
 * packed keys, which must be rebuilt when the spot list changes.
 */
#include "shcore/lenslet_index.h"

#include <algorithm>
#include <limits>

namespace orvo {

namespace {

constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();

// Subtracting kLow makes both halves non-negative, so keys sort by i, then j; (0, 0) gives
// 0x80000000 in each half.
uint64_t Key(int64_t i, int64_t j) {
  return (static_cast<uint64_t>(i - kLow) << 32) | static_cast<uint64_t>(j - kLow);
}

}  // namespace

TLensletIndex BuildLensletIndex(const TSHSpots& spots) {
  TLensletIndex index;
  index.Keys.reserve(spots.size());
  for (size_t k = 0; k < spots.size(); ++k) {
    index.Keys.emplace_back(Key(spots[k].I, spots[k].J), static_cast<int32_t>(k));
  }
  std::sort(index.Keys.begin(), index.Keys.end());
  return index;
}

int FindLenslet(const TLensletIndex& index, int64_t i, int64_t j) {
  // Neighbours of the extreme 32-bit indices lie outside every reference.
  if (i < kLow || i > kHigh || j < kLow || j > kHigh) return -1;
  const uint64_t key = Key(i, j);
  // The -1 sorts before every list index, so among duplicate keys the search lands on the lowest
  // one.
  const auto it =
      std::lower_bound(index.Keys.begin(), index.Keys.end(), std::pair<uint64_t, int32_t>(key, -1));
  return it != index.Keys.end() && it->first == key ? it->second : -1;
}

}  // namespace orvo

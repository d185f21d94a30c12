#pragma once

// A hash of the exact bits of results, so that a pinned test fails on any change, however small.
#include <bit>
#include <cstdint>

#include "common/image_types.h"

namespace orvo::test {

// FNV-1a over the bit patterns of doubles.
struct THash {
  uint64_t Value = 14695981039346656037ull;
  void Add(uint64_t bits) {
    for (int k = 0; k < 8; ++k) {
      Value ^= (bits >> (8 * k)) & 0xff;
      Value *= 1099511628211ull;
    }
  }
  void Add(double v) { Add(std::bit_cast<uint64_t>(v)); }
  void Add(const TDoubleImage& plane) {
    for (const double v : plane.values()) Add(v);
  }
};

}  // namespace orvo::test

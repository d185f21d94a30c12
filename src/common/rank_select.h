#pragma once

#include <cstddef>

namespace orvo {

// The element of rank k (0-based) of values[0 .. n-1] in ascending order, exactly as after a
// full sort; the buffer is permuted. Faster than std::nth_element on long runs: a radix
// selection on order-preserving keys, with no comparison branches. NaN values sort last.
double SelectRank(double* values, size_t n, size_t k);

// The same element, found faster when it lies in [lo, hi] and few values do: one counting
// pass keeps only the values in that range. Any other range still gives the exact element,
// by SelectRank over all values.
double SelectRankNear(double* values, size_t n, size_t k, double lo, double hi);

}  // namespace orvo

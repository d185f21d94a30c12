#pragma once

#include <cstddef>

namespace orvo {

// The element of rank k (0-based) of values[0 .. n-1] in ascending order, exactly as after a
// full sort; the buffer is permuted. Faster than std::nth_element on long runs: a radix
// selection on order-preserving keys, with no comparison branches. NaN values sort last.
double SelectRank(double* values, size_t n, size_t k);

}  // namespace orvo

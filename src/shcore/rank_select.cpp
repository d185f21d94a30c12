#include "shcore/rank_select.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace orvo {

namespace {

// A strict weak order for doubles with NaN after every number.
bool NanLast(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

}  // namespace

double SelectRank(double* values, size_t n, size_t k) {
  constexpr size_t kDirect = 256;
  if (n < kDirect) {
    std::nth_element(values, values + k, values + n, NanLast);
    return values[k];
  }
  double lo = values[0];
  double hi = values[0];
  bool finite = true;
  for (size_t i = 0; i < n; ++i) {
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
    finite = finite && std::isfinite(values[i]);
  }
  if (!finite || !std::isfinite(hi - lo)) {
    std::nth_element(values, values + k, values + n, NanLast);
    return values[k];
  }
  if (!(hi > lo)) return lo;

  // The bin index is a monotone function of the value, so the wanted element lies in the bin
  // where the cumulative count passes k, at rank k minus the count below that bin.
  // About eight values per bin, so that clearing and scanning the bins stays cheap.
  constexpr int kMaxBins = 1024;
  const int bins = static_cast<int>(std::min<size_t>(kMaxBins, n / 8));
  const double scale = bins / (hi - lo);
  auto bin_of = [&](double v) { return std::min(static_cast<int>((v - lo) * scale), bins); };
  std::array<uint32_t, kMaxBins + 1> hist;
  std::fill(hist.begin(), hist.begin() + bins + 1, 0u);
  for (size_t i = 0; i < n; ++i) ++hist[static_cast<size_t>(bin_of(values[i]))];
  size_t below = 0;
  int bin = 0;
  while (below + hist[static_cast<size_t>(bin)] <= k) below += hist[static_cast<size_t>(bin++)];
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    if (bin_of(values[i]) == bin) std::swap(values[m++], values[i]);
  }
  std::nth_element(values, values + (k - below), values + m);
  return values[k - below];
}

}  // namespace orvo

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
  constexpr int kMaxBins = 1024;
  std::array<std::array<uint32_t, kMaxBins + 1>, 4> parts;
  // Each round keeps only the values of one histogram bin, so the range shrinks by the bin
  // count every time; bright outliers (spots among background pixels) that crowd the
  // background into one bin are shed in the first round.
  while (n >= kDirect) {
    double lo = values[0];
    double hi = values[0];
    double probe = 0;  // stays 0 unless a value is NaN or infinite (x * 0 is NaN then)
    for (size_t i = 0; i < n; ++i) {
      lo = values[i] < lo ? values[i] : lo;
      hi = values[i] > hi ? values[i] : hi;
      probe += values[i] * 0;
    }
    if (probe != 0 || !std::isfinite(hi - lo)) break;
    if (!(hi > lo)) return lo;

    // The bin index is a monotone function of the value, so the wanted element lies in the
    // bin where the cumulative count passes k, at rank k minus the count below that bin.
    // About eight values per bin keep clearing and scanning the bins cheap.
    const int bins = static_cast<int>(std::min<size_t>(kMaxBins, n / 8));
    const double scale = bins / (hi - lo);
    auto bin_of = [&](double v) { return std::min(static_cast<int>((v - lo) * scale), bins); };
    // Four partial histograms, so that neighbouring values in the same bin do not wait for
    // each other's increments.
    for (auto& part : parts) std::fill(part.begin(), part.begin() + bins + 1, 0u);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++parts[0][static_cast<size_t>(bin_of(values[i]))];
      ++parts[1][static_cast<size_t>(bin_of(values[i + 1]))];
      ++parts[2][static_cast<size_t>(bin_of(values[i + 2]))];
      ++parts[3][static_cast<size_t>(bin_of(values[i + 3]))];
    }
    for (; i < n; ++i) ++parts[0][static_cast<size_t>(bin_of(values[i]))];
    std::array<uint32_t, kMaxBins + 1>& hist = parts[0];
    for (int b = 0; b <= bins; ++b) hist[b] += parts[1][b] + parts[2][b] + parts[3][b];
    size_t below = 0;
    int bin = 0;
    while (below + hist[static_cast<size_t>(bin)] <= k) below += hist[static_cast<size_t>(bin++)];
    size_t m = 0;
    for (size_t j = 0; j < n; ++j) {
      if (bin_of(values[j]) == bin) std::swap(values[m++], values[j]);
    }
    n = m;
    k -= below;
  }
  std::nth_element(values, values + k, values + n, NanLast);
  return values[k];
}

}  // namespace orvo

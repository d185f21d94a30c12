#include "common/rank_select.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace orvo {

namespace {

// Keys that order as the doubles do: the sign bit flipped for positive values, every bit for
// negative ones. Every NaN becomes the largest key, since NaN sorts last.
uint64_t KeyOf(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const uint64_t flip = static_cast<uint64_t>(static_cast<int64_t>(bits) >> 63) | (1ull << 63);
  return v == v ? bits ^ flip : std::numeric_limits<uint64_t>::max();
}

double ValueOf(uint64_t key) {
  if (key == std::numeric_limits<uint64_t>::max()) return std::numeric_limits<double>::quiet_NaN();
  const uint64_t flip = (key >> 63) ? (1ull << 63) : ~0ull;
  return std::bit_cast<double>(key ^ flip);
}

// The smallest and largest of n >= 1 keys, in two independent chains.
void KeyRange(const uint64_t* keys, size_t n, uint64_t& lo, uint64_t& hi) {
  uint64_t lo0 = keys[0], lo1 = keys[0], hi0 = keys[0], hi1 = keys[0];
  size_t i = 1;
  for (; i + 2 <= n; i += 2) {
    lo0 = std::min(lo0, keys[i]);
    hi0 = std::max(hi0, keys[i]);
    lo1 = std::min(lo1, keys[i + 1]);
    hi1 = std::max(hi1, keys[i + 1]);
  }
  if (i < n) {
    lo0 = std::min(lo0, keys[i]);
    hi0 = std::max(hi0, keys[i]);
  }
  lo = std::min(lo0, lo1);
  hi = std::max(hi0, hi1);
}

// A buffer of at least n values, kept per thread so that repeated selections (one per
// background tile, column and row) do not allocate, and left uninitialised as it grows: the
// kernel then provides only the pages that a selection writes, a few percent of them where the
// rounds narrow quickly.
template <typename T>
struct TScratch {
  std::unique_ptr<T[]> Values;
  size_t Size = 0;
};

template <typename T>
T* AtLeast(TScratch<T>& scratch, size_t n) {
  if (scratch.Size < n) {
    scratch.Values.reset();
    scratch.Values.reset(new T[n]);
    scratch.Size = n;
  }
  return scratch.Values.get();
}

// The key buffers of the narrowing rounds.
std::array<TScratch<uint64_t>, 2>& KeyScratch() {
  thread_local std::array<TScratch<uint64_t>, 2> scratch;
  return scratch;
}

// The radix selection itself.
double RadixSelect(double* values, size_t n, size_t k) {
  if (n <= 32) {
    std::nth_element(values, values + k, values + n,
                     [](double a, double b) { return KeyOf(a) < KeyOf(b); });
    return values[k];
  }
  auto& scratch = KeyScratch();
  uint64_t* keys = AtLeast(scratch[0], n);
  uint64_t* kept = AtLeast(scratch[1], n);
  uint64_t lo0 = ~0ull, lo1 = ~0ull, hi0 = 0, hi1 = 0;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    keys[i] = KeyOf(values[i]);
    keys[i + 1] = KeyOf(values[i + 1]);
    lo0 = std::min(lo0, keys[i]);
    hi0 = std::max(hi0, keys[i]);
    lo1 = std::min(lo1, keys[i + 1]);
    hi1 = std::max(hi1, keys[i + 1]);
  }
  if (i < n) {
    keys[i] = KeyOf(values[i]);
    lo0 = std::min(lo0, keys[i]);
    hi0 = std::max(hi0, keys[i]);
  }
  uint64_t lo = std::min(lo0, lo1);
  uint64_t hi = std::max(hi0, hi1);
  // Radix selection from the top: each round counts the next eight bits below the prefix that
  // all remaining keys share and keeps only the keys of the digit where rank k falls.
  std::array<std::array<uint32_t, 256>, 4> parts;
  while (n > 32 && lo != hi) {
    const int top = 63 - std::countl_zero(lo ^ hi);  // highest bit in which the keys differ
    const int shift = std::max(0, top - 7);
    auto digit = [shift](uint64_t key) { return static_cast<size_t>((key >> shift) & 0xff); };
    // Four partial histograms, so that runs of keys with one digit do not wait on each
    // other's increments.
    for (auto& part : parts) part.fill(0);
    i = 0;
    for (; i + 4 <= n; i += 4) {
      ++parts[0][digit(keys[i])];
      ++parts[1][digit(keys[i + 1])];
      ++parts[2][digit(keys[i + 2])];
      ++parts[3][digit(keys[i + 3])];
    }
    for (; i < n; ++i) ++parts[0][digit(keys[i])];
    size_t below = 0;
    size_t wanted = 0;
    for (;; ++wanted) {
      const size_t count =
          parts[0][wanted] + parts[1][wanted] + parts[2][wanted] + parts[3][wanted];
      if (below + count > k) break;
      below += count;
    }
    // Every key is stored and the count advances only for the wanted digit: no branch.
    size_t m = 0;
    for (size_t j = 0; j < n; ++j) {
      kept[m] = keys[j];
      m += digit(keys[j]) == wanted;
    }
    std::swap(keys, kept);
    n = m;
    k -= below;
    KeyRange(keys, n, lo, hi);
  }
  if (lo == hi) return ValueOf(lo);
  std::nth_element(keys, keys + k, keys + n);
  return ValueOf(keys[k]);
}

// Keeps the values of [lo, hi] when the element of rank k is among them and selects it there;
// otherwise selects over all values.
double SelectInRange(double* values, size_t n, size_t k, double lo, double hi) {
  thread_local TScratch<double> kept;
  double* out = AtLeast(kept, n);
  size_t below = 0;
  size_t inside = 0;
  // NaN compares false both ways and so counts above the range, where it sorts.
  for (size_t i = 0; i < n; ++i) {
    const double v = values[i];
    out[inside] = v;
    inside += (v >= lo) & (v <= hi);
    below += v < lo;
  }
  if (k >= below && k < below + inside) return RadixSelect(out, inside, k - below);
  return RadixSelect(values, n, k);
}

}  // namespace

double SelectRank(double* values, size_t n, size_t k) {
  // Long runs first keep the values between two elements of a regular sample around the
  // wanted rank (three standard deviations of a sample quantile's rank either side), which
  // hold it nearly always and are a few percent of the values.
  constexpr size_t kSample = 4096;
  if (n < 16 * kSample) return RadixSelect(values, n, k);
  thread_local std::vector<double> sample;
  sample.resize(kSample);
  const size_t stride = n / kSample;
  for (size_t i = 0; i < kSample; ++i) sample[i] = values[i * stride + stride / 2];
  const size_t margin = 96;
  const size_t at = k * kSample / n;
  const size_t lo_rank = at > margin ? at - margin : 0;
  const size_t hi_rank = std::min(kSample - 1, at + margin);
  const double lo = RadixSelect(sample.data(), kSample, lo_rank);
  const double hi = RadixSelect(sample.data(), kSample, hi_rank);
  return SelectInRange(values, n, k, lo, hi);
}

double SelectRankNear(double* values, size_t n, size_t k, double lo, double hi) {
  return SelectInRange(values, n, k, lo, hi);
}

}  // namespace orvo

/*
 * Produces repeatable noise from a seed and a stream number. The constructor expands both into the
 * generator state, Next advances that state, and the uniform, normal and Poisson draws are built
 * on it, so the order of calls decides every later value.
 */
#include "sim/sim_random.h"

#include <cmath>
#include <numbers>

namespace orvo {
namespace {

uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// Multiplying by an odd number gives distinct streams of one seed distinct start values. SplitMix
// is one-to-one in its counter, so at most one of the four words is zero; an all-zero state would
// make Next return 0 forever.
TSimRandom::TSimRandom(uint64_t seed, uint64_t stream) {
  uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ull);
  SplitMix(x);
  for (auto& s : s_) s = SplitMix(x);
}

uint64_t TSimRandom::Next() {
  const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

double TSimRandom::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

double TSimRandom::Normal() {
  // Each pair of uniforms gives two values; the second is kept for the next call.
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // Box-Muller; 1 - Uniform() lies in (0, 1], so the logarithm is finite.
  const double r = std::sqrt(-2.0 * std::log(1.0 - Uniform()));
  const double a = 2.0 * std::numbers::pi * Uniform();
  spare_ = r * std::sin(a);
  has_spare_ = true;
  return r * std::cos(a);
}

double TSimRandom::Poisson(double mean) {
  if (!(mean > 0)) return 0;
  if (mean < 12) {
    // Inversion by sequential search: exact and fast for small means.
    double u = Uniform();
    double p = std::exp(-mean);
    double k = 0;
    // With mean 2 and u = 0.3, p starts at 0.135; u drops to 0.165, below the next p of 0.271, and
    // the result is 1. The bound on k ends the search if rounding leaves u too large.
    while (u > p && k < 1000) {
      u -= p;
      k += 1;
      p *= mean / k;
    }
    return k;
  }
  // Transformed rejection with squeeze (Hoermann's PTRS), exact for every mean.
  const double slam = std::sqrt(mean);
  const double loglam = std::log(mean);
  const double b = 0.931 + 2.53 * slam;
  const double a = -0.059 + 0.02483 * b;
  const double invalpha = 1.1239 + 1.1328 / (b - 3.4);
  const double vr = 0.9277 - 3.6224 / (b - 2);
  for (;;) {
    const double u = Uniform() - 0.5;
    const double v = Uniform();
    const double us = 0.5 - std::fabs(u);
    const double k = std::floor((2 * a / us + b) * u + mean + 0.43);
    if (us >= 0.07 && v <= vr) return k;
    // u = -0.5 makes us 0 and k minus infinity, which the test on k discards.
    if (k < 0 || (us < 0.013 && v > us)) continue;
    if (std::log(v) + std::log(invalpha) - std::log(a / (us * us) + b) <=
        -mean + k * loglam - std::lgamma(k + 1))
      return k;
  }
}

}  // namespace orvo

#pragma once

#include <cstdint>

namespace orvo {

// A small seeded generator (xoshiro256**, seeded through splitmix64) with its own normal and
// Poisson transforms, so that a seed gives the same noise on every standard library.
class TSimRandom {
 public:
  // `stream` separates independent sequences of one seed (one per frame, one per pattern).
  TSimRandom(uint64_t seed, uint64_t stream);

  uint64_t Next();
  double Uniform();  // in [0, 1)
  double Normal();   // mean 0, sigma 1
  double Poisson(double mean);

 private:
  uint64_t s_[4];
  bool has_spare_ = false;
  double spare_ = 0;
};

}  // namespace orvo

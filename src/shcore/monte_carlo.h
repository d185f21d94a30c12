#pragma once

// The uncertainty of PV and RMS from the coefficient uncertainties, by a Monte Carlo run over a
// small basis with its own seeded generator, so that an analysis repeats bit for bit.

#include <cstdint>
#include <vector>

#include "common/image_types.h"
#include "optics/annular_basis.h"

namespace orvo {

// xorshift64* with the seed mixed by the 64-bit golden-ratio constant.
struct TXorShift64Star {
  uint64_t State = 0;
};

TXorShift64Star SeededXorShift(uint64_t seed);
// Uniform in [0, 1).
double NextUniform(TXorShift64Star& generator);
// Standard normal deviate, Box-Muller (cosine branch only).
double NextNormal(TXorShift64Star& generator);

struct TPvRms {
  double PvNm = 0;
  double RmsNm = 0;
};

// PV and RMS over the basis' mask pixels of the wavefront with these circle coefficients, without
// the removed modes; NaN for both when the basis is not valid or has no pixel.
TPvRms BasisPvRms(const TZAnnularBasis& basis, const TDoubleVector& circle_coefs,
                  const std::vector<bool>& removed);

inline constexpr uint64_t kMonteCarloSeed = 12345;
inline constexpr int kMonteCarloTrials = 200;

// 1-sigma of PV and RMS when every circle coefficient scatters with its sigma.
TPvRms MonteCarloUncertainty(const TZAnnularBasis& basis, const TDoubleVector& circle_coefs,
                             const TDoubleVector& circle_sigmas, const std::vector<bool>& removed);

}  // namespace orvo

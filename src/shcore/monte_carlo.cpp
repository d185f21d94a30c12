/*
 * Estimates how strongly PV and RMS scatter when the circle coefficients carry errors. The nominal
 * coefficients are evaluated once, then many sets perturbed by normal deviates are evaluated the
 * same way, and the root mean square departure from the nominal figures is returned. All deviates
 * come serially from one generator with a fixed seed; only the evaluation runs in parallel, each
 * trial writing its own slot.
 */
#include "shcore/monte_carlo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvo {

// The xor turns a seed of 0 into a nonzero state; the shifts in NextUniform would never leave
// state 0.
TXorShift64Star SeededXorShift(uint64_t seed) { return {seed ^ 0x9E3779B97F4A7C15ull}; }

double NextUniform(TXorShift64Star& generator) {
  uint64_t& s = generator.State;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  // Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53
  // and never 1.
  return static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
}

double NextNormal(TXorShift64Star& generator) {
  double u1 = 0.0;
  // Redraws a zero, whose logarithm would be infinite.
  do {
    u1 = NextUniform(generator);
  } while (!(u1 > 1e-300));
  const double u2 = NextUniform(generator);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

TPvRms BasisPvRms(const TZAnnularBasis& basis, const TDoubleVector& circle_coefs,
                  const std::vector<bool>& removed) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (!basis.Valid || basis.PixelCount <= 0) return {kNaN, kNaN};
  const TDoubleVector a = ProjectCircleCoefs(basis, circle_coefs);
  const size_t pixels = static_cast<size_t>(basis.PixelCount);
  std::vector<double> values(pixels, 0.0);
  for (int j = 0; j < basis.ModeCount; ++j) {
    const size_t mode = static_cast<size_t>(j);
    // Modes past the end of removed count as kept.
    if ((mode < removed.size() && removed[mode]) || a[mode] == 0.0) continue;
    const double* ortho = basis.Ortho.row(j);
    const double c = a[mode];
    for (size_t k = 0; k < pixels; ++k) values[k] += c * ortho[k];
  }
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  double sum = 0.0;
  double squares = 0.0;
  for (const double v : values) {
    sum += v;
    squares += v * v;
  }
  const double mean = sum / static_cast<double>(pixels);
  const double variance = squares / static_cast<double>(pixels) - mean * mean;
  // Rounding can push the variance of a flat map slightly below zero, hence the guard. Values 1
  // and 3 give PV 2, variance 5 - 4 = 1 and RMS 1.
  return {*highest - *lowest, variance > 0.0 ? std::sqrt(variance) : 0.0};
}

TPvRms MonteCarloUncertainty(const TZAnnularBasis& basis, const TDoubleVector& circle_coefs,
                             const TDoubleVector& circle_sigmas, const std::vector<bool>& removed) {
  TXorShift64Star generator = SeededXorShift(kMonteCarloSeed);
  const TPvRms nominal = BasisPvRms(basis, circle_coefs, removed);
  // Every trial is drawn in order first, so that the generator's sequence, and with it the
  // result, does not depend on the threads that then evaluate the trials.
  const size_t modes = circle_coefs.size();
  std::vector<TDoubleVector> trials(kMonteCarloTrials, TDoubleVector(modes));
  for (TDoubleVector& trial : trials) {
    for (size_t p = 0; p < modes; ++p) {
      const double z = NextNormal(generator);
      // A coefficient without a sigma stays at its nominal value, but its deviate is still drawn,
      // so the later ones keep their place in the sequence.
      const double sigma = p < circle_sigmas.size() ? circle_sigmas[p] : 0.0;
      trial[p] = circle_coefs[p] + z * sigma;
    }
  }
  std::vector<TPvRms> drawn(kMonteCarloTrials);
#pragma omp parallel for schedule(static)
  for (int t = 0; t < kMonteCarloTrials; ++t) {
    const auto n = static_cast<size_t>(t);
    drawn[n] = BasisPvRms(basis, trials[n], removed);
  }
  double pv_squares = 0.0;
  double rms_squares = 0.0;
  for (const TPvRms& trial : drawn) {
    // Departures are taken from the nominal figure, not from the mean of the trials, so a
    // systematic shift counts too. NaN from an unusable basis carries through to the result.
    pv_squares += (trial.PvNm - nominal.PvNm) * (trial.PvNm - nominal.PvNm);
    rms_squares += (trial.RmsNm - nominal.RmsNm) * (trial.RmsNm - nominal.RmsNm);
  }
  return {std::sqrt(pv_squares / kMonteCarloTrials), std::sqrt(rms_squares / kMonteCarloTrials)};
}

}  // namespace orvo

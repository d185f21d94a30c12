// The orthonormal Zernike basis on the analysis masks (256 x 256 and 64 x 64 pixels), with its
// rate of multiply-adds beside that of an in-cache inner product, the machine's practical
// ceiling for this build.
#include <benchmark/benchmark.h>

#include <vector>

#include "optics/annular_basis.h"
#include "shcore/modal.h"

namespace orvo {
namespace {

// Arguments: mask size, mode count, obstruction in percent.
void BM_BuildAnnularBasis(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int modes = static_cast<int>(state.range(1));
  const TByteMask mask = PupilMask(size, state.range(2) / 100.0);
  TZAnnularBasis basis;
  for (auto _ : state) {
    BuildAnnularBasis(mask, modes, basis);
    benchmark::DoNotOptimize(basis.CircleProj.data());
  }
  // Gram-Schmidt takes about N^2 P multiply-adds; the projection matrix of a square mask comes
  // from its factors without a pass over the pixels.
  const double multiply_adds = 1.0 * modes * modes * basis.PixelCount;
  state.counters["pixels"] = basis.PixelCount;
  state.counters["madd/s"] =
      benchmark::Counter(multiply_adds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildAnnularBasis)
    ->Args({256, 28, 0})
    ->Args({256, 66, 0})
    ->Args({256, 66, 30})
    ->Args({64, 66, 0})
    ->Unit(benchmark::kMillisecond);

// An inner product over two arrays that stay in the first-level cache, with eight partial sums
// as in the basis code: the rate the basis would reach if memory cost nothing.
void BM_DotInCache(benchmark::State& state) {
  constexpr size_t kLength = 1024;
  std::vector<double> a(kLength, 1.0000001), b(kLength, 0.9999999);
  for (auto _ : state) {
    double lanes[8] = {};
    for (size_t k = 0; k < kLength; k += 8) {
      for (size_t l = 0; l < 8; ++l) lanes[l] += a[k + l] * b[k + l];
    }
    double sum = 0.0;
    for (const double lane : lanes) sum += lane;
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  state.counters["madd/s"] =
      benchmark::Counter(double(kLength), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DotInCache);

}  // namespace
}  // namespace orvo

// The systematic centroid error over sub-pixel positions and the noise scatter of the centroids,
// for Gaussian spots of sigma 0.8 to 3 px and square-lenslet diffraction spots (sinc^2, first
// zero 2.5 to 6 px), at peaks of 100, 1000 and 30000 ADU with the simulator's read and photon
// noise: the centroid as measured (refined with a Gaussian weight of the spot width) beside the
// thresholded centroid alone. Figures in px; the time is that of the simulation and is of no
// interest.
#include <benchmark/benchmark.h>

#include "../tests/shcore/centroid_bias.h"

namespace orvo {
namespace {

// Arguments: spot model (0 Gaussian, 1 sinc^2), size in 0.1 px, peak in ADU. The systematic
// error comes from noise-free frames; the noise scatter, and the systematic error once more with
// its standard error, from four noisy frames per phase.
void BM_CentroidBias(benchmark::State& state) {
  test::TBiasCase c;
  c.Model = state.range(0) == 0 ? TSimSpotModel::Gauss : TSimSpotModel::Sinc2;
  c.SizePx = static_cast<double>(state.range(1)) / 10;
  c.PeakAdu = static_cast<double>(state.range(2));
  test::TBiasResult clean, noisy;
  for (auto _ : state) {
    clean = test::MeasureCentroidBias(c);
    c.Noise = true;
    c.Frames = 4;
    noisy = test::MeasureCentroidBias(c);
  }
  state.counters["weight_px"] = clean.WeightSigmaPx;
  state.counters["rms"] = clean.Refined.RmsPx;
  state.counters["worst"] = clean.Refined.WorstPx;
  state.counters["old_rms"] = clean.Thresholded.RmsPx;
  state.counters["old_worst"] = clean.Thresholded.WorstPx;
  state.counters["noisy_rms"] = noisy.Refined.RmsPx;
  state.counters["noisy_old_rms"] = noisy.Thresholded.RmsPx;
  state.counters["stderr"] = noisy.Refined.StandardErrorPx;
  state.counters["noise"] = noisy.Refined.NoisePx;
  state.counters["old_noise"] = noisy.Thresholded.NoisePx;
  state.counters["noise_ratio"] = noisy.Refined.NoisePx / noisy.Thresholded.NoisePx;
  state.counters["missed"] = noisy.Refined.Missed;
}

void Cases(benchmark::internal::Benchmark* b) {
  for (const int peak : {100, 1000, 30000}) {
    for (const int sigma : {8, 10, 14, 18, 22, 30}) b->Args({0, sigma, peak});
    for (const int zero : {25, 35, 44, 60}) b->Args({1, zero, peak});
  }
}
BENCHMARK(BM_CentroidBias)->Apply(Cases)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvo

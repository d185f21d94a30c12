// PSF and MTF of a 256 x 256 wavefront map (four 512 x 512 transforms and two ring averages)
// beside FFTW's own two-dimensional 512 x 512 complex transform. "xFFT" is the time of one
// iteration in units of FFTW's timed (FFTW_MEASURE) plan, a ratio that holds across machines.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>

#include "optics/fft.h"
#include "optics/psf_mtf.h"
#include "shcore/modal.h"

namespace orvo {
namespace {

constexpr double kLambda = 632.8;

// Defocus, astigmatism and coma of some tens of nanometres over a 30 % obstructed pupil.
TDoubleImage AberratedMap(const TByteMask& mask) {
  const int n = mask.width();
  TDoubleImage map(n, n, 0.0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double x = (c + 0.5) / n * 2.0 - 1.0;
      const double y = 1.0 - (r + 0.5) / n * 2.0;
      const double rho2 = x * x + y * y;
      map(r, c) =
          40.0 * (2.0 * rho2 - 1.0) + 25.0 * (x * x - y * y) + 15.0 * (3.0 * rho2 - 2.0) * x;
    }
  }
  return map;
}

using TClock = std::chrono::steady_clock;

fftw_plan FftwPlan2D(TFftBuffer& buffer, unsigned flags) {
  auto* data = reinterpret_cast<fftw_complex*>(buffer.get());
  return fftw_plan_dft_2d(kFftSize, kFftSize, data, data, FFTW_FORWARD, flags);
}

// Seconds of one transform by FFTW's timed plan, measured apart from the benchmarks.
double FftwSeconds() {
  static const double seconds = [] {
    TFftBuffer buffer = NewFftBuffer();
    // The optics make their FFTW_ESTIMATE plans first, before FFTW has learnt from a timed one.
    ForwardFft(buffer);
    const fftw_plan plan = FftwPlan2D(buffer, FFTW_MEASURE);
    for (int i = 0; i < 5; ++i) fftw_execute(plan);
    constexpr int kRuns = 50;
    const TClock::time_point start = TClock::now();
    for (int i = 0; i < kRuns; ++i) fftw_execute(plan);
    const std::chrono::duration<double> elapsed = TClock::now() - start;
    fftw_destroy_plan(plan);
    return elapsed.count() / kRuns;
  }();
  return seconds;
}

// Runs body once per iteration and states the mean wall time in FFTW transforms.
template <typename F>
void RunInFftUnits(benchmark::State& state, F body) {
  const double reference = FftwSeconds();
  const TClock::time_point start = TClock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double> elapsed = TClock::now() - start;
  state.counters["xFFT"] = elapsed.count() / static_cast<double>(state.iterations()) / reference;
}

// FFTW's own two-dimensional plan; argument 1 for the timed plan, 0 for FFTW_ESTIMATE.
void BM_FftwPlan2D(benchmark::State& state) {
  const bool timed = state.range(0) != 0;
  // An estimated plan takes up what earlier timed plans learnt; forget that to show the plain one.
  if (!timed) fftw_forget_wisdom();
  TFftBuffer buffer = NewFftBuffer();
  const fftw_plan plan = FftwPlan2D(buffer, timed ? FFTW_MEASURE : FFTW_ESTIMATE);
  RunInFftUnits(state, [&] {
    fftw_execute(plan);
    benchmark::DoNotOptimize(buffer.get());
  });
  fftw_destroy_plan(plan);
}
BENCHMARK(BM_FftwPlan2D)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The transform the optics use: rows, then column strips, on FFTW_ESTIMATE plans.
void BM_ForwardFft(benchmark::State& state) {
  TFftBuffer buffer = NewFftBuffer();
  RunInFftUnits(state, [&] {
    ForwardFft(buffer);
    benchmark::DoNotOptimize(buffer.get());
  });
}
BENCHMARK(BM_ForwardFft)->Unit(benchmark::kMillisecond);

void BM_Fft2D(benchmark::State& state) {
  TDoubleImage re(kFftSize, kFftSize, 0.0), im(kFftSize, kFftSize, 0.0);
  RunInFftUnits(state, [&] {
    Fft2D(re, im);
    benchmark::DoNotOptimize(re.data());
  });
}
BENCHMARK(BM_Fft2D)->Unit(benchmark::kMillisecond);

void BM_ComputePsf(benchmark::State& state) {
  const TByteMask mask = PupilMask(256, 0.3);
  const TDoubleImage map = AberratedMap(mask);
  RunInFftUnits(state, [&] {
    TDoubleImage psf = ComputePsf(map, mask, kLambda, false);
    benchmark::DoNotOptimize(psf.data());
  });
}
BENCHMARK(BM_ComputePsf)->Unit(benchmark::kMillisecond);

void BM_RadialMtf(benchmark::State& state) {
  const TByteMask mask = PupilMask(256, 0.3);
  const TDoubleImage psf = ComputePsf(AberratedMap(mask), mask, kLambda, false);
  RunInFftUnits(state, [&] {
    TDoubleVector mtf = RadialMtf(psf);
    benchmark::DoNotOptimize(mtf.data());
  });
}
BENCHMARK(BM_RadialMtf)->Unit(benchmark::kMillisecond);

void BM_ComputeOptics(benchmark::State& state) {
  const TByteMask mask = PupilMask(256, 0.3);
  const TDoubleImage map = AberratedMap(mask);
  RunInFftUnits(state, [&] {
    TOpticsResult optics = ComputeOptics(map, mask, kLambda);
    benchmark::DoNotOptimize(optics.Mtf.data());
  });
  state.counters["StrehlPsf"] = ComputeOptics(map, mask, kLambda).StrehlPsf;
}
BENCHMARK(BM_ComputeOptics)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

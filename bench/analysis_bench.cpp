// The whole modal analysis of five images of about 1300 lenslets, with the Zernike bases built
// afresh (as a first analysis) and taken from a cache (as a repeated one).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "shcore/result.h"
#include "sim/sim_lenslets.h"
#include "sim/sim_random.h"

namespace orvo {
namespace {

struct BenchInput {
  TSimGeometry geometry;
  TSHReference reference;
  TSHImageEvals images;
  TSHOptions options = DefaultOptions();
};

// Pitch 30 px, pupil radius 611 px: about 1300 lenslets in the pupil.
BenchInput MakeInput(int order) {
  BenchInput in;
  TSimGeometry& g = in.geometry;
  g.Sensor = DefaultSensor();
  g.Width = g.Height = 1400;
  g.PupilX = g.PupilY = 699.5;
  g.PupilR = 611;
  const double pitch = NominalPitchPx(g.Sensor);
  in.reference.Grid = {true, g.PupilX, g.PupilY, pitch, 0, 0, pitch, pitch, 0, 0};
  for (const TSimSpot& s : SimulateSpots(g, MakeSimWavefront({}))) {
    in.reference.Spots.push_back({s.CellX, s.CellY, 1, 1, false, s.I, s.J});
  }
  in.reference.Valid = true;
  TSimRandom random(3, 1);
  for (int i = 0; i < 5; ++i) {
    const std::vector<double> coefs = {
        0, 100 * random.Normal(), 100 * random.Normal(), 40, -30, 20, 10, 25, -15, 5, 0, 0, 30};
    const std::vector<TSimSpot> spots = SimulateSpots(g, MakeSimWavefront(coefs));
    TSHImageEval eval;
    eval.Valid = true;
    eval.Spots.resize(in.reference.Spots.size());
    for (size_t k = 0; k < spots.size(); ++k) {
      eval.Spots[k].Valid = true;
      eval.Spots[k].DX = spots[k].X - spots[k].CellX + 0.05 * random.Normal();
      eval.Spots[k].DY = spots[k].Y - spots[k].CellY + 0.05 * random.Normal();
    }
    in.images.push_back(eval);
  }
  in.options.ZernikeOrder = order;
  in.options.PupilManual = true;
  in.options.PupilX = g.PupilX;
  in.options.PupilY = g.PupilY;
  in.options.PupilR = g.PupilR;
  return in;
}

// Arguments: Zernike order, 1 to keep the bases in a cache between analyses.
void BM_AnalyzeWavefront(benchmark::State& state) {
  const BenchInput in = MakeInput(static_cast<int>(state.range(0)));
  const bool cached = state.range(1) != 0;
  TZBasisCache cache;
  TSHResult result;
  const TIntArray numbers = {0, 1, 2, 3, 4};
  for (auto _ : state) {
    AnalyzeWavefront(result, in.geometry.Sensor, DefaultSystem(), in.options, in.reference,
                     in.images, numbers, cached ? &cache : nullptr);
    benchmark::DoNotOptimize(result.RmsNm);
  }
  if (!result.Valid) state.SkipWithError(result.ErrorText.c_str());
  state.counters["lenslets"] = static_cast<double>(result.Lenslets.size());
  state.counters["modes"] = result.ModeCount;
}
BENCHMARK(BM_AnalyzeWavefront)
    ->Args({6, 0})
    ->Args({6, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

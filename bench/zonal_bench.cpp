// The zonal solve on a disc of lenslets (its time per conjugate-gradient step, per lenslet,
// shows the O(n) cost of one step), the zonal map, and the best-fit conic search at the centre
// of curvature, which runs one complete slope fit per evaluation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "shcore/figures.h"
#include "shcore/modal.h"
#include "shcore/zonal.h"

namespace orvo {
namespace {

// Lenslets of a disc of grid cells with radius `cells`, unit = pupil radius, carrying the
// gradient of coma, astigmatism and spherical aberration plus a fixed ripple of a few nm.
TSHLenslets DiscLenslets(int cells) {
  TSHLenslets lenslets;
  const double pitch = 1.0 / cells;
  unsigned state = 12345;
  const auto ripple = [&state] {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) % 2001) / 1000.0 - 1.0;
  };
  for (int i = -cells; i <= cells; ++i) {
    for (int j = -cells; j <= cells; ++j) {
      if (i * i + j * j > cells * cells) continue;
      TSHLenslet l;
      l.I = i;
      l.J = j;
      l.U = i * pitch;
      l.V = j * pitch;
      const double r2 = l.U * l.U + l.V * l.V;
      l.SlopeX = 80 * (3 * l.U * l.U + l.V * l.V) + 120 * l.U + 240 * l.U * r2 + 5 * ripple();
      l.SlopeY = 80 * 2 * l.U * l.V - 120 * l.V + 240 * l.V * r2 + 5 * ripple();
      lenslets.push_back(l);
    }
  }
  return lenslets;
}

// Argument: disc radius in cells (20: about 1300 lenslets, 59: about 11000).
void BM_SouthwellSolve(benchmark::State& state) {
  const TSHLenslets lenslets = DiscLenslets(static_cast<int>(state.range(0)));
  const std::vector<TNeighbours> neighbours = NeighbourTable(lenslets, LensletGridTable(lenslets));
  int iterations = 0;
  for (auto _ : state) {
    const TSouthwellSolution s = SouthwellSolve(lenslets, neighbours);
    iterations = s.Iterations;
    benchmark::DoNotOptimize(s.Values.data());
  }
  state.counters["lenslets"] = static_cast<double>(lenslets.size());
  state.counters["cg_steps"] = iterations;
  // Seconds per lenslet and step, shown as its inverse rate.
  state.counters["lenslet_steps/s"] =
      benchmark::Counter(static_cast<double>(lenslets.size()) * iterations,
                         benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SouthwellSolve)->Arg(20)->Arg(59)->Unit(benchmark::kMillisecond);

// The interpolation of the 256 x 256 map from the zonal values.
void BM_ZonalMap(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  const TSHLenslets lenslets = DiscLenslets(cells);
  const TLensletGrid table = LensletGridTable(lenslets);
  TDoubleVector values(lenslets.size());
  for (size_t k = 0; k < lenslets.size(); ++k) values[k] = lenslets[k].SlopeX;
  const double pitch = 20;
  const TSHGrid grid{true, 500, 500, pitch, 0, 0, pitch, pitch, 0, 0};
  TModalConstants pupil;
  pupil.CentreX = 500;
  pupil.CentreY = 500;
  pupil.RadiusPx = pitch * cells;
  const TByteMask mask = PupilMask(kMapSize, 0);
  const TDoubleImage modal(kMapSize, kMapSize, 0.0);
  for (auto _ : state) {
    const TDoubleImage map = ZonalMap(values, table, grid, pupil, modal, mask);
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_ZonalMap)->Arg(20)->Arg(59)->Unit(benchmark::kMillisecond);

// A flat measurement of a mirror at its centre of curvature on an ideal grid of lenslets.
TModalSetup CocSetup(int cells, int order, const TSHSystem& system) {
  const TSHSensor sensor = DefaultSensor();
  const double pitch = NominalPitchPx(sensor);
  const double radius = pitch * (cells + 0.5);
  const double centre = radius + 2 * pitch;
  TSHReference reference;
  reference.Valid = true;
  reference.Grid = {true, centre, centre, pitch, 0, 0, pitch, pitch, 0, 0};
  TSHImageEval image;
  image.Valid = true;
  for (int i = -cells - 1; i <= cells + 1; ++i) {
    for (int j = -cells - 1; j <= cells + 1; ++j) {
      TSHSpot spot;
      spot.X = centre + i * pitch;
      spot.Y = centre + j * pitch;
      spot.I = i;
      spot.J = j;
      reference.Spots.push_back(spot);
      TSHMeasSpot measured;
      measured.Valid = measured.Found = true;
      image.Spots.push_back(measured);
    }
  }
  TSHOptions options = DefaultOptions();
  options.ZernikeOrder = order;
  options.PupilManual = true;
  options.PupilX = options.PupilY = centre;
  options.PupilR = radius;
  return SetUpModalAnalysis(sensor, system, options, reference, {image});
}

// Arguments: disc radius in cells, Zernike order.
void BM_BestConicSearch(benchmark::State& state) {
  TSHSystem system = DefaultSystem();
  system.TestMode = tmCentreOfCurvature;
  system.DiameterMm = 250;
  system.FocalMm = 2000;
  system.ConicTarget = -1;
  const TModalSetup setup =
      CocSetup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), system);
  if (!setup.ErrorText.empty()) {
    state.SkipWithError(setup.ErrorText.c_str());
    return;
  }
  // The spherical that a conic of -0.9 shows.
  const double measured = CocSphericalOfConic(-0.9, system, setup);
  int evaluations = 0;
  for (auto _ : state) {
    const TBestConic best = SearchBestConic(system.ConicTarget, measured, 0.5, [&](double k) {
      return CocSphericalOfConic(k, system, setup);
    });
    evaluations = best.Evaluations;
    benchmark::DoNotOptimize(best.BestConic);
  }
  state.counters["lenslets"] = static_cast<double>(setup.Lenslets.size());
  state.counters["modes"] = setup.ModeCount;
  state.counters["fits"] = evaluations;
}
BENCHMARK(BM_BestConicSearch)
    ->Args({20, 4})
    ->Args({20, 8})
    ->Args({59, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

// One image measured against its reference, for a typical sensor (1344 lenslets) and a large one
// (11180 lenslets), beside the part of it that is the free detection, and the ratio to one
// memcpy of the plane (which holds across machines).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "../tests/shcore/spot_render.h"
#include "shcore/evaluation.h"
#include "shcore/spots.h"

namespace orvo {
namespace {

const TSpotOptions kOptions{0.15, 0.5};

struct TScene {
  TSHSpots Reference;
  TDoubleImage Plane;
  double Pitch = 0;
  double MemcpySeconds = 0;
};

// Scene 0: 1280 x 960 at pitch 30; scene 1: 5472 x 3648 at pitch 42. The image spots are
// displaced by a shift and a radial scaling that moves the corner spots by a third of a pitch.
const TScene& Scene(int which) {
  static std::map<int, TScene> scenes;
  auto it = scenes.find(which);
  if (it != scenes.end()) return it->second;
  const int w = which == 0 ? 1280 : 5472;
  const int h = which == 0 ? 960 : 3648;
  const double pitch = which == 0 ? 30 : 42;
  const double cx = w / 2 + 0.37;
  const double cy = h / 2 + 0.21;
  const test::TLattice lattice{cx, cy, pitch, 0.6};
  const int n = static_cast<int>(std::max(w, h) / pitch);
  std::vector<test::TTrueSpot> spots = test::LatticeSpots(lattice, n, n, w, h, pitch / 2);
  TScene scene;
  scene.Pitch = pitch;
  const double scale = 0.33 * pitch / std::hypot(w / 2.0, h / 2.0);
  for (test::TTrueSpot& s : spots) {
    scene.Reference.push_back({s.X, s.Y, 1000, 100, false, s.I, s.J});
    s.X += 2.3 + scale * (s.X - cx);
    s.Y += -1.7 + scale * (s.Y - cy);
  }
  scene.Plane = test::RenderFrame(w, h, spots, 1.6, 100, 5, 3);
  std::vector<double> copy(scene.Plane.size());
  double best = 1e9;
  for (int k = 0; k < 20; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), scene.Plane.data(), copy.size() * sizeof(double));
    benchmark::DoNotOptimize(copy.data());
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  scene.MemcpySeconds = best;
  return scenes.emplace(which, std::move(scene)).first->second;
}

void Report(benchmark::State& state, const TScene& scene, double seconds) {
  state.counters["lenslets"] = static_cast<double>(scene.Reference.size());
  state.counters["memcpy_ms"] = scene.MemcpySeconds * 1e3;
  state.counters["memcpy_passes"] =
      seconds / static_cast<double>(state.iterations()) / scene.MemcpySeconds;
}

void BM_MeasureAgainstReference(benchmark::State& state) {
  const TScene& scene = Scene(static_cast<int>(state.range(0)));
  double seconds = 0;
  int valid = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const TSHMeasured m =
        MeasureAgainstReference(scene.Plane, 0, scene.Reference, scene.Pitch, kOptions);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    valid = m.Stats.ValidCount;
    benchmark::DoNotOptimize(m.Spots.data());
  }
  Report(state, scene, seconds);
  state.counters["valid"] = valid;
}

// The share of the above that is the spot field and the free detection.
void BM_FieldAndFreeDetection(benchmark::State& state) {
  const TScene& scene = Scene(static_cast<int>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TSpotField field = BuildSpotField(scene.Plane, scene.Pitch, 0);
    const TSHSpots spots = DetectSpots(field, kOptions);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(spots.data());
  }
  Report(state, scene, seconds);
}

// The automatic pupil from five evaluations of the scene's image, beside one measurement of it
// (which includes the light of the rim cells that the estimate takes).
void BM_AutoPupil(benchmark::State& state) {
  const TScene& scene = Scene(static_cast<int>(state.range(0)));
  TSHReference reference;
  reference.Valid = true;
  reference.Spots = scene.Reference;
  reference.Grid.Pitch = scene.Pitch;
  TSHImageEval eval;
  eval.Valid = true;
  const auto t0 = std::chrono::steady_clock::now();
  TSHMeasured m = MeasureAgainstReference(scene.Plane, 0, scene.Reference, scene.Pitch, kOptions);
  const double measure =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  eval.Spots = std::move(m.Spots);
  eval.Rim = std::move(m.Rim);
  const TSHImageEvals evals(5, eval);
  double seconds = 0;
  TSHPupil pupil;
  for (auto _ : state) {
    const auto t1 = std::chrono::steady_clock::now();
    pupil = AutoPupil(reference, evals, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    benchmark::DoNotOptimize(pupil.RadiusPx);
  }
  state.counters["lenslets"] = static_cast<double>(scene.Reference.size());
  state.counters["rim_cells"] = static_cast<double>(eval.Rim.size());
  state.counters["measure_ms"] = measure * 1e3;
  state.counters["share_of_measure"] = seconds / static_cast<double>(state.iterations()) / measure;
}

BENCHMARK(BM_MeasureAgainstReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldAndFreeDetection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoPupil)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

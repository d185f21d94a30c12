// Spot detection on typical and large sensor frames, with every step timed on its own and the
// ratio to one memcpy of the plane (which holds across machines).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "../tests/shcore/spot_render.h"
#include "imageio/image_stats.h"
#include "shcore/spots.h"

namespace orvo {
namespace {

const TSpotOptions kOptions{0.15, 0.5};

struct TFrame {
  TDoubleImage Plane;
  double Pitch = 0;
  double MemcpySeconds = 0;
};

// Frame 0: 1280 x 960 at pitch 30 (1344 spots); frame 1: 5472 x 3648 at pitch 42 (11180).
const TFrame& Frame(int which) {
  static std::map<int, TFrame> frames;
  auto it = frames.find(which);
  if (it != frames.end()) return it->second;
  const int w = which == 0 ? 1280 : 5472;
  const int h = which == 0 ? 960 : 3648;
  const double pitch = which == 0 ? 30 : 42;
  const test::TLattice lattice{w / 2 + 0.37, h / 2 + 0.21, pitch, 0.6};
  const int n = static_cast<int>(std::max(w, h) / pitch);
  TFrame frame;
  frame.Pitch = pitch;
  frame.Plane =
      test::RenderFrame(w, h, test::LatticeSpots(lattice, n, n, w, h, pitch / 2), 1.6, 100, 5, 3);
  std::vector<double> copy(frame.Plane.size());
  double best = 1e9;
  for (int k = 0; k < 20; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), frame.Plane.data(), copy.size() * sizeof(double));
    benchmark::DoNotOptimize(copy.data());
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  frame.MemcpySeconds = best;
  return frames.emplace(which, std::move(frame)).first->second;
}

// Runs `step` under the benchmark loop, after an untimed `setup`, and reports its time in
// memcpy passes of the plane.
template <typename Setup, typename Step>
void Timed(benchmark::State& state, const TFrame& frame, Setup setup, Step step) {
  double seconds = 0;
  for (auto _ : state) {
    setup();
    const auto t0 = std::chrono::steady_clock::now();
    step();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["memcpy_ms"] = frame.MemcpySeconds * 1e3;
  state.counters["memcpy_passes"] =
      seconds / static_cast<double>(state.iterations()) / frame.MemcpySeconds;
}

template <typename Step>
void Timed(benchmark::State& state, const TFrame& frame, Step step) {
  Timed(
      state, frame, [] {}, step);
}

void BM_FindSpots(benchmark::State& state) {
  const TFrame& frame = Frame(static_cast<int>(state.range(0)));
  size_t found = 0;
  Timed(state, frame, [&] {
    const TSHSpots spots = FindSpots(frame.Plane, frame.Pitch, 0, kOptions);
    found = spots.size();
    benchmark::DoNotOptimize(spots.data());
  });
  state.counters["spots"] = static_cast<double>(found);
}

void BM_BuildSpotField(benchmark::State& state) {
  const TFrame& frame = Frame(static_cast<int>(state.range(0)));
  Timed(state, frame, [&] {
    TSpotField field = BuildSpotField(frame.Plane, frame.Pitch, 0);
    benchmark::DoNotOptimize(field.Signal.data());
  });
}

void BM_DetectSpots(benchmark::State& state) {
  const TFrame& frame = Frame(static_cast<int>(state.range(0)));
  const TSpotField prepared = BuildSpotField(frame.Plane, frame.Pitch, 0);
  TSpotField field = prepared;
  Timed(state, frame, [&] {
    const TSHSpots spots = DetectSpots(field, kOptions);
    benchmark::DoNotOptimize(spots.data());
  });
}

// The steps of BuildSpotField and DetectSpots one by one.
void BM_Step(benchmark::State& state) {
  const TFrame& frame = Frame(static_cast<int>(state.range(0)));
  TSpotField field = BuildSpotField(frame.Plane, frame.Pitch, 0);
  TSpotField detected = field;
  const TSHSpots spots = DetectSpots(detected, kOptions);
  switch (state.range(1)) {
    case 0:
      state.SetLabel("copy of the plane");
      Timed(state, frame, [&] {
        TDoubleImage copy = frame.Plane;
        benchmark::DoNotOptimize(copy.data());
      });
      break;
    case 1:
      state.SetLabel("BackgroundMap");
      Timed(state, frame,
            [&] { benchmark::DoNotOptimize(BackgroundMap(frame.Plane, frame.Pitch)); });
      break;
    case 2:
      state.SetLabel("RobustStats");
      Timed(state, frame, [&] { benchmark::DoNotOptimize(RobustStats(field.Signal)); });
      break;
    case 3:
      state.SetLabel("BoxSmooth3");
      Timed(state, frame, [&] { benchmark::DoNotOptimize(BoxSmooth3(field.Signal)); });
      break;
    case 4:
      state.SetLabel("RemoveStripes");
      {
        // Stripes are removed from a fresh copy of the signal each time.
        TSpotField work = field;
        Timed(
            state, frame, [&] { work.Signal.values() = field.Signal.values(); },
            [&] {
              RemoveStripes(work);
              benchmark::DoNotOptimize(work.Signal.data());
            });
      }
      break;
    case 5:
      state.SetLabel("ImagePercentile 99.95");
      Timed(state, frame,
            [&] { benchmark::DoNotOptimize(ImagePercentile(field.Smoothed, 99.95)); });
      break;
    case 6:
      state.SetLabel("one MeasureSpot pass");
      Timed(state, frame, [&] {
        for (const TSHSpot& s : spots) {
          benchmark::DoNotOptimize(
              MeasureSpot(detected, std::round(s.X), std::round(s.Y), 0.45 * frame.Pitch, 3));
        }
      });
      break;
    case 7:
      state.SetLabel("EstimateSpotRadius");
      Timed(state, frame, [&] { benchmark::DoNotOptimize(EstimateSpotRadius(detected, spots)); });
      break;
  }
}

BENCHMARK(BM_FindSpots)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSpotField)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSpots)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step)->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

// Spot detection on typical and large sensor frames, with every step timed on its own and the
// ratio to one memcpy of the plane (which holds across machines). The bytes the steps allocate
// are counted too, in frames: every fresh full-size plane costs the kernel its first touch.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "../tests/shcore/spot_render.h"
#include "imageio/image_stats.h"
#include "shcore/parameters.h"
#include "shcore/spots.h"
#include "sim/sim_set.h"

// Bytes requested through operator new by the whole benchmark program, and the bytes held and
// their peak; the timed steps read them before and after.
namespace {
std::atomic<size_t> g_allocated_bytes{0};
std::atomic<size_t> g_held_bytes{0};
std::atomic<size_t> g_peak_bytes{0};

void Release(void* p) noexcept {
  if (p) g_held_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(size_t bytes) {
  g_allocated_bytes.fetch_add(bytes, std::memory_order_relaxed);
  if (void* p = std::malloc(bytes > 0 ? bytes : 1)) {
    const size_t held = g_held_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                        malloc_usable_size(p);
    size_t peak = g_peak_bytes.load(std::memory_order_relaxed);
    while (held > peak && !g_peak_bytes.compare_exchange_weak(peak, held)) {
    }
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }

namespace orvo {
namespace {

const TSpotOptions kOptions{0.15, 0.5};

struct TFrame {
  TDoubleImage Plane;
  double Pitch = 0;
  double MemcpySeconds = 0;
};

// A frame of the simulator with its default sensor, camera noise, dark current, hot pixels and
// vignetting: a pupil of 0.45 of the frame height, lit to its rim.
TDoubleImage SimulatedFrame(int width, int height, double& pitch) {
  TSimParams params = DefaultSimParams();
  TSimGeometry& g = params.Geometry;
  g.Width = width;
  g.Height = height;
  g.PupilX = (width - 1) / 2.0;
  g.PupilY = (height - 1) / 2.0;
  g.PupilR = 0.45 * height;
  pitch = NominalPitchPx(g.Sensor);
  return SimulateShot(params, MakeSimPattern(params), {0, 0, 0, 0, 150, 0, 0, 0, 0, 0, 0, 0, 60},
                      kSimImageStream + 1)
      .Frame;
}

// Frame 0: 1280 x 960 at pitch 30 (1344 spots); frame 1: 5472 x 3648 at pitch 42 (11180), a
// lattice filling the frame; frames 2 and 3: the simulator's 1280 x 960 and 5472 x 3648 frames
// (pitch 28.8, a round pupil).
const TFrame& Frame(int which) {
  static std::map<int, TFrame> frames;
  auto it = frames.find(which);
  if (it != frames.end()) return it->second;
  const int w = which % 2 == 0 ? 1280 : 5472;
  const int h = which % 2 == 0 ? 960 : 3648;
  TFrame frame;
  if (which >= 2) {
    frame.Plane = SimulatedFrame(w, h, frame.Pitch);
  } else {
    const double pitch = which == 0 ? 30 : 42;
    const test::TLattice lattice{w / 2 + 0.37, h / 2 + 0.21, pitch, 0.6};
    const int n = static_cast<int>(std::max(w, h) / pitch);
    frame.Pitch = pitch;
    frame.Plane =
        test::RenderFrame(w, h, test::LatticeSpots(lattice, n, n, w, h, pitch / 2), 1.6, 100, 5, 3);
  }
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
// memcpy passes of the plane and the bytes it allocates in planes.
template <typename Setup, typename Step>
void Timed(benchmark::State& state, const TFrame& frame, Setup setup, Step step) {
  double seconds = 0;
  size_t allocated = 0;
  for (auto _ : state) {
    setup();
    const size_t before = g_allocated_bytes.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    step();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    allocated += g_allocated_bytes.load(std::memory_order_relaxed) - before;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = frame.MemcpySeconds * 1e3;
  state.counters["memcpy_passes"] = seconds / iterations / frame.MemcpySeconds;
  state.counters["allocated_planes"] =
      static_cast<double>(allocated) / iterations / (frame.Plane.size() * sizeof(double));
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

// The field of one image after another, as an evaluation worker makes it: one field kept from
// image to image, prepared on the plane and searched for spots by the second argument's number
// of threads. Its time per frame in memcpy passes is measured against one thread's memcpy.
void BM_SpotField(benchmark::State& state) {
  const TFrame& frame = Frame(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  TSpotField field;
  PrepareSpotField(field, frame.Plane, frame.Pitch, 65535, threads);
  size_t found = 0;
  Timed(state, frame, [&] {
    PrepareSpotField(field, frame.Plane, frame.Pitch, 65535, threads);
    const TSHSpots spots = DetectSpots(field, kOptions, threads);
    found = spots.size();
    benchmark::DoNotOptimize(spots.data());
  });
  state.counters["spots"] = static_cast<double>(found);
}

// The peak of the bytes held while a fresh field is prepared and searched for spots by the
// second argument's number of threads, in planes of the frame: the field's own planes and the
// scratch it makes for this image. Buffers that threads keep from an earlier image (the column
// gathers, the selection keys) are not counted again: about 0.3 MiB per thousand rows and thread,
// and 5 MiB more on the calling thread, which samples the whole plane.
void BM_SpotFieldPeak(benchmark::State& state) {
  const TFrame& frame = Frame(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = g_held_bytes.load();
    g_peak_bytes.store(before);
    {
      TSpotField field;
      PrepareSpotField(field, frame.Plane, frame.Pitch, 65535, threads);
      benchmark::DoNotOptimize(DetectSpots(field, kOptions, threads).data());
    }
    peak = std::max(peak, g_peak_bytes.load() - before);
  }
  state.counters["peak_planes"] = static_cast<double>(peak) / (frame.Plane.size() * sizeof(double));
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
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

BENCHMARK(BM_FindSpots)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSpotField)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpotField)
    ->ArgsProduct({{0, 1, 2, 3}, {1}})
    ->ArgsProduct({{2, 3}, {2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SpotFieldPeak)
    ->ArgsProduct({{2, 3}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSpots)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

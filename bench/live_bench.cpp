// Live mode on frames of 1280 x 960 (1300 lenslets, 16-bit PNG with noise, hot pixels and seeing
// tilts): the work one frame costs (its file loaded and evaluated, then the rolling set of N
// frames analysed again) for N = 1, 5 and 50, and runs as a camera gives them: 20 frames copied
// into the watched folder one every 0.5 s (and, to see the dropping, every 0.05 s), found by the
// folder scan, which looks twice per frame interval as the window's poll does at 0.5 s, and
// handed to the live worker, which reports how many frames it evaluated and how many it dropped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/live_folder_scan.h"
#include "app/live_series.h"
#include "app/live_worker.h"
#include "shcore/measurement_evaluation.h"
#include "shcore/set_file.h"
#include "sim/sim_set.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int kFrames = 20;

struct TLiveScene {
  fs::path Folder;
  std::vector<std::string> Frames;
  TLiveSetup Setup;
  ~TLiveScene() {
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
};

const TLiveScene& Scene() {
  static TLiveScene scene;
  if (!scene.Folder.empty()) return scene;
  scene.Folder = fs::temp_directory_path() / ("orvo_live_bench_" + std::to_string(getpid()));
  TSimParams p = DefaultSimParams();
  p.Images = kFrames;
  p.ZernikeNm = {0, 0, 0, 0, 30, 25, 0, -18};
  p.TiltJitterNm = 60;
  const TSimSetFiles files = WriteSimulatedSet(p, (scene.Folder / "set").string());
  for (const std::string& name : files.Images) {
    scene.Frames.push_back((scene.Folder / "set" / name).string());
  }
  TSHMeasurement measurement;
  std::string error;
  if (!ReadSetFile((scene.Folder / "set" / files.SetFile).string(), measurement, error)) {
    std::abort();
  }
  const TSHReference reference = ReferenceForMeasurement(measurement, error);
  scene.Setup = MakeLiveSetup(measurement, reference, error);
  if (!error.empty()) std::abort();
  return scene;
}

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

// One frame's work with a full rolling set of N frames.
void BM_LiveFrame(benchmark::State& state) {
  const TLiveScene& scene = Scene();
  TLiveSeries series;
  SetLiveCapacity(series, scene.Setup, static_cast<int>(state.range(0)));
  TSpotField field;
  size_t next = 0;
  const auto frame = [&] {
    const std::string& file = scene.Frames[next++ % scene.Frames.size()];
    AddLiveFrame(series, scene.Setup, {file, 0, EvaluateLiveFrame(scene.Setup, file, field)});
  };
  for (int k = 0; k < series.Capacity; ++k) frame();  // the set filled first
  if (!series.Result.Valid) state.SkipWithError(series.Result.ErrorText.c_str());
  for (auto _ : state) frame();
  state.counters["frames_in_set"] = static_cast<double>(series.Frames.size());
}
BENCHMARK(BM_LiveFrame)->Arg(1)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// A camera writing a frame every interval into the watched folder; arguments N and the interval
// in ms.
void BM_LiveCamera(benchmark::State& state) {
  const TLiveScene& scene = Scene();
  const fs::path camera = scene.Folder / "camera";
  const double interval_s = 0.001 * static_cast<double>(state.range(1));
  const int capacity = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(camera, ec);
    fs::create_directories(camera);
    const TClock::time_point start = TClock::now();
    const auto now = [&] { return Seconds(TClock::now() - start); };
    TLiveWorker worker(scene.Setup, capacity, nullptr);
    TLiveFolderScan scan = StartLiveFolderScan(camera, now());
    // Looks twice per interval, and on for a second after the last frame: it must settle.
    const int looks = 2 * kFrames + static_cast<int>(2 / interval_s);
    for (int k = 0; k <= looks; ++k) {
      const double look_at = 0.5 * interval_s * k;
      std::this_thread::sleep_until(start + std::chrono::duration_cast<TClock::duration>(
                                                std::chrono::duration<double>(look_at)));
      if (k % 2 == 0 && k / 2 < kFrames) {
        const std::string& file = scene.Frames[static_cast<size_t>(k / 2)];
        fs::copy_file(file, camera / fs::path(file).filename());
      }
      for (const std::string& file : ScanLiveFolder(scan, now()).Complete)
        worker.Offer(file, now());
    }
    worker.WaitIdle();
    const TLiveState s = worker.State();
    state.counters["evaluated"] = s.Evaluated;
    state.counters["dropped"] = s.Dropped;
    state.counters["skipped"] = s.Skipped;
  }
  state.counters["frame_interval_s"] = interval_s;
}
BENCHMARK(BM_LiveCamera)
    ->Args({5, 500})
    ->Args({50, 500})
    ->Args({5, 50})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvo

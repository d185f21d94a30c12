// A whole set evaluated against its reference (EvaluateAllImages: every image from its PNG file
// to its evaluation) with 1, 2, 4, 8 and all threads: wall time, the speed-up over one thread,
// CPU time over wall time, and the peak of resident memory during the run above what the
// process held before it (Linux: the peak is reset through /proc/self/clear_refs).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "shcore/measurement_evaluation.h"
#include "shcore/set_file.h"
#include "sim/sim_set.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

constexpr int kImages = 50;

struct TSetScene {
  fs::path Folder;
  TSHMeasurement Measurement;
  TSHReference Reference;
  ~TSetScene() {
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
};

// 50 simulated 16-bit PNG images of 1280 x 960 (1300 lenslets) with noise, hot pixels and
// seeing tilts, written once into the temporary folder.
const TSetScene& Scene() {
  static TSetScene scene;
  if (!scene.Folder.empty()) return scene;
  scene.Folder = fs::temp_directory_path() / ("orvo_set_bench_" + std::to_string(getpid()));
  TSimParams p = DefaultSimParams();
  p.Images = kImages;
  p.ZernikeNm = {0, 0, 0, 0, 0, 25, 0, -18};
  p.TiltJitterNm = 60;
  const TSimSetFiles files = WriteSimulatedSet(p, scene.Folder.string());
  std::string error;
  if (!ReadSetFile((scene.Folder / files.SetFile).string(), scene.Measurement, error)) std::abort();
  scene.Reference = ReferenceForMeasurement(scene.Measurement, error);
  if (!scene.Reference.Valid) std::abort();
  return scene;
}

// Resident memory: the peak since the last reset, or now [bytes].
uint64_t StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string name;
  uint64_t kib = 0;
  while (in >> name) {
    if (name == key && in >> kib) return kib * 1024;
    in.ignore(1024, '\n');
  }
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_EvaluateSet(benchmark::State& state) {
  const TSetScene& scene = Scene();
  static std::map<int, double> one_thread_seconds;
  TEvaluationRun run;
  run.Threads = static_cast<int>(state.range(0));
  double seconds = 0;
  double cpu = 0;
  uint64_t peak = 0;
  int valid = 0;
  for (auto _ : state) {
    TSHMeasurement m = scene.Measurement;
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = StatusBytes("VmRSS:");
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    valid = EvaluateAllImages(m, scene.Reference, run);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - cpu0;
    peak = std::max(peak, StatusBytes("VmHWM:") - before);
  }
  const double per_run = seconds / static_cast<double>(state.iterations());
  if (run.Threads == 1) one_thread_seconds[0] = per_run;
  state.counters["valid"] = valid;
  state.counters["images_per_s"] = kImages / per_run;
  state.counters["cpu_per_wall"] = cpu / seconds;
  state.counters["peak_mib_above"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  if (one_thread_seconds.count(0) != 0) state.counters["speedup"] = one_thread_seconds[0] / per_run;
}

// Threads 0: as many as the process has cores.
BENCHMARK(BM_EvaluateSet)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvo

// A whole set evaluated against its reference (EvaluateAllImages: every image from its PNG file
// to its evaluation) with 1, 2, 4, 8 and all threads: wall time, the speed-up over one thread,
// CPU time over wall time, the images in work at once, the page faults, and the peak of
// resident memory during the run above what the process held before it (Linux: the peak is
// reset through /proc/self/clear_refs). Five frames of 5472 x 3648 on all threads likewise,
// within the default memory budget.
#include <benchmark/benchmark.h>
#include <omp.h>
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

// A simulated set of 16-bit PNG images with noise, hot pixels and seeing tilts, written once
// into the temporary folder.
void MakeScene(TSetScene& scene, const std::string& name, const TSimParams& p) {
  scene.Folder = fs::temp_directory_path() / (name + std::to_string(getpid()));
  const TSimSetFiles files = WriteSimulatedSet(p, scene.Folder.string());
  std::string error;
  if (!ReadSetFile((scene.Folder / files.SetFile).string(), scene.Measurement, error)) std::abort();
  scene.Reference = ReferenceForMeasurement(scene.Measurement, error);
  if (!scene.Reference.Valid) std::abort();
}

// 50 images of 1280 x 960 (1300 lenslets).
const TSetScene& Scene() {
  static TSetScene scene;
  if (!scene.Folder.empty()) return scene;
  TSimParams p = DefaultSimParams();
  p.Images = kImages;
  p.ZernikeNm = {0, 0, 0, 0, 0, 25, 0, -18};
  p.TiltJitterNm = 60;
  MakeScene(scene, "orvo_set_bench_", p);
  return scene;
}

// 5 frames of 5472 x 3648 (about 16 000 lenslets of 30 px).
const TSetScene& LargeScene() {
  static TSetScene scene;
  if (!scene.Folder.empty()) return scene;
  TSimParams p = DefaultSimParams();
  p.Images = 5;
  p.Geometry.Width = 5472;
  p.Geometry.Height = 3648;
  p.Geometry.PupilX = 2735.5;
  p.Geometry.PupilY = 1823.5;
  p.Geometry.PupilR = 1641.6;
  p.ZernikeNm = {0, 0, 0, 0, 0, 25, 0, -18};
  p.TiltJitterNm = 60;
  MakeScene(scene, "orvo_large_bench_", p);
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

double MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// One timed run of the scene's evaluation: its wall and CPU seconds, page faults and the peak
// of resident memory above the start.
struct TRunFigures {
  double Seconds = 0;
  double Cpu = 0;
  double Faults = 0;
  uint64_t Peak = 0;
  int Valid = 0;
};

TRunFigures TimedRun(const TSetScene& scene, const TEvaluationRun& run) {
  TRunFigures figures;
  TSHMeasurement m = scene.Measurement;
  std::ofstream("/proc/self/clear_refs") << "5";
  const uint64_t before = StatusBytes("VmRSS:");
  const double cpu0 = CpuSeconds();
  const double faults0 = MinorFaults();
  const auto t0 = std::chrono::steady_clock::now();
  figures.Valid = EvaluateAllImages(m, scene.Reference, run);
  figures.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  figures.Cpu = CpuSeconds() - cpu0;
  figures.Faults = MinorFaults() - faults0;
  figures.Peak = StatusBytes("VmHWM:") - before;
  return figures;
}

// The plan EvaluateAllImages makes for the scene with this many threads (0: all).
TImageWorkPlan ScenePlanFor(const TSetScene& scene, int threads) {
  return PlanImageWork(threads > 0 ? threads : omp_get_max_threads(),
                       static_cast<int>(scene.Measurement.Images.size()), scene.Reference.Width,
                       scene.Reference.Height, kImageBudgetBytes);
}

void BM_EvaluateSet(benchmark::State& state) {
  const TSetScene& scene = Scene();
  static std::map<int, double> one_thread_seconds;
  TEvaluationRun run;
  run.Threads = static_cast<int>(state.range(0));
  double seconds = 0;
  double cpu = 0;
  double faults = 0;
  uint64_t peak = 0;
  int valid = 0;
  for (auto _ : state) {
    const TRunFigures figures = TimedRun(scene, run);
    seconds += figures.Seconds;
    cpu += figures.Cpu;
    faults += figures.Faults;
    peak = std::max(peak, figures.Peak);
    valid = figures.Valid;
  }
  const double runs = static_cast<double>(state.iterations());
  const double per_run = seconds / runs;
  if (run.Threads == 1) one_thread_seconds[0] = per_run;
  state.counters["valid"] = valid;
  state.counters["images_per_s"] = kImages / per_run;
  state.counters["cpu_per_wall"] = cpu / seconds;
  state.counters["workers"] = ScenePlanFor(scene, run.Threads).Workers;
  state.counters["page_faults"] = faults / runs;
  state.counters["peak_mib_above"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  if (one_thread_seconds.count(0) != 0) state.counters["speedup"] = one_thread_seconds[0] / per_run;
}

// Five large frames on all threads within the default budget: one image in work with its next
// file read meanwhile.
void BM_EvaluateLargeFrames(benchmark::State& state) {
  const TSetScene& scene = LargeScene();
  TRunFigures last;
  double seconds = 0;
  uint64_t peak = 0;
  for (auto _ : state) {
    last = TimedRun(scene, TEvaluationRun());
    seconds += last.Seconds;
    peak = std::max(peak, last.Peak);
  }
  const TImageWorkPlan plan = ScenePlanFor(scene, 0);
  state.counters["valid"] = last.Valid;
  state.counters["images_per_s"] = 5 * static_cast<double>(state.iterations()) / seconds;
  state.counters["workers"] = plan.Workers;
  state.counters["read_ahead"] = plan.ReadAhead;
  state.counters["page_faults"] = last.Faults;
  state.counters["peak_mib_above"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

BENCHMARK(BM_EvaluateLargeFrames)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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

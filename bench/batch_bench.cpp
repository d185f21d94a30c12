// The analysis of a batch job inside one process, for 1, 5 and 50 measurement images of the
// demo's camera (1280 x 960, about 600 lenslets in the pupil): the set opened (images loaded
// and prepared, reference built), the spots of every image measured, then the wavefront, its
// figures and the optics; and the job's outputs written from that result.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/analysis_session.h"
#include "app/batch_job.h"
#include "common/ini_document.h"
#include "sim/sim_set.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TQuietHost : public TSessionHost {
 public:
  void Status(const std::string&) override {}
  void Warning(const std::string&, const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return true; }
};

// A scratch folder, removed when the program ends.
struct TBenchFolder {
  fs::path Path = fs::temp_directory_path() / ("orvo_batch_bench_" + std::to_string(getpid()));
  ~TBenchFolder() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

const fs::path& BenchFolder() {
  static const TBenchFolder folder;
  return folder.Path;
}

// The demo's measurement with 50 images, and set files that use the first `images` of them.
std::string SetFile(int images) {
  static const TSimSetFiles files = [] {
    TSimParams p = DefaultSimParams();
    p.ZernikeNm = {0, 0, 0, 0, 0, 25, 0, -18};
    p.Images = 50;
    p.TiltJitterNm = 60;
    p.Calibration = true;
    p.CalFrames = 1;
    return WriteSimulatedSet(p, (BenchFolder() / "set").string());
  }();
  const fs::path full = BenchFolder() / "set" / files.SetFile;
  const fs::path path = BenchFolder() / "set" / ("bench_" + std::to_string(images) + ".shset");
  if (!fs::exists(path)) {
    IniDocument doc = LoadIniFile(full);
    IniWrite(doc, "Images", "Count", std::to_string(images));
    SaveIniFile(doc, path);
  }
  return path.string();
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The measured time is Analyze from an opened set; the counters split the iteration into the
// opening, the spot measurement and the wavefront with figures and optics.
void BM_BatchAnalyze(benchmark::State& state) {
  const std::string set = SetFile(static_cast<int>(state.range(0)));
  TQuietHost host;
  double open_s = 0, spots_s = 0, wavefront_s = 0;
  for (auto _ : state) {
    AnalysisSession session(host);
    session.SetAutomationMarker("--batch");
    const Clock::time_point t0 = Clock::now();
    if (!session.OpenSet(set)) state.SkipWithError("set not opened");
    const Clock::time_point t1 = Clock::now();
    if (!session.EvaluateSpots(true)) state.SkipWithError("no spots");
    const Clock::time_point t2 = Clock::now();
    if (!session.Analyze(true)) state.SkipWithError(session.Result().ErrorText.c_str());
    const Clock::time_point t3 = Clock::now();
    open_s += Seconds(t0, t1);
    spots_s += Seconds(t1, t2);
    wavefront_s += Seconds(t2, t3);
    state.SetIterationTime(Seconds(t1, t3));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["open_ms"] = 1000 * open_s / n;
  state.counters["spots_ms"] = 1000 * spots_s / n;
  state.counters["wavefront_ms"] = 1000 * wavefront_s / n;
}
BENCHMARK(BM_BatchAnalyze)
    ->Arg(1)
    ->Arg(5)
    ->Arg(50)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The outputs of a five-image job: protocol with its pictures and PDF, wavefront file and
// result.ini.
void BM_WriteJobOutputs(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "orvo_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QGuiApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  TQuietHost host;
  AnalysisSession session(host);
  session.SetAutomationMarker("--batch");
  if (!session.OpenSet(SetFile(5)) || !session.Analyze(true)) {
    state.SkipWithError("analysis failed");
    return;
  }
  const std::string out = (BenchFolder() / "out").string() + "/";
  fs::create_directories(out);
  const TJobOutputSource source{session.Measurement(), session.Reference(), session.Result(),
                                session.Optics(), session.SelectedImage()};
  for (auto _ : state) {
    std::string error;
    if (!WriteJobOutputs(out, SetFile(5), source, error)) state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_WriteJobOutputs)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

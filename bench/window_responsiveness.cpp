// How long the main window goes without repainting while it opens and analyses the demo's
// measurement with 50 images (1280 x 960): the status line is repainted at every step and
// between images, so the longest gap between two status texts is the longest freeze a user sees.
// Prints the gaps of opening the set and of Analyze, and the step each longest gap ended at.

#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "gui/main_form.h"
#include "sim/sim_set.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TTimedWindow : public orvo::TSHMainForm {
 public:
  void Status(const std::string& text) override {
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
    if (gap > longest_) {
      longest_ = gap;
      longest_at_ = text;
    }
    last_ = now;
    ++texts_;
    TSHMainForm::Status(text);
  }
  void Start() {
    last_ = Clock::now();
    longest_ = 0;
    texts_ = 0;
  }
  void Report(const char* step, Clock::time_point start) const {
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-22s %8.0f ms in all, %4d status texts, longest gap %6.0f ms (ended at \"%s\")\n",
                step, total, texts_, longest_, longest_at_.c_str());
  }

 private:
  Clock::time_point last_;
  double longest_ = 0;
  std::string longest_at_;
  int texts_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const fs::path folder =
      fs::temp_directory_path() / ("orvo_window_bench_" + std::to_string(getpid()));
  qputenv("ORVO_CONFIG_DIR", (folder / "config").string().c_str());
  QApplication app(argc, argv);
  orvo::TSimParams p = orvo::DefaultSimParams();
  p.ZernikeNm = {0, 0, 0, 0, 0, 25, 0, -18};
  p.Images = 50;
  p.TiltJitterNm = 60;
  p.Calibration = true;
  p.CalFrames = 1;
  const orvo::TSimSetFiles files = orvo::WriteSimulatedSet(p, (folder / "set").string());
  {
    TTimedWindow window;
    window.show();
    QApplication::processEvents();
    window.Start();
    Clock::time_point start = Clock::now();
    window.OpenFiles({(folder / "set" / files.SetFile).string()});
    window.Report("open the set", start);
    window.Start();
    start = Clock::now();
    const bool ok = window.Session().Analyze(true);
    window.Report(ok ? "Analyze" : "Analyze (failed)", start);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}

// Master frames from ten darks and ten flats of 1280 x 960: the per-pixel median dominates.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "calibration/calibration_masters.h"

namespace orvo {
namespace {

// Times the building of calibration masters, and its loading and combining steps apart, on one
// shared set of generated PNG frames. BenchFiles writes the set on its first call and returns the
// same paths afterwards; each benchmark calls it before its timed loop, so the writing is not
// measured. The separate steps run on the darks alone, so their times do not add up to the full
// build.
constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr int kFrames = 10;

// Ten noisy darks and ten vignetted flats as 16-bit PNG files, written once and removed at exit.
struct BenchData {
  std::filesystem::path dir;
  TOrvoCalibFiles files;
  ~BenchData() {
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const TOrvoCalibFiles& BenchFiles() {
  static BenchData d;
  // An empty dir marks the first call.
  if (!d.dir.empty()) return d.files;
  // mkdtemp overwrites the X characters in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvo_bench_XXXXXX").string();
  d.dir = ::mkdtemp(pattern.data());
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 5);
  for (int k = 0; k < 2 * kFrames; ++k) {
    const bool flat = k >= kFrames;
    QImage image(kWidth, kHeight, QImage::Format_Grayscale16);
    for (int r = 0; r < kHeight; ++r) {
      auto* line = reinterpret_cast<uint16_t*>(image.scanLine(r));
      for (int c = 0; c < kWidth; ++c) {
        const double dx = (c - kWidth / 2.0) / kWidth;
        const double dy = (r - kHeight / 2.0) / kHeight;
        // A flat is about 30500 at the centre and 15500 in the corners, where dx and dy are 0.5 in
        // size; the offset of 500 is 100 sigma of the noise, which keeps darks above zero in the
        // unsigned cast.
        const double v = 500 + noise(rng) + (flat ? 30000 * (1 - dx * dx - dy * dy) : 0);
        line[c] = static_cast<uint16_t>(v);
      }
    }
    const std::string file = (d.dir / (std::to_string(k) + ".png")).string();
    image.save(QString::fromStdString(file), "PNG");
    d.files[flat ? ockFlat : ockDark].push_back(file);
  }
  return d.files;
}

void BM_BuildCalibMasters(benchmark::State& state) {
  const TOrvoCalibFiles& files = BenchFiles();
  for (auto _ : state) {
    TOrvoCalibMasters masters;
    const std::string error = BuildCalibMasters(files, masters);
    if (!error.empty()) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(masters.Flat.R.data());
  }
}
BENCHMARK(BM_BuildCalibMasters)->Unit(benchmark::kMillisecond);

void BM_LoadCalibFrames(benchmark::State& state) {
  const TOrvoCalibFiles& files = BenchFiles();
  for (auto _ : state) {
    double exptime = 0;
    auto frames = LoadCalibFrames(ockDark, files[ockDark], exptime);
    benchmark::DoNotOptimize(frames.data());
  }
}
BENCHMARK(BM_LoadCalibFrames)->Unit(benchmark::kMillisecond);

// The per-pixel median of ten frames alone, and a plain copy of the same planes beside it.
void BM_CombineFramesMedian(benchmark::State& state) {
  double exptime = 0;
  const auto frames = LoadCalibFrames(ockDark, BenchFiles()[ockDark], exptime);
  std::string text;
  for (auto _ : state) {
    TOrvoRawImage master = CombineFrames(frames, text);
    benchmark::DoNotOptimize(master.R.data());
  }
}
BENCHMARK(BM_CombineFramesMedian)->Unit(benchmark::kMillisecond);

void BM_CopyFramePlanes(benchmark::State& state) {
  double exptime = 0;
  const auto frames = LoadCalibFrames(ockDark, BenchFiles()[ockDark], exptime);
  TDoubleImage out(kWidth, kHeight);
  for (auto _ : state) {
    for (const TOrvoRawImage& f : frames) {
      std::memcpy(out.data(), f.R.data(), f.R.size() * sizeof(double));
      // Each copy overwrites the last one in out; without this barrier the compiler could drop the
      // earlier copies as dead stores.
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_CopyFramePlanes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo

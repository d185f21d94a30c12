// Image loading and the sparse image statistics on a full-size 16-bit camera frame, each also
// as a ratio to one memcpy of the loaded plane (which holds across machines).
#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "imageio/image_load.h"
#include "imageio/image_stats.h"

namespace orvo {
namespace {

constexpr int kWidth = 5472;
constexpr int kHeight = 3648;

// Noise on a background with a grid of spots, like a real frame, so the codecs see real entropy.
QImage MakeFrame() {
  QImage image(kWidth, kHeight, QImage::Format_Grayscale16);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 30);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(image.scanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      const double dx = (x % 30) - 15, dy = (y % 30) - 15;
      const double v = 1000 + 30000 * std::exp(-(dx * dx + dy * dy) / 4.5) + noise(rng);
      row[x] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
  }
  return image;
}

const std::string& FrameFile(const char* ext) {
  static std::map<std::string, std::string> files;
  auto& file = files[ext];
  if (file.empty()) {
    static const QImage frame = MakeFrame();
    file = (std::filesystem::temp_directory_path() / (std::string("orvo_bench_frame.") + ext))
               .string();
    frame.save(QString::fromStdString(file));
  }
  return file;
}

const TDoubleImage& Plane() {
  static const TDoubleImage plane = [] {
    TOrvoRawImage image;
    std::string error;
    LoadRawImage(FrameFile("png"), image, error);
    return image.R;
  }();
  return plane;
}

// Seconds for one memcpy of the plane, the yardstick of every ratio below.
double MemcpySeconds() {
  static const double seconds = [] {
    const TDoubleImage& src = Plane();
    std::vector<double> dst(src.size());
    double best = 1e9;
    for (int i = 0; i < 10; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(dst.data(), src.data(), src.size() * sizeof(double));
      benchmark::DoNotOptimize(dst.data());
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

// Time of one iteration divided by the time of one memcpy of the plane.
void ReportRatio(benchmark::State& state) {
  state.counters["memcpy_ratio"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * MemcpySeconds(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ImagePercentile(benchmark::State& state) {
  const TDoubleImage& plane = Plane();
  for (auto _ : state) benchmark::DoNotOptimize(ImagePercentile(plane, 99.5));
  ReportRatio(state);
}
BENCHMARK(BM_ImagePercentile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveHotPixels(benchmark::State& state) {
  const TDoubleImage& source = Plane();
  for (auto _ : state) {
    state.PauseTiming();
    TDoubleImage plane = source;
    state.ResumeTiming();
    benchmark::DoNotOptimize(RemoveHotPixels(plane, 8));
  }
  ReportRatio(state);
}
BENCHMARK(BM_RemoveHotPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadRawImage(benchmark::State& state, const char* ext) {
  const std::string& file = FrameFile(ext);
  for (auto _ : state) {
    TOrvoRawImage image;
    std::string error;
    if (!LoadRawImage(file, image, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.R.data());
  }
  ReportRatio(state);
}
BENCHMARK_CAPTURE(BM_LoadRawImage, png16, "png")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadRawImage, tiff16, "tif")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvo

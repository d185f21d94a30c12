// Reading a full-size 16-bit camera frame from FITS, as a ratio to one fread of the same bytes
// (the conversion to doubles and the chunking should cost little more than the disk read).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imageio/fits.h"

namespace orvo {
namespace {

constexpr int kWidth = 5472;
constexpr int kHeight = 3648;

std::string Card(std::string text) {
  text.resize(80, ' ');
  return text;
}

// A BITPIX 16 file with BZERO 32768 (how cameras store unsigned samples), written once and
// removed at exit.
struct FitsFrame {
  std::string path;
  ~FitsFrame() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const std::string& FrameFile() {
  static FitsFrame frame;
  if (!frame.path.empty()) return frame.path;
  frame.path = (std::filesystem::temp_directory_path() /
                ("orvo_fits_bench_" + std::to_string(std::random_device()()) + ".fits"))
                   .string();
  std::string header;
  for (const std::string& card :
       {std::string("SIMPLE  =                    T"),
        std::string("BITPIX  =                   16"),
        std::string("NAXIS   =                    2"), "NAXIS1  = " + std::to_string(kWidth),
        "NAXIS2  = " + std::to_string(kHeight), std::string("BSCALE  =                    1"),
        std::string("BZERO   =                32768"), std::string("END")}) {
    header += Card(card);
  }
  header.resize(2880, ' ');
  std::vector<char> data(static_cast<size_t>(kWidth) * kHeight * 2);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(1200, 40);
  for (size_t i = 0; i < data.size(); i += 2) {
    const int value = std::clamp(static_cast<int>(noise(rng)), 0, 65535) - 32768;
    data[i] = static_cast<char>((value >> 8) & 0xff);
    data[i + 1] = static_cast<char>(value & 0xff);
  }
  data.resize((data.size() + 2879) / 2880 * 2880, 0);
  std::ofstream out(frame.path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return frame.path;
}

// Seconds for one fread of the whole file into a buffer, the best of ten.
double FreadSeconds() {
  static const double seconds = [] {
    const std::string& file = FrameFile();
    std::vector<char> buffer(std::filesystem::file_size(file));
    double best = 1e9;
    for (int i = 0; i < 10; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::FILE* f = std::fopen(file.c_str(), "rb");
      const size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
      std::fclose(f);
      benchmark::DoNotOptimize(got);
      benchmark::DoNotOptimize(buffer.data());
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

// Seconds to allocate the zeroed output plane alone, the best of five: on most systems the page
// faults of 160 MB of doubles cost far more than the read of the 40 MB file from the cache.
double PlaneAllocSeconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      TDoubleImage plane(kWidth, kHeight);
      benchmark::DoNotOptimize(plane.data());
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

void BM_ReadFitsImage(benchmark::State& state) {
  const std::string& file = FrameFile();
  const double fread_seconds = FreadSeconds();
  for (auto _ : state) {
    TDoubleImage plane;
    TFitsHeader header;
    ReadFitsImage(file, plane, header);
    benchmark::DoNotOptimize(plane.data());
  }
  state.counters["fread_ratio"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * fread_seconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["fread_ms"] = fread_seconds * 1e3;
  state.counters["plane_alloc_ms"] = PlaneAllocSeconds() * 1e3;
}
BENCHMARK(BM_ReadFitsImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvo

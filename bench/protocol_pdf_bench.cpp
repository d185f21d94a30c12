// The PDF protocol of a typical measurement: 150 protocol lines and the eight result pictures at
// 800 x 600 pixels. Beside the whole write, the text alone, the same pictures saved with an alpha
// channel (which the PDF must decode and compress anew, as it did every picture before it took
// over the streams of plain RGB files), and the bare decoding of the eight PNG files, the
// yardstick that holds across machines (ratio counter).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "report/protocol_pdf.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

const fs::path& BenchFolder() {
  static const fs::path folder = [] {
    const fs::path f = fs::temp_directory_path() / "orvo_bench_pdf";
    fs::remove_all(f);
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

TStringArray ProtocolLines() {
  TStringArray lines;
  for (int i = 0; i < 150; ++i) {
    if (i % 10 == 0) {
      lines.push_back("");
    } else {
      lines.push_back("\t" + std::to_string(i) +
                      "\tZ(4,0)\t-12.345 nm \xC2\xB1 0.210 nm\tspherical " +
                      std::string(static_cast<size_t>(i % 3) * 40, '-'));
    }
  }
  return lines;
}

// A picture like the result graphs: a smooth colour map in a frame with grid lines and a curve.
QImage GraphPicture(int seed, QImage::Format format = QImage::Format_RGB32) {
  QImage image(800, 600, format);
  image.fill(Qt::white);
  for (int y = 100; y < 500; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 200; x < 600; ++x) {
      const double r = std::hypot(x - 400, y - 300) / 200;
      if (r > 1) continue;
      const double v = 0.5 + 0.5 * std::cos(6 * r * r + seed);
      row[x] = qRgb(static_cast<int>(255 * v), static_cast<int>(255 * (1 - v)), 128);
    }
  }
  QPainter painter(&image);
  painter.setPen(QPen(Qt::gray, 1));
  for (int x = 50; x < 800; x += 50) painter.drawLine(x, 20, x, 580);
  painter.setPen(QPen(Qt::blue, 2));
  QPointF last(20, 300);
  for (int x = 21; x < 780; ++x) {
    const QPointF next(x, 300 + 200 * std::sin(x / (40.0 + seed)));
    painter.drawLine(last, next);
    last = next;
  }
  return image;
}

std::vector<fs::path> SavePictures(const std::string& prefix, QImage::Format format) {
  std::vector<fs::path> files;
  for (const char* name :
       {"MAP", "PSF", "MTF", "PROFILE", "ZERNIKE", "SPOTS", "STABILITY", "EXTRA"}) {
    const fs::path file = BenchFolder() / (prefix + name + ".png");
    GraphPicture(static_cast<int>(files.size()), format)
        .save(QString::fromStdString(file.string()));
    files.push_back(file);
  }
  return files;
}

const std::vector<fs::path>& Pictures() {
  static const std::vector<fs::path> pictures = SavePictures("protocol_", QImage::Format_RGB32);
  return pictures;
}

const std::vector<fs::path>& AlphaPictures() {
  static const std::vector<fs::path> pictures = SavePictures("alpha_", QImage::Format_ARGB32);
  return pictures;
}

// Seconds to decode the eight PNG files once, the best of five.
double DecodeSeconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      for (const fs::path& file : Pictures()) {
        QImage image(QString::fromStdString(file.string()));
        benchmark::DoNotOptimize(image.constBits());
      }
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

void ReportRatio(benchmark::State& state) {
  state.counters["decode_ratio"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * DecodeSeconds(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void WritePdf(benchmark::State& state, const std::vector<fs::path>& pictures) {
  const TStringArray lines = ProtocolLines();
  const fs::path pdf = BenchFolder() / "protocol.pdf";
  for (auto _ : state) {
    const TPdfWriteResult written = WriteProtocolPdf(pdf, "OrvoWave protocol", lines, pictures);
    if (!written.Ok) state.SkipWithError(written.Error.c_str());
  }
  state.counters["pdf_kB"] = static_cast<double>(fs::file_size(pdf)) / 1000;
  ReportRatio(state);
}

void BM_WriteProtocolPdf(benchmark::State& state) { WritePdf(state, Pictures()); }
BENCHMARK(BM_WriteProtocolPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteProtocolPdfDecodedPictures(benchmark::State& state) {
  WritePdf(state, AlphaPictures());
}
BENCHMARK(BM_WriteProtocolPdfDecodedPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteProtocolPdfTextOnly(benchmark::State& state) { WritePdf(state, {}); }
BENCHMARK(BM_WriteProtocolPdfTextOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvo

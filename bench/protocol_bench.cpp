// The protocol of a simulated analysis of three images (256 x 256 map, order 6, about 1260
// lenslets, a 1280 x 960 spot image): the text alone, the seven pictures drawn one after the
// other, their PNG encoding, the save with the text file and the PNG files (drawn in parallel),
// and the whole protocol of a job: that save inside the PDF save, and the .wft file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <filesystem>
#include <memory>
#include <vector>

#include "../tests/report/protocol_test_data.h"
#include "report/png_encode.h"
#include "report/protocol_files.h"
#include "report/protocol_pdf.h"
#include "report/protocol_text.h"
#include "report/result_pictures.h"
#include "report/wft_export.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// The pictures draw text, which needs one QGuiApplication for the process.
void EnsureGuiApplication() {
  // QGuiApplication takes argc by reference and keeps using argv, so these must outlive it; as
  // statics they last as long as the process.
  static int argc = 1;
  static char name[] = "orvo_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QGuiApplication> app;
  // Several benchmarks call this in one process and Qt allows a single application object, so
  // later calls return here.
  if (QCoreApplication::instance() != nullptr) return;
  // The platform plugin is chosen while the application is constructed, so the variable has to be
  // set before that. A value already present in the environment wins; offscreen lets the pictures
  // be drawn without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app = std::make_unique<QGuiApplication>(argc, argv);
}

// Built on the first call and shared by all benchmarks here. Each one fetches it before its timing
// loop, so the simulation is not part of a measured time.
const testing::ProtocolInputs& Inputs() {
  static const testing::ProtocolInputs inputs = [] {
    testing::ProtocolInputs p = testing::SimulatedProtocol(0, 3);
    // A synthetic camera image: a background of 10 with one pixel of 1000 per reference spot. The
    // row comes first and the casts cut off the fraction, so a spot at X 412.8, Y 97.3 lights row
    // 97, column 412.
    TDoubleImage plane(p.reference.Width, p.reference.Height, 10.0);
    for (const TSHSpot& spot : p.reference.Spots)
      plane(static_cast<int>(spot.Y), static_cast<int>(spot.X)) = 1000;
    // Index 1 is the image that the picture benchmarks read, so at least two images must exist.
    p.measurement.Images[1].Plane = std::move(plane);
    return p;
  }();
  return inputs;
}

void BM_BuildProtocolText(benchmark::State& state) {
  const testing::ProtocolInputs& p = Inputs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BuildProtocolText(p.measurement, p.reference, p.result, p.optics, "1.0"));
  }
}
BENCHMARK(BM_BuildProtocolText)->Unit(benchmark::kMicrosecond);

void BM_DrawProtocolPictures(benchmark::State& state) {
  EnsureGuiApplication();
  const testing::ProtocolInputs& p = Inputs();
  const TSHImageItem& item = p.measurement.Images[1];
  const TResultPictureData data{p.result,    p.optics,        rcModal, item.Plane,
                                p.reference, item.Eval.Spots, 0,       "2: spots_1.fits"};
  // One iteration draws the whole set, so the reported time is for all pictures together.
  for (auto _ : state) {
    for (const TResultPictureFile& file : kResultPictureFiles)
      benchmark::DoNotOptimize(ResultPicture(file.Kind, data, QSize(file.Width, file.Height)));
  }
}
BENCHMARK(BM_DrawProtocolPictures)->Unit(benchmark::kMillisecond);

// The PNG encoding of the seven pictures, in memory.
void BM_EncodeProtocolPictures(benchmark::State& state) {
  EnsureGuiApplication();
  const testing::ProtocolInputs& p = Inputs();
  const TSHImageItem& item = p.measurement.Images[1];
  const TResultPictureData data{p.result,    p.optics,        rcModal, item.Plane,
                                p.reference, item.Eval.Spots, 0,       "2: spots_1.fits"};
  // Drawn ahead of the loop so that only encoding is timed. The order follows kResultPictureFiles,
  // which lets index k below address both.
  std::vector<QImage> pictures;
  for (const TResultPictureFile& file : kResultPictureFiles)
    pictures.push_back(ResultPicture(file.Kind, data, QSize(file.Width, file.Height)));
  size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter gives the size of one set and not a sum over iterations.
    bytes = 0;
    for (size_t k = 0; k < pictures.size(); ++k) {
      if (state.range(0) == 0) {
        // The spot image is encoded unfiltered at level 1, the other pictures with the Up filter
        // at level 6.
        const bool camera = kResultPictureFiles[k].Kind == rpkSpots;
        bytes += EncodeRgbPng(pictures[k], camera ? TPngRowFilter::None : TPngRowFilter::Up,
                              camera ? 1 : 6)
                     .size();
        continue;
      }
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      pictures[k].save(&buffer, "PNG", static_cast<int>(state.range(0)));
      bytes += static_cast<size_t>(png.size());
    }
  }
  state.counters["kB"] = static_cast<double>(bytes) / 1024;
}
// 0: as the protocol encodes them (one row filter, levels 1 and 6); Qt's encoder at its
// default level 6 (-1) and at level 3 (69).
BENCHMARK(BM_EncodeProtocolPictures)->Arg(0)->Arg(-1)->Arg(69)->Unit(benchmark::kMillisecond);

void BM_SaveProtocolFiles(benchmark::State& state) {
  EnsureGuiApplication();
  const testing::ProtocolInputs& p = Inputs();
  // The process id keeps simultaneous runs out of each other's folder.
  const fs::path folder =
      fs::temp_directory_path() / ("orvo_protocol_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (auto _ : state) {
    SaveProtocolFiles(folder / "protocol.txt", p.measurement, p.reference, p.result, p.optics,
                      "1.0", 1);
  }
  size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
  // A directory iterator can be walked only once, so counting the files needs a fresh one after
  // the size loop.
  state.counters["files"] =
      static_cast<double>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  state.counters["kB"] = static_cast<double>(bytes) / 1024;
  fs::remove_all(folder);
}
// Wall time is reported because work done on other threads would be missing from the main thread's
// CPU time.
BENCHMARK(BM_SaveProtocolFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveProtocolWithPdfAndWft(benchmark::State& state) {
  EnsureGuiApplication();
  const testing::ProtocolInputs& p = Inputs();
  const fs::path folder =
      fs::temp_directory_path() / ("orvo_protocol_pdf_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (auto _ : state) {
    // The callback writes to the path it is handed, not to the outer one, since SaveProtocolPdf
    // decides where the text and pictures go.
    const TProtocolSaveResult saved =
        SaveProtocolPdf(folder / "protocol.txt", "OrvoWave protocol", [&](const fs::path& text) {
          SaveProtocolFiles(text, p.measurement, p.reference, p.result, p.optics, "1.0", 1);
        });
    if (!saved.Ok) state.SkipWithError(saved.Error.c_str());
    ExportWft(folder / "wavefront.wft", p.result, p.measurement);
  }
  // Must be read before the folder is removed; it covers the PDF alone, although the timed loop
  // also exports the .wft file.
  state.counters["pdf_kB"] = static_cast<double>(fs::file_size(folder / "protocol.pdf")) / 1024;
  fs::remove_all(folder);
}
BENCHMARK(BM_SaveProtocolWithPdfAndWft)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvo

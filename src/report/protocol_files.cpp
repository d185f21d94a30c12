#include "report/protocol_files.h"

#include <QGuiApplication>
#include <QImage>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

#include "common/image_types.h"
#include "common/platform_files.h"
#include "report/png_encode.h"
#include "report/protocol_text.h"
#include "report/result_pictures.h"

namespace orvo {
namespace {

// A picture to save: its file and, once encoded, its PNG bytes (empty for a picture that does
// not exist).
struct TPictureJob {
  TResultPictureKind Kind;
  QSize Size;
  std::filesystem::path File;
  std::string Png;
};

// The camera picture's noise defeats the row filters and the longer matches of zlib's default
// level 6: unfiltered at level 1 it is written in a third of the time of Qt's encoder at level 3
// and 3 % larger. The graphs keep level 6, which packs their flat areas tight; with the row
// above as the one filter they take a third to a half of the time of Qt's encoder (the map
// 9 ms instead of 21 ms) at sizes within 10 % of its.
void Encode(TPictureJob& job, const QImage& picture) {
  if (picture.isNull()) return;
  try {
    job.Png = job.Kind == rpkSpots ? EncodeRgbPng(picture, TPngRowFilter::None, 1)
                                   : EncodeRgbPng(picture, TPngRowFilter::Up, 6);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Cannot encode the picture " + job.File.string() +
                             " as PNG: " + e.what());
  }
}

// Waits for every task started, since they use what the caller holds, and then throws the
// failure of the first one in list order, if any.
void FinishAll(std::vector<std::future<void>>& tasks) {
  for (std::future<void>& task : tasks) {
    if (task.valid()) task.wait();
  }
  for (std::future<void>& task : tasks) {
    if (task.valid()) task.get();
  }
}

}  // namespace

void SaveProtocolFiles(const std::filesystem::path& path, const TSHMeasurement& measurement,
                       const TSHReference& reference, const TSHResult& result,
                       const TOpticsResult& optics, const std::string& version, int spot_image) {
  // Text drawn without a QGuiApplication aborts the process; refuse before writing anything.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
    throw std::runtime_error("The protocol pictures need a running QGuiApplication.");

  const int image_count = static_cast<int>(measurement.Images.size());
  if (spot_image < 0 || spot_image >= image_count) spot_image = 0;
  static const TDoubleImage kNoPlane;
  static const TSHMeasSpots kNoSpots;
  const TSHImageItem* item = spot_image < image_count ? &measurement.Images[spot_image] : nullptr;
  const bool has_plane = item != nullptr && !item->Plane.empty();
  const bool has_spots =
      item != nullptr && item->Eval.Valid && item->Eval.Spots.size() == reference.Spots.size();
  const TResultPictureData data{
      .Result = result,
      .Optics = optics,
      .Reconstruction = measurement.Options.Reconstruction,
      .SpotPlane = has_plane ? item->Plane : kNoPlane,
      .Reference = reference,
      .Spots = has_spots ? item->Eval.Spots : kNoSpots,
      .Obstruction = measurement.System.ObstructionPct / 100,
      .SpotCaption =
          item != nullptr ? SpotViewCaption(spot_image, *item, reference, true) : std::string(),
  };

  std::filesystem::path base = path;
  base.replace_extension();
  std::vector<TPictureJob> jobs;
  for (const TResultPictureFile& file : kResultPictureFiles) {
    if (file.Kind == rpkSpots && !has_plane) continue;
    if (file.Kind == rpkStability && result.ImagesUsed <= 1) continue;
    jobs.push_back({file.Kind, QSize(file.Width, file.Height), base.string() + file.Suffix, {}});
  }

  // The text is written on a thread of its own while the pictures are drawn. The camera picture,
  // drawn pixel by pixel with little text and the slowest to encode, is drawn and encoded on a
  // thread of its own, started first. The graphs, mostly text, are drawn on this thread one after
  // the other, so that its font cache loads each font once instead of every thread loading its
  // own under Qt's font lock; each is encoded on a thread of its own as soon as it is drawn.
  std::future<void> text = std::async(std::launch::async, [&] {
    WriteFileAtomically(
        path, ProtocolFileText(BuildProtocolText(measurement, reference, result, optics, version)));
  });
  std::vector<std::future<void>> encoding(jobs.size());
  for (size_t k = 0; k < jobs.size(); ++k) {
    TPictureJob& job = jobs[k];
    if (job.Kind != rpkSpots) continue;
    encoding[k] = std::async(std::launch::async, [&job, &data] {
      Encode(job, ResultPicture(job.Kind, data, job.Size));
    });
  }
  for (size_t k = 0; k < jobs.size(); ++k) {
    TPictureJob& job = jobs[k];
    if (job.Kind == rpkSpots) continue;
    encoding[k] = std::async(std::launch::async, Encode, std::ref(job),
                             ResultPicture(job.Kind, data, job.Size));
  }

  // The pictures are written only once the text is, so that a protocol whose text failed leaves
  // no pictures of its own behind; then all at the same time, each write waiting for its own
  // flush.
  try {
    text.get();
  } catch (...) {
    for (std::future<void>& task : encoding) {
      if (task.valid()) task.wait();
    }
    throw;
  }
  FinishAll(encoding);
  std::vector<std::future<void>> writing;
  writing.reserve(jobs.size());
  for (const TPictureJob& job : jobs) {
    writing.push_back(std::async(std::launch::async, [&job] {
      if (!job.Png.empty()) WriteFileAtomically(job.File, job.Png);
    }));
  }
  FinishAll(writing);
}

}  // namespace orvo

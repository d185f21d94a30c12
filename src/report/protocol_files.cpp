#include "report/protocol_files.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <exception>
#include <future>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/platform_files.h"
#include "imageio/image_types.h"
#include "report/protocol_text.h"
#include "report/result_pictures.h"

namespace orvo {
namespace {

// A picture to save: its file and, once drawn, its PNG bytes (empty for a
// picture that does not exist).
struct TPictureJob {
  TResultPictureKind Kind;
  QSize Size;
  std::filesystem::path File;
  std::string Png;
};

// Qt's quality 69 is zlib level 3 ((100 - quality) * 9 / 91). The camera
// picture's noise defeats the longer matches of the default level 6: level 3
// writes it in less than half the time and smaller. The graphs keep the
// default, which packs their flat areas tighter.
constexpr int kCameraPngQuality = 69;

std::string EncodePng(const QImage &picture, int quality,
                      const std::filesystem::path &file) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG", quality))
    throw std::runtime_error("Cannot encode the picture " + file.string() +
                             " as PNG");
  return bytes.toStdString();
}

// Starts `work` for every job on a thread of its own.
template <typename Work>
std::vector<std::future<void>> StartEach(std::vector<TPictureJob> &jobs,
                                         const Work &work) {
  std::vector<std::future<void>> tasks;
  tasks.reserve(jobs.size());
  for (TPictureJob &job : jobs) {
    tasks.push_back(
        std::async(std::launch::async, [work, &job] { work(job); }));
  }
  return tasks;
}

// Waits for every task, since they use what the caller holds, and then throws
// the failure of the first one in list order, if any.
void FinishAll(std::vector<std::future<void>> &tasks) {
  for (std::future<void> &task : tasks)
    task.wait();
  for (std::future<void> &task : tasks)
    task.get();
}

} // namespace

void SaveProtocolFiles(const std::filesystem::path &path,
                       const TSHMeasurement &measurement,
                       const TSHReference &reference, const TSHResult &result,
                       const TOpticsResult &optics, const std::string &version,
                       int spot_image) {
  // Text drawn without a QGuiApplication aborts the process; refuse before
  // writing anything.
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    throw std::runtime_error(
        "The protocol pictures need a running QGuiApplication.");

  const int image_count = static_cast<int>(measurement.Images.size());
  if (spot_image < 0 || spot_image >= image_count)
    spot_image = 0;
  static const TDoubleImage kNoPlane;
  static const TSHMeasSpots kNoSpots;
  const TSHImageItem *item =
      spot_image < image_count ? &measurement.Images[spot_image] : nullptr;
  const bool has_plane = item != nullptr && !item->Plane.empty();
  const bool has_spots = item != nullptr && item->Eval.Valid &&
                         item->Eval.Spots.size() == reference.Spots.size();
  const TResultPictureData data{
      .Result = result,
      .Optics = optics,
      .Reconstruction = measurement.Options.Reconstruction,
      .SpotPlane = has_plane ? item->Plane : kNoPlane,
      .Reference = reference,
      .Spots = has_spots ? item->Eval.Spots : kNoSpots,
      .Obstruction = measurement.System.ObstructionPct / 100,
      .SpotCaption = item != nullptr
                         ? SpotViewCaption(spot_image, *item, reference, true)
                         : std::string(),
  };

  std::filesystem::path base = path;
  base.replace_extension();
  std::vector<TPictureJob> jobs;
  for (const TResultPictureFile &file : kResultPictureFiles) {
    if (file.Kind == rpkSpots && !has_plane)
      continue;
    if (file.Kind == rpkStability && result.ImagesUsed <= 1)
      continue;
    jobs.push_back({file.Kind,
                    QSize(file.Width, file.Height),
                    base.string() + file.Suffix,
                    {}});
  }

  // The pictures are drawn and encoded while the text is written; they are
  // written only after the text, so that a protocol whose text failed leaves no
  // pictures of its own behind. Every picture then goes to its file at the same
  // time, each write waiting for its own flush.
  std::vector<std::future<void>> drawing =
      StartEach(jobs, [&data](TPictureJob &job) {
        const QImage picture = ResultPicture(job.Kind, data, job.Size);
        if (!picture.isNull())
          job.Png = EncodePng(
              picture, job.Kind == rpkSpots ? kCameraPngQuality : -1, job.File);
      });
  try {
    WriteFileAtomically(
        path, ProtocolFileText(BuildProtocolText(measurement, reference, result,
                                                 optics, version)));
  } catch (...) {
    for (std::future<void> &task : drawing)
      task.wait();
    throw;
  }
  FinishAll(drawing);
  std::vector<std::future<void>> writing =
      StartEach(jobs, [](const TPictureJob &job) {
        if (!job.Png.empty())
          WriteFileAtomically(job.File, job.Png);
      });
  FinishAll(writing);
}

} // namespace orvo

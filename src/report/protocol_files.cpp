#include "report/protocol_files.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <stdexcept>
#include <string_view>

#include "common/platform_files.h"
#include "imageio/image_types.h"
#include "report/protocol_text.h"
#include "report/result_pictures.h"

namespace orvo {
namespace {

void SavePng(const QImage& picture, const std::filesystem::path& file) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG"))
    throw std::runtime_error("Cannot encode the picture " + file.string() + " as PNG");
  WriteFileAtomically(file, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

void SaveProtocolFiles(const std::filesystem::path& path, const TSHMeasurement& measurement,
                       const TSHReference& reference, const TSHResult& result,
                       const TOpticsResult& optics, const std::string& version, int spot_image) {
  // Text drawn without a QGuiApplication aborts the process; refuse before writing anything.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
    throw std::runtime_error("The protocol pictures need a running QGuiApplication.");

  WriteFileAtomically(
      path, ProtocolFileText(BuildProtocolText(measurement, reference, result, optics, version)));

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
      .SpotCaption = item != nullptr ? SpotViewCaption(spot_image, *item, reference, true) : std::string(),
  };

  std::filesystem::path base = path;
  base.replace_extension();
  for (const TResultPictureFile& file : kResultPictureFiles) {
    if (file.Kind == rpkSpots && !has_plane) continue;
    if (file.Kind == rpkStability && result.ImagesUsed <= 1) continue;
    const QImage picture = ResultPicture(file.Kind, data, QSize(file.Width, file.Height));
    if (picture.isNull()) continue;
    SavePng(picture, base.string() + file.Suffix);
  }
}

}  // namespace orvo

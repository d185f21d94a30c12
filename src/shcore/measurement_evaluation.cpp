// The measurement-level steps of an evaluation: the reference from its source, every image
// against it, and the valid evaluations.
#include "shcore/measurement_evaluation.h"

#include <filesystem>

#include "shcore/calibration_file.h"
#include "shcore/image_prepare.h"

namespace orvo {

namespace {

std::string BareName(const std::string& file) {
  return std::filesystem::path(file).filename().string();
}

TSHReference Failed(std::string& message, std::string text) {
  TSHReference reference;
  reference.ErrorText = text;
  message = std::move(text);
  return reference;
}

TSHReference IdealGridReference(TSHMeasurement& measurement, std::string& message) {
  const int first = FirstUsableImage(measurement, message);
  if (first < 0) return Failed(message, message);
  const TSHImageItem& item = measurement.Images[first];
  TSHReference reference = ReferenceFromIdealGrid(
      item.Plane, item.SaturationLevel, measurement.Sensor, SpotOptionsFrom(measurement.Options));
  if (!reference.Valid) return Failed(message, "Ideal grid: " + reference.ErrorText);
  return reference;
}

}  // namespace

TSHReference ReferenceForMeasurement(TSHMeasurement& measurement, std::string& message) {
  message.clear();
  const std::string sensor = ValidateSensor(measurement.Sensor);
  if (!sensor.empty()) return Failed(message, sensor);

  if (measurement.CalSource == csFile) {
    if (measurement.CalFile.empty()) return Failed(message, "Choose the calibration file.");
    // The file's sensor values go into a scratch copy: they do not change the measurement.
    TSHSensor scratch = measurement.Sensor;
    bool has_sensor = false;
    TSHReference reference;
    std::string error;
    if (!ReadCalibrationFile(measurement.CalFile, scratch, has_sensor, reference, error)) {
      return Failed(message, "Calibration file: " + error);
    }
    if (reference.Valid) return reference;
    reference = IdealGridReference(measurement, message);
    if (reference.Valid) {
      reference.SourceText = "calibration file " + BareName(measurement.CalFile) + " (no spots), " +
                             reference.SourceText;
    }
    return reference;
  }

  if (measurement.CalSource == csIdealGrid) return IdealGridReference(measurement, message);

  if (measurement.RefImageFile.empty()) {
    return Failed(message, "Choose the reference (calibration) image.");
  }
  const TPreparedImage prepared = PrepareReferenceImage(measurement);
  if (!prepared.Ok) return Failed(message, "Reference image: " + prepared.Error);
  TSHReference reference =
      ReferenceFromImage(prepared.Plane, prepared.SaturationLevel, measurement.Sensor,
                         SpotOptionsFrom(measurement.Options), BareName(measurement.RefImageFile));
  if (!reference.Valid) return Failed(message, "Reference image: " + reference.ErrorText);
  return reference;
}

int EvaluateAllImages(TSHMeasurement& measurement, const TSHReference& reference,
                      const TImageProgress& progress) {
  const int enabled = EnabledImageCount(measurement);
  int valid = 0;
  int done = 0;
  for (TSHImageItem& item : measurement.Images) item.Eval = TSHImageEval();
  for (int k = 0; k < static_cast<int>(measurement.Images.size()); ++k) {
    if (!measurement.Images[k].Enabled) continue;
    if (progress && !progress(++done, enabled)) break;
    const std::string error = PrepareImageItem(measurement, k);
    TSHImageItem& item = measurement.Images[k];
    if (!error.empty()) {
      item.Eval.ErrorText = error;
      continue;
    }
    item.Eval = EvaluateImage(item.Plane, item.SaturationLevel, reference, measurement.Options);
    if (item.Eval.Valid) ++valid;
  }
  return valid;
}

TSHCollectedEvals CollectEvaluations(const TSHMeasurement& measurement) {
  TSHCollectedEvals collected;
  for (int k = 0; k < static_cast<int>(measurement.Images.size()); ++k) {
    const TSHImageItem& item = measurement.Images[k];
    if (!item.Enabled || !item.Eval.Valid) continue;
    collected.Evals.push_back(item.Eval);
    collected.Indices.push_back(k);
  }
  return collected;
}

}  // namespace orvo

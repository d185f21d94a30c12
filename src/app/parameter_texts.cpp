/*
 * Turns the contents of the window's input controls into the measurement record.
 * StoreParameterTexts copies the fields, sending number texts through a reader that keeps the
 * first error, and then has NormaliseParameters bring indices and limits into range. An unreadable
 * number does not stop the pass: the remaining fields are still stored, and the caller learns of
 * it only from the returned text.
 */
#include "app/parameter_texts.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo {

namespace {

// Reads the fields one by one, remembering the first that could not be read.
class NumberReader {
 public:
  void Read(const std::string& text, std::string_view name, double& field) {
    const double value = ParseNumberOr(text, std::nan(""));
    // NaN marks a text that could not be read; the field then keeps its earlier value.
    if (!std::isnan(value)) {
      field = value;
    } else if (error_.empty()) {
      // Only the first failure is kept: with both pitch and wavelength unreadable, the message
      // names the lenslet pitch.
      error_ = "Invalid number: " + std::string(name) + ".";
    }
  }
  const std::string& Error() const { return error_; }

 private:
  std::string error_;
};

}  // namespace

std::string StoreParameterTexts(const TParameterTexts& texts, TSHMeasurement& measurement) {
  TSHSensor& sensor = measurement.Sensor;
  TSHSystem& system = measurement.System;
  TSHOptions& options = measurement.Options;
  NumberReader reader;
  measurement.Title = texts.Title;
  reader.Read(texts.PitchUm, "lenslet pitch", sensor.PitchUm);
  reader.Read(texts.LensletFocalMm, "lenslet focal length", sensor.LensletFocalMm);
  reader.Read(texts.PixelUm, "pixel size", sensor.PixelUm);
  reader.Read(texts.WavelengthNm, "wavelength", sensor.WavelengthNm);
  options.FlipX = texts.FlipX;
  options.FlipY = texts.FlipY;
  options.InvertSign = texts.InvertSign;
  system.TestMode = static_cast<TSHTestMode>(texts.TestMode);
  reader.Read(texts.DiameterMm, "aperture diameter", system.DiameterMm);
  reader.Read(texts.FocalMm, "focal length / radius of curvature", system.FocalMm);
  reader.Read(texts.ObstructionPct, "central obstruction", system.ObstructionPct);
  reader.Read(texts.ConicTarget, "target conic", system.ConicTarget);
  measurement.CalSource = static_cast<TSHCalSource>(std::clamp(texts.CalSource, 0, 2));
  options.Channel = texts.Channel;
  options.ZernikeOrder = texts.ZernikeOrder;
  options.Reconstruction = static_cast<TSHReconstruction>(texts.Reconstruction);
  options.RemoveDefocus = texts.RemoveDefocus;
  reader.Read(texts.ThresholdPct, "spot threshold", options.ThresholdPct);
  reader.Read(texts.MinFluxPct, "minimum spot flux", options.MinFluxPct);
  options.PupilManual = texts.PupilManual;
  options.PupilX = texts.PupilX;
  options.PupilY = texts.PupilY;
  options.PupilR = texts.PupilR;
  options.LeaveOutDisagreeing = texts.LeaveOutDisagreeing;
  options.DisagreeSigma = texts.DisagreeSigma;
  options.SubtractSystem = texts.SubtractSystem;
  options.SystemFile = std::string(TrimWhitespace(texts.SystemFile));
  // Has to come last, since the test mode, channel, order, reconstruction and pupil radius above
  // were stored unchecked.
  NormaliseParameters(measurement);
  return reader.Error();
}

void NormaliseParameters(TSHMeasurement& measurement) {
  TSHOptions& options = measurement.Options;
  measurement.Title = std::string(TrimWhitespace(measurement.Title));
  measurement.System.TestMode = static_cast<TSHTestMode>(
      std::clamp<int>(measurement.System.TestMode, tmSinglePass, tmCentreOfCurvature));
  measurement.CalSource =
      static_cast<TSHCalSource>(std::clamp(static_cast<int>(measurement.CalSource), 0, 2));
  options.Channel = std::clamp(options.Channel, 0, 4);
  // An order of 0, the initial value in TParameterTexts, becomes 2, and 12 becomes 10.
  options.ZernikeOrder = std::clamp(options.ZernikeOrder, 2, 10);
  options.Reconstruction =
      static_cast<TSHReconstruction>(std::clamp<int>(options.Reconstruction, rcModal, rcZonal));
  // Also false for a NaN radius.
  options.PupilManual = options.PupilManual && options.PupilR > 2;
  // Written as a negated range test so that NaN, for which both comparisons are false, also gets
  // the default. A value outside the limits is replaced by the default too, not moved to the
  // nearest limit.
  if (!(options.DisagreeSigma >= kMinDisagreeSigma && options.DisagreeSigma <= kMaxDisagreeSigma)) {
    options.DisagreeSigma = DefaultOptions().DisagreeSigma;
  }
}

}  // namespace orvo

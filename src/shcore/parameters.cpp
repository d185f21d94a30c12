/*
 * Supplies the starting values for sensor, system and options, checks the sensor and system
 * values, and turns the percentages of the options into the fractions that spot finding takes. The
 * validators stop at the first failed check, so their order decides which message appears.
 */
#include "shcore/parameters.h"

#include <algorithm>

#include "common/numbers.h"

namespace orvo {

TSHSensor DefaultSensor() {
  TSHSensor s;
  s.PitchUm = 150;
  s.LensletFocalMm = 5.2;
  s.PixelUm = 5.0;
  s.WavelengthNm = 632.8;
  return s;
}

TSHSystem DefaultSystem() {
  TSHSystem s;
  s.DiameterMm = 200;
  s.FocalMm = 1600;
  s.ObstructionPct = 0;
  s.ConicTarget = -1;
  s.TestMode = tmSinglePass;
  return s;
}

TSHOptions DefaultOptions() {
  TSHOptions o;
  o.Channel = 0;
  o.ZernikeOrder = 6;
  o.Reconstruction = rcModal;
  o.RemoveDefocus = true;
  o.ThresholdPct = 15;
  o.MinFluxPct = 50;
  return o;
}

double NominalPitchPx(const TSHSensor& sensor) {
  // With the default sensor this is 150 / 5 = 30 px.
  return sensor.PixelUm > 0 ? sensor.PitchUm / sensor.PixelUm : 0;
}

std::string ValidateSensor(const TSHSensor& sensor) {
  // The negated comparisons here and below also reject NaN, which would pass a plain test for <=
  // 0.
  if (!(sensor.PitchUm > 0)) return "Enter the lenslet pitch.";
  if (!(sensor.LensletFocalMm > 0)) return "Enter the focal length of the lenslets.";
  if (!(sensor.PixelUm > 0)) return "Enter the pixel size.";
  if (!(sensor.WavelengthNm > 100)) return "Enter the wavelength (nm).";
  // The pixel size is known to be positive here, so the pitch is a real quotient. A 25 um pitch on
  // 5 um pixels gives 5 px and is refused.
  const double pitch_px = NominalPitchPx(sensor);
  if (pitch_px < 6) {
    return "The lenslet pitch is only " + FormatFixed(pitch_px, 1) +
           " px - at least 6 px are needed.";
  }
  return "";
}

std::string ValidateSystem(const TSHSystem& system) {
  if (!(system.DiameterMm > 0)) return "Enter the aperture diameter.";
  if (!(system.FocalMm > 0)) {
    return system.TestMode == tmCentreOfCurvature ? "Enter the radius of curvature."
                                                  : "Enter the focal length.";
  }
  if (!(system.ObstructionPct >= 0 && system.ObstructionPct <= 80)) {
    return "The central obstruction must be 0 .. 80 % of the diameter.";
  }
  // A mirror of 200 mm diameter needs a radius of at least 300 mm.
  if (system.TestMode == tmCentreOfCurvature && system.FocalMm < 1.5 * system.DiameterMm) {
    return "The mirror is too fast for the centre of curvature model (R < 1.5 D).";
  }
  return "";
}

TSpotOptions SpotOptionsFrom(const TSHOptions& options) {
  TSpotOptions s;
  // Clamped in percent before scaling: 15 becomes 0.15, and 0 becomes 0.01 rather than no
  // threshold.
  s.ThresholdFrac = std::clamp(options.ThresholdPct, 1.0, 90.0) / 100;
  s.MinFluxFrac = std::clamp(options.MinFluxPct, 1.0, 95.0) / 100;
  return s;
}

std::string TestModeName(TSHTestMode mode) {
  if (mode == tmSinglePass) return "single pass";
  if (mode == tmDoublePass) return "double pass (autocollimation)";
  return "mirror at the centre of curvature";
}

}  // namespace orvo

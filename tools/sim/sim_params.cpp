/*
 * Sets the starting values of a simulation and decides whether a set of parameters can be
 * simulated. ValidateSimParams runs the geometry, optical system and camera checks in that order,
 * then the limits that combine several groups, such as spots times frames. The first failure ends
 * the run and its message is returned, while an empty text means that everything passed. The order
 * matters, because later limits are computed from values that earlier checks have bounded.
 */
#include "sim/sim_params.h"

#include <cmath>
#include <numbers>

#include "common/numbers.h"
#include "sim/sim_zernike.h"

namespace orvo {
namespace {

// Both ends are included. NaN and infinities fail, so a value that passes can be used in the later
// products and limits.
bool InRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

std::string RangeMessage(const std::string& what, double lo, double hi) {
  return what + " must lie in " + FormatGeneral(lo, 12) + " .. " + FormatGeneral(hi, 12) + ".";
}

// Upper estimate of the lenslets whose cells reach into the pupil.
double EstimatedSpots(const TSimGeometry& g) {
  // The 1.5 pitches added to the radius count cells that the pupil rim only touches. With a radius
  // of 432 px and a pitch of 24 px this is pi x 19.5^2, about 1195 lenslets.
  return std::numbers::pi * std::pow(g.PupilR / NominalPitchPx(g.Sensor) + 1.5, 2);
}

std::string CheckGeometry(const TSimGeometry& g) {
  const std::string sensor = ValidateSensor(g.Sensor);
  if (!sensor.empty()) return sensor;
  if (!InRange(g.Sensor.PitchUm, 0, 1e5) || !InRange(g.Sensor.LensletFocalMm, 0, 1e5) ||
      !InRange(g.Sensor.PixelUm, 0, 1e4) || !InRange(g.Sensor.WavelengthNm, 0, 1e5))
    return "The sensor values are out of range.";
  // The pixel count is limited apart from the sides: 20000 x 3200 just passes, 20000 x 20000 fails
  // although both sides are allowed.
  if (g.Width < 8 || g.Height < 8 || g.Width > kSimMaxSide || g.Height > kSimMaxSide ||
      static_cast<double>(g.Width) * g.Height > kSimMaxPixels)
    return "The image size must be 8 .. " + std::to_string(kSimMaxSide) +
           " px a side and at most " + FormatGeneral(kSimMaxPixels, 12) + " pixels.";
  const double side = std::max(g.Width, g.Height);
  // The pupil may overfill the image and its centre may lie outside: for a longer side of 1280 px
  // the radius reaches 5120 px and the centre coordinates run from -5120 to 6400.
  if (!InRange(g.PupilR, 1, 4 * side)) return RangeMessage("The pupil radius (px)", 1, 4 * side);
  if (!InRange(g.PupilX, -4 * side, 5 * side) || !InRange(g.PupilY, -4 * side, 5 * side))
    return "The pupil centre lies too far from the image.";
  if (!InRange(g.Obstruction, 0, 0.8)) return RangeMessage("The obstruction (%)", 0, 80);
  if (!InRange(g.RotationDeg, -360, 360)) return RangeMessage("The grid rotation (deg)", -360, 360);
  if (!InRange(g.EdgeCut, 0, 0.95)) return RangeMessage("The edge cut (%)", 0, 95);
  if (!InRange(g.EdgeCutDeg, -360, 360)) return RangeMessage("The edge direction (deg)", -360, 360);
  const double pitch = NominalPitchPx(g.Sensor);
  if (!InRange(g.OffsetX, -10 * pitch, 10 * pitch) || !InRange(g.OffsetY, -10 * pitch, 10 * pitch))
    return "The grid offset must lie within 10 pitches.";
  const double spots = EstimatedSpots(g);
  if (spots > kSimMaxSpots)
    return "The pupil holds about " + FormatFixed(spots, 0) + " lenslets - at most " +
           FormatGeneral(kSimMaxSpots, 12) + " are supported.";
  return "";
}

std::string CheckCamera(const TSimCamera& c, TSimFormat format) {
  if (format == TSimFormat::Fits ? (c.Bits != 16 && c.Bits != 32) : (c.Bits != 8 && c.Bits != 16))
    return format == TSimFormat::Fits ? "FITS files are written with 16 or 32 (float) bits."
                                      : "PNG and TIFF files are written with 8 or 16 bits.";
  // The level limits follow the bit depth, which is checked first: at 8 bits the bias may reach
  // 255 and the background 255000, at 16 bits 65535 and 65535000.
  const double fs = SimFullScale(c);
  const double big = 1e3 * fs;
  if (!InRange(c.BiasAdu, 0, fs)) return RangeMessage("The bias level", 0, fs);
  if (!InRange(c.BackgroundAdu, 0, big)) return RangeMessage("The background", 0, big);
  if (!InRange(c.GradientXAdu, -big, big) || !InRange(c.GradientYAdu, -big, big))
    return RangeMessage("The gradient", -big, big);
  if (!InRange(c.StripeSigmaAdu, 0, fs)) return RangeMessage("The stripe level", 0, fs);
  if (!InRange(c.ReadNoiseAdu, 0, fs)) return RangeMessage("The read noise", 0, fs);
  if (!InRange(c.GainEPerAdu, 0, 1e6)) return RangeMessage("The gain (e/ADU)", 0, 1e6);
  if (!InRange(c.DarkCurrentAduPerS, 0, big) || !InRange(c.HotCurrentAduPerS, 0, big))
    return RangeMessage("The dark current", 0, big);
  if (!InRange(c.Vignetting, 0, 0.99)) return RangeMessage("The vignetting", 0, 0.99);
  if (!InRange(c.ExposureS, 1e-6, 1e5)) return RangeMessage("The exposure (s)", 1e-6, 1e5);
  return "";
}

}  // namespace

TSimParams DefaultSimParams() {
  TSimParams p;
  p.Geometry.Sensor = DefaultSensor();
  return p;
}

double SimFullScale(const TSimCamera& camera) { return camera.Bits == 8 ? 255.0 : 65535.0; }

std::string ValidateSimParams(const TSimParams& p) {
  std::string message = CheckGeometry(p.Geometry);
  if (message.empty()) message = ValidateSystem(p.System);
  if (message.empty()) message = CheckCamera(p.Camera, p.Format);
  if (!message.empty()) return message;
  const auto& g = p.Geometry;
  if (static_cast<int>(p.ZernikeNm.size()) > kSimModeLimit)
    return "Zernike indices must lie in 0 .. " + std::to_string(kSimModeLimit - 1) + ".";
  for (double c : p.ZernikeNm)
    if (!InRange(c, -1e6, 1e6)) return RangeMessage("A Zernike coefficient (nm)", -1e6, 1e6);
  const double pitch = NominalPitchPx(g.Sensor);
  // The upper limit is the smaller of 50 px and a quarter of the pitch: 6 px for a pitch of 24 px.
  // The sinc^2 model skips the check because its spots are drawn without SigmaPx.
  if (p.Spot.Model == TSimSpotModel::Gauss &&
      !InRange(p.Spot.SigmaPx, 0.2, std::min(50.0, pitch / 4)))
    return RangeMessage("The spot sigma (px)", 0.2, std::min(50.0, pitch / 4));
  if (!InRange(p.Spot.PeakAdu, 1e-3, 1e3 * SimFullScale(p.Camera)))
    return RangeMessage("The spot peak", 1e-3, 1e3 * SimFullScale(p.Camera));
  if (p.Camera.HotPixels < 0 || p.Camera.HotPixels > static_cast<double>(g.Width) * g.Height / 10)
    return "The number of hot pixels must lie in 0 .. a tenth of the pixels.";
  if (p.Images < 1 || p.Images > kSimMaxImages)
    return "The number of images must lie in 1 .. " + std::to_string(kSimMaxImages) + ".";
  // One spot list is stored per image plus one for the reference. With 200000 spots the limit of
  // 2e6 records allows 9 images.
  const double spots = EstimatedSpots(g);
  if (spots * (p.Images + 1) > kSimMaxSpotRecords)
    return "About " + FormatFixed(spots, 0) + " lenslets in " + std::to_string(p.Images + 1) +
           " frames are too many for the truth file (at most " +
           FormatGeneral(kSimMaxSpotRecords, 12) + " spot records).";
  if (!InRange(p.TiltJitterNm, 0, 1e6)) return RangeMessage("The tilt jitter (nm)", 0, 1e6);
  if (p.Blobs < 0 || p.Blobs > kSimMaxBlobs)
    return "The number of blobs must lie in 0 .. " + std::to_string(kSimMaxBlobs) + ".";
  if (p.CalFrames < 1 || p.CalFrames > kSimMaxCalFrames)
    return "The number of calibration frames must lie in 1 .. " + std::to_string(kSimMaxCalFrames) +
           ".";
  // A negative value passes, since it selects the exposure of the images. Writing the test as !(x
  // < 0) sends NaN on to InRange, which rejects it.
  if (!(p.DarkExposureS < 0) && !InRange(p.DarkExposureS, 1e-6, 1e5))
    return RangeMessage("The dark exposure (s)", 1e-6, 1e5);
  return "";
}

}  // namespace orvo

#pragma once

#include <cstdint>
#include <string>

namespace orvo {

// How the light passes the tested optics. The values are the ones set files store.
enum TSHTestMode : int32_t { tmSinglePass = 0, tmDoublePass = 1, tmCentreOfCurvature = 2 };

// The reconstruction that gives the map and the reported PV and RMS. The values are the ones set
// files store.
enum TSHReconstruction : int32_t { rcModal = 0, rcZonal = 1 };

struct TSHSensor {
  double PitchUm = 0;
  double LensletFocalMm = 0;
  double PixelUm = 0;
  double WavelengthNm = 0;
};

struct TSHSystem {
  double DiameterMm = 0;
  double FocalMm = 0;  // the mirror's radius of curvature with tmCentreOfCurvature
  double ObstructionPct = 0;
  double ConicTarget = 0;
  TSHTestMode TestMode = tmSinglePass;
};

struct TSHOptions {
  int Channel = 0;
  int ZernikeOrder = 0;
  TSHReconstruction Reconstruction = rcModal;
  bool RemoveDefocus = false;
  bool FlipX = false;
  bool FlipY = false;
  bool InvertSign = false;
  double ThresholdPct = 0;
  double MinFluxPct = 0;
  bool PupilManual = false;
  double PupilX = 0;
  double PupilY = 0;
  double PupilR = 0;
  // Images whose single fits lie further than DisagreeSigma from the series are left out.
  bool LeaveOutDisagreeing = false;
  double DisagreeSigma = 3;
  // A saved wavefront of the test stand (our result.json or a DFTFringe .wft), subtracted from
  // the measurement before any figure is computed.
  bool SubtractSystem = false;
  std::string SystemFile;
};

// The thresholds a user may choose for leaving out images; others fall back to the default 3.
constexpr double kMinDisagreeSigma = 1;
constexpr double kMaxDisagreeSigma = 20;

struct TSpotOptions {
  double ThresholdFrac = 0;
  double MinFluxFrac = 0;
};

TSHSensor DefaultSensor();
TSHSystem DefaultSystem();
TSHOptions DefaultOptions();

// Expected spot spacing on the camera in pixels; 0 without a pixel size.
double NominalPitchPx(const TSHSensor& sensor);

// Empty when usable, else the message of the first failed check.
std::string ValidateSensor(const TSHSensor& sensor);
std::string ValidateSystem(const TSHSystem& system);

TSpotOptions SpotOptionsFrom(const TSHOptions& options);
// "single pass", "double pass (autocollimation)", and "mirror at the centre of curvature" for
// every other value.
std::string TestModeName(TSHTestMode mode);

}  // namespace orvo

#pragma once

#include <string>

namespace orvo {

struct TSHSensor {
  double PitchUm = 0;
  double LensletFocalMm = 0;
  double PixelUm = 0;
  double WavelengthNm = 0;
};

struct TSHSystem {
  double DiameterMm = 0;
  double FocalMm = 0;  // the mirror's radius of curvature when TestMode is 2
  double ObstructionPct = 0;
  double ConicTarget = 0;
  int TestMode = 0;  // 0 single pass, 1 double pass, 2 mirror at the centre of curvature
};

struct TSHOptions {
  int Channel = 0;
  int ZernikeOrder = 0;
  int Reconstruction = 0;  // 0 modal, 1 zonal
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
};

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
std::string TestModeName(int mode);

}  // namespace orvo

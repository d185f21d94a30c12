#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shcore/parameters.h"

namespace orvo {

enum class TSimSpotModel { Gauss, Sinc2 };
enum class TSimFormat { Png, Tiff, Fits };

// Where the lenslets and the pupil lie on the camera. Lenslet (I, J) has its cell centre at
// (PupilX + OffsetX, PupilY + OffsetY) + I a + J b in image coordinates (x the column, y the row,
// pointing down), with a = pitch (cos r, sin r) and b = pitch (-sin r, cos r), r = RotationDeg.
struct TSimGeometry {
  TSHSensor Sensor;  // pitch, lenslet focal length, pixel size, wavelength
  int Width = 1280;
  int Height = 960;
  double PupilX = 639.5;   // pupil centre column [px]
  double PupilY = 479.5;   // pupil centre row [px]
  double PupilR = 432;     // pupil radius [px]
  double Obstruction = 0;  // central obstruction, fraction of the diameter (0 .. 0.8)
  double RotationDeg = 0;
  double OffsetX = 0;  // lenslet (0, 0) from the pupil centre [px]
  double OffsetY = 0;
  // A straight edge across the beam, as a vignetting stop or a misaligned tube leaves it: the
  // part of the pupil diameter it blocks (0 .. 1, 0 = none) and the direction from the pupil
  // centre towards the blocked side (from the image columns towards the rows).
  double EdgeCut = 0;
  double EdgeCutDeg = 0;
};

// The camera; levels in ADU of the output scale (full scale 255, 65535, or 65535 for float).
struct TSimCamera {
  int Bits = 16;  // 8, 16, or 32 (float, FITS only)
  double BiasAdu = 300;
  double BackgroundAdu = 200;  // stray light in the light frames
  double GradientXAdu = 0;     // change of the stray light across the image width
  double GradientYAdu = 0;     // ... and down its height
  double StripeSigmaAdu = 0;   // fixed column offsets drawn once per seed
  double ReadNoiseAdu = 5;
  double GainEPerAdu = 1;            // electrons per ADU for the photon noise; 0 = none
  double DarkCurrentAduPerS = 5;     // thermal level of every pixel
  int HotPixels = 20;                // pixels with a strong dark current, fixed per seed
  double HotCurrentAduPerS = 20000;  // largest dark current of a hot pixel
  double Vignetting = 0.1;           // light lost at the image corners (fraction)
  double ExposureS = 1;
};

struct TSimSpotShape {
  TSimSpotModel Model = TSimSpotModel::Gauss;
  double SigmaPx = 1.8;    // Gaussian spot
  double PeakAdu = 30000;  // peak pixel of a fully lit spot centred on a pixel
};

struct TSimParams {
  std::string Title = "Simulated measurement";
  TSimGeometry Geometry;
  TSHSystem System = DefaultSystem();
  std::vector<double> ZernikeNm;  // indexed by the ANSI index j
  TSimSpotShape Spot;
  TSimCamera Camera;
  TSimFormat Format = TSimFormat::Png;
  int Images = 1;
  double TiltJitterNm = 0;  // sigma of each tilt coefficient, drawn per measurement image
  // The measurement images show this many round blobs of random place, size and brightness in
  // the pupil instead of the spot grid, as a frame without a spot pattern does.
  int Blobs = 0;
  uint64_t Seed = 1;
  bool Calibration = false;   // write dark, flat and bias frames
  int CalFrames = 3;          // frames of each kind
  double DarkExposureS = -1;  // exposure of the darks; negative = that of the images
};

TSimParams DefaultSimParams();

// Largest value of the output scale: 2^Bits - 1, 65535 for float.
double SimFullScale(const TSimCamera& camera);

// Empty when the parameters can be simulated, else a message naming the bad value. Bounds the
// image size, the number of spots, images and frames, so that no option leads to a huge
// allocation or run time.
std::string ValidateSimParams(const TSimParams& params);

// Limits of ValidateSimParams.
constexpr int kSimMaxSide = 20000;
constexpr double kSimMaxPixels = 6.4e7;  // a 9600 x 6600 sensor; a frame takes 18 bytes a pixel
constexpr double kSimMaxSpots = 200000;
constexpr int kSimMaxImages = 200;
constexpr int kSimMaxCalFrames = 50;
constexpr double kSimMaxSpotRecords = 2e6;  // spots x (images + 1) listed in the truth file
constexpr int kSimMaxBlobs = 1000;

}  // namespace orvo

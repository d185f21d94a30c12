#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo {

// The measurement of one reference lenslet in one image; fields not written stay 0 or false.
struct TSHMeasSpot {
  bool Valid = false;  // found, bright enough, near its prediction, not a duplicate
  bool Found = false;  // a spot was centroided near the prediction (even if then rejected)
  double X = 0;        // centroid [px], whenever Found
  double Y = 0;
  double DX = 0;  // X - reference X [px], valid spots only
  double DY = 0;
  double Flux = 0;  // whenever Found
  double Peak = 0;  // valid spots only
  bool Saturated = false;
};

// One entry per reference spot, in the order of the reference's Spots.
using TSHMeasSpots = std::vector<TSHMeasSpot>;

struct TSHImageStats {
  int32_t Detected = 0;
  int32_t ValidCount = 0;
  int32_t SaturatedCount = 0;
  double ShiftX = 0;  // median displacement of the free detection from the reference [px]
  double ShiftY = 0;
  double MaxDeviation = 0;  // largest deviation from the median displacement [pitches]
  double Background = 0;
  double Noise = 0;
  double MedianFlux = 0;
};

struct TSHImageEval {
  bool Valid = false;  // at least 12 valid spots
  std::string ErrorText;
  TSHMeasSpots Spots;
  TSHImageStats Stats;
};

using TSHImageEvals = std::vector<TSHImageEval>;

struct TSHPupil {
  bool Valid = false;
  double CentreX = 0;  // [px]
  double CentreY = 0;
  double RadiusPx = 0;
};

}  // namespace orvo

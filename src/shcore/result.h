#pragma once

// The record of one wavefront analysis and the analysis that fills it.

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_types.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/modal.h"
#include "shcore/parameters.h"
#include "shcore/system_wavefront.h"

namespace orvo {

// Reliability levels, lowest first: a reason for doubt can only lower the level.
enum TSHReliability : int32_t { rlLow = 0, rlLimited = 1, rlNormal = 2, rlHigh = 3 };

// Everything one analysis produces. NaN marks a value that was not computed. Lines inside
// ReliabilityText and Warnings are separated by CR LF, with none after the last.
struct TSHResult {
  bool Valid = false;
  std::string ErrorText;
  int32_t ZernikeOrder = 0;
  int32_t ModeCount = 0;
  TDoubleVector CoefNm;  // on the orthonormalised basis [nm RMS], piston included
  TDoubleVector CoefSigmaNm;
  TDoubleVector CircleCoefNm;  // circle Zernike coefficients of the combined fit [nm]
  TDoubleVector CircleSigmaNm;
  std::vector<bool> Removed;  // per mode: left out of the map and its statistics
  TDoubleVector MeasuredCoefNm;
  TSHPupil Pupil;
  bool PupilAuto = false;
  double RefPitchPx = 0;
  double LensletsAcross = 0;
  TSHLenslets Lenslets;
  int32_t ImagesUsed = 0;
  TIntArray ImageIndex;  // per image: its number in the measurement
  TDoubleVector ImageRmsNm;
  TDoubleVector ImagePvNm;
  TDoubleVector ImageTiltXNm;
  TDoubleVector ImageTiltYNm;
  TDoubleVector ImageDefocusNm;
  TIntArray ImageLenslets;
  std::vector<std::string> ImageLeftOut;  // per image: why it was left out, empty when kept
  double PvNm = 0;
  double RmsNm = 0;
  double PvUncNm = 0;
  double RmsUncNm = 0;
  double ModalPvNm = 0;
  double ModalRmsNm = 0;
  double ZonalPvNm = 0;
  double ZonalRmsNm = 0;
  double Strehl = 0;
  double StrehlUnc = 0;
  double SurfacePvNm = 0;
  double SurfaceRmsNm = 0;
  double SlopeResidualNm = 0;
  double BestConic = 0;
  double BestConicUnc = 0;
  double ConicRatioPct = 0;
  double FocusOffsetMm = 0;
  double AstigNm = 0;
  double ComaNm = 0;
  double TrefoilNm = 0;
  double SphericalNm = 0;
  TDoubleImage Map;  // 256 x 256 [nm], row 0 at the top of the pupil
  TByteMask Mask;
  TSHReliability Reliability = rlLow;
  std::string ReliabilityText;
  std::string Warnings;
  bool IdealGrid = false;
  bool OrderReduced = false;
  TSystemSubtraction SystemSubtracted;  // the test stand's own wavefront taken off, if any
};

// Analyses the evaluated images (`numbers` holds each one's number in the measurement) against
// the reference. On failure the result is not Valid and carries only ErrorText. The bases come
// from `cache` when one is given. A `system_wavefront` is subtracted from the slopes of every
// image before anything is fitted, so that every figure is the one of the optics under test; one
// that does not fit the measurement (SystemWavefrontMismatch) makes the analysis fail.
void AnalyzeWavefront(TSHResult& result, const TSHSensor& sensor, const TSHSystem& system,
                      const TSHOptions& options, const TSHReference& reference,
                      const TSHImageEvals& images, const TIntArray& numbers,
                      TZBasisCache* cache = nullptr,
                      const TSystemWavefront* system_wavefront = nullptr);

// Warns about the images in use whose evaluation failed and limits the reliability for them.
// Only a valid result is changed.
void AddUnevaluatedImages(const TSHMeasurement& measurement, TSHResult& result);

}  // namespace orvo

#pragma once

// The input controls of the parameters as the window holds them, and their reading into the
// measurement record.

#include <string>

#include "shcore/measurement.h"

namespace orvo {

// Number fields are the texts of their edits; lists are item indices; the pupil spin boxes
// hold numbers already.
struct TParameterTexts {
  std::string Title;
  std::string PitchUm;
  std::string LensletFocalMm;
  std::string PixelUm;
  std::string WavelengthNm;
  bool FlipX = false;
  bool FlipY = false;
  bool InvertSign = false;
  int TestMode = 0;
  std::string DiameterMm;
  std::string FocalMm;
  std::string ObstructionPct;
  std::string ConicTarget;
  int CalSource = 0;
  int Channel = 0;
  int ZernikeOrder = 0;
  int Reconstruction = 0;
  bool RemoveDefocus = false;
  std::string ThresholdPct;
  std::string MinFluxPct;
  bool PupilManual = false;
  double PupilX = 0;
  double PupilY = 0;
  double PupilR = 0;
  bool LeaveOutDisagreeing = false;
  double DisagreeSigma = 3;
  bool SubtractSystem = false;
  std::string SystemFile;  // the path as the edit holds it; blanks around it are dropped
};

// Reads every field into the record in the order of the controls. A number that cannot be read
// leaves its field as it was; the result names the first such field ("Invalid number: lenslet
// pitch."), empty when all could be read. List indices are clamped to their lists.
std::string StoreParameterTexts(const TParameterTexts& texts, TSHMeasurement& measurement);

// Clamps the list indices and the Zernike order of the record to their ranges, removes the
// blanks around the title, and keeps the hand-made pupil only with a radius above 2 px.
void NormaliseParameters(TSHMeasurement& measurement);

}  // namespace orvo

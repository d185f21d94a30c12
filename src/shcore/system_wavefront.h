#pragma once

// The wavefront of the test stand itself (a relay lens, a null corrector, a collimator), measured
// once and subtracted from every measurement made through the stand.

#include <limits>
#include <string>
#include <vector>

#include "common/image_types.h"
#include "shcore/modal.h"
#include "shcore/parameters.h"

namespace orvo {

// A saved wavefront of the stand, as read from its file: either circle Zernike coefficients (a
// result of ours) or a map (a DFTFringe file).
struct TSystemWavefront {
  std::string File;
  double WavelengthNm = std::numeric_limits<double>::quiet_NaN();
  double DiameterMm = std::numeric_limits<double>::quiet_NaN();
  int TestMode = -1;  // -1 when the file does not say
  // Circle coefficients [nm], ANSI order, element 0 piston, with their 1-sigma.
  TDoubleVector CircleCoefNm;
  TDoubleVector CircleSigmaNm;
  // The map [nm], row 0 at the top of the pupil, the cells that hold a value, and the pupil's
  // ellipse in cells: unit radius at CentreX + RadiusX and CentreY - RadiusY (upwards).
  TDoubleImage Map;
  TByteMask Inside;
  double CentreX = 0;
  double CentreY = 0;
  double RadiusX = 0;
  double RadiusY = 0;
};

// What an analysis subtracted, for the protocol and the result files; File is empty when nothing
// was subtracted.
struct TSystemSubtraction {
  std::string File;
  bool FromMap = false;
  TDoubleVector CoefNm;  // on the orthonormalised basis of the analysis' pupil
  TDoubleVector CircleCoefNm;
  TDoubleVector CircleSigmaNm;
  int FileModes = 0;  // modes the file holds; 0 for a map
  double PvNm = 0;    // of the subtracted wavefront on the pupil, without the removed modes
  double RmsNm = 0;
  double MeasuredPvNm = 0;  // of the modal wavefront before the subtraction
  double MeasuredRmsNm = 0;
};

// Why the system wavefront cannot be subtracted from a measurement with these parameters (another
// wavelength, diameter or test mode), empty when it can. Wavelength and diameter must agree to
// within 0.1 %.
std::string SystemWavefrontMismatch(const TSystemWavefront& wavefront, const TSHSensor& sensor,
                                    const TSHSystem& system);

// The map resampled onto the mask's pixels (bilinear over the cells that hold a value); NaN where
// no cell near a pixel holds one.
TDoubleImage ResampledSystemMap(const TSystemWavefront& wavefront, const TByteMask& mask);

// The system wavefront as circle coefficients of the setup's modes, piston 0: a file's
// coefficients cut or padded to them, or a map's least-squares fit on the setup's pupil. Empty
// with `error` set when a map does not cover the pupil or cannot be fitted.
TDoubleVector SystemCircleCoefs(const TSystemWavefront& wavefront, const TModalSetup& setup,
                                std::string& error);

// The slopes [nm per pupil radius] that circle coefficients give on every lenslet of the rows:
// what a slope fit would attribute to them.
struct TSystemSlopes {
  TDoubleVector SX;
  TDoubleVector SY;
};
TSystemSlopes SystemSlopes(const TFitRows& rows, const TDoubleVector& circle_coefs);

}  // namespace orvo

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

// The slopes [nm per pupil radius] of a wavefront on every lenslet of the fit rows.
struct TSystemSlopes {
  TDoubleVector SX;
  TDoubleVector SY;
};

// The stand's wavefront as the analysis' lenslets see it: its slopes and its circle coefficients
// of the setup's modes (piston 0). A file's coefficients are cut or padded to those modes and
// give the slopes through the fit rows. A map gives each lenslet the mean gradient over the
// lenslet's sample points, so that it is seen as the sensor sees a wavefront, finer structure
// included; its coefficients are the slope fit of those. `error` names the file when a map
// leaves a lenslet without a value or cannot be fitted.
struct TSystemOnLenslets {
  TDoubleVector CircleCoefNm;
  TSystemSlopes Slopes;
};
TSystemOnLenslets SystemOnLenslets(const TSystemWavefront& wavefront, const TModalSetup& setup,
                                   std::string& error);

}  // namespace orvo

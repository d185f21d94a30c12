#pragma once

// The figures an optician reads off a wavefront result (Strehl ratio, surface error, aberration
// amounts, focus offset, best-fit conic at the centre of curvature) and the short texts in
// which they are shown.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "shcore/modal.h"
#include "shcore/parameters.h"
#include "shcore/result.h"

namespace orvo {

// exp(-(2 pi rms / lambda)^2) limited to 0 .. 1; 0 for a wavelength that is not positive.
double MarechalStrehl(double rms_nm, double lambda_nm);

struct TStrehl {
  double Strehl = 0;
  double StrehlUnc = 0;  // change of the Strehl ratio when the RMS grows by its 1-sigma
};

TStrehl StrehlWithUncertainty(double rms_nm, double rms_unc_nm, double lambda_nm);

// Amounts [nm RMS] from the orthonormal coefficients; NaN where the modes are not fitted.
struct TAberrationAmounts {
  double AstigNm = std::numeric_limits<double>::quiet_NaN();      // modes 3 and 5, N > 5
  double ComaNm = std::numeric_limits<double>::quiet_NaN();       // modes 7 and 8, N > 9
  double TrefoilNm = std::numeric_limits<double>::quiet_NaN();    // modes 6 and 9, N > 9
  double SphericalNm = std::numeric_limits<double>::quiet_NaN();  // mode 12 with its sign, N > 12
};

TAberrationAmounts AberrationAmounts(const TDoubleVector& coef_nm, int mode_count);

// The longitudinal shift of the focus [mm] whose wavefront is the defocus term a[4] [nm RMS] at
// the focal ratio F = focal / diameter: F (8 F) 2 sqrt(3) a[4] 1e-6. NaN when N <= 4 or at the
// centre of curvature (test mode 2), where defocus is always removed.
double FocusOffsetMm(const TDoubleVector& coef_nm, int mode_count, const TSHSystem& system);

// The circle coefficient of Z(4,0) [nm] of the slopes that a perfect mirror of conic K shows at
// its centre of curvature, fitted on the analysis' lenslets and rows like the measured slopes.
// NaN when the fit fails or the setup has no mode 12.
double CocSphericalOfConic(double conic, const TSHSystem& system, const TModalSetup& setup);

struct TBestConic {
  double BestConic = std::numeric_limits<double>::quiet_NaN();
  double BestConicUnc = std::numeric_limits<double>::quiet_NaN();
  double ConicRatioPct = std::numeric_limits<double>::quiet_NaN();  // only for |target| > 0.01
  int Evaluations = 0;                                              // calls of spherical_of_conic
};

// Secant search, from the target and target + 0.1, for the conic whose expected spherical
// coefficient equals the measured one; at most 8 passes (10 evaluations). spherical_sigma_nm is
// the 1-sigma of the measured coefficient. All NaN when an evaluation is NaN or the expected
// spherical does not change with the conic.
TBestConic SearchBestConic(double conic_target, double measured_spherical_nm,
                           double spherical_sigma_nm,
                           const std::function<double(double)>& spherical_of_conic);

// The figures step of an analysis: from PvNm, RmsNm, RmsUncNm, CoefNm, CircleSigmaNm,
// MeasuredCoefNm and ModeCount of the result it fills Strehl, StrehlUnc, SurfacePvNm,
// SurfaceRmsNm, AstigNm, ComaNm, TrefoilNm, SphericalNm, FocusOffsetMm and, in test mode 2 with
// N > 12, BestConic, BestConicUnc and ConicRatioPct (all NaN otherwise).
void SetOpticalFigures(TSHResult& result, const TSHSensor& sensor, const TSHSystem& system,
                       const TModalSetup& setup);

// "-" for NaN, "lambda/" and lambda / v with one decimal for v > 1e-9, else "lambda/inf".
std::string LambdaFractionText(double value_nm, double lambda_nm);

// "Strehl s", "RMS r nm (lambda/x)", "PV p nm (lambda/y)", CR LF between the lines.
std::string FigureSummaryText(double lambda_nm, const TSHResult& result);

// "LOW", "LIMITED", "NORMAL", "HIGH"; any other level is named "LOW".
std::string ReliabilityName(TSHReliability level);

// "Reliability LIMITED: reason; reason" for a valid result below NORMAL, else empty.
std::string ReliabilityLineText(const TSHResult& result);

}  // namespace orvo

/*
 * Turns a finished wavefront fit into the numbers and short texts shown to the user.
 * SetOpticalFigures drives the calculations: it reads the result's coefficients and errors and
 * writes the derived figures back into the same result. At the centre of curvature it also runs
 * SearchBestConic, whose callback simulates the slopes of a trial conic and fits them again with
 * the analysis' own setup. A figure that cannot be had travels as NaN and ends as a dash in the
 * texts. FigureSummaryText prints the stored Strehl ratio, so SetOpticalFigures has to run before
 * it.
 */
#include "shcore/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <vector>

#include "common/numbers.h"

namespace orvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Zero-based position in the coefficient list, so a fit needs at least 13 modes to contain it;
// hence the tests with > and <=.
constexpr int kSphericalMode = 12;
constexpr int kConicPasses = 8;
constexpr double kConicStep = 0.1;
constexpr double kConicTolerance = 1e-6;
constexpr double kFlatSpherical = 1e-12;
constexpr double kRatioTargetMin = 0.01;
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kReasonBullet = "- ";

// A coefficient list shorter than the mode count yields a missing figure here instead of a read
// past its end.
double At(const TDoubleVector& values, size_t index) {
  return index < values.size() ? values[index] : kNaN;
}

}  // namespace

double MarechalStrehl(double rms_nm, double lambda_nm) {
  // Written as a negation so that a NaN wavelength also takes this exit.
  if (!(lambda_nm > 0)) return 0.0;
  const double phase = 2 * std::numbers::pi * rms_nm / lambda_nm;
  return std::clamp(std::exp(-phase * phase), 0.0, 1.0);
}

TStrehl StrehlWithUncertainty(double rms_nm, double rms_unc_nm, double lambda_nm) {
  TStrehl strehl;
  strehl.Strehl = MarechalStrehl(rms_nm, lambda_nm);
  // One-sided difference towards the larger RMS. At 500 nm, an RMS of 25 nm gives 0.906 and 30 nm
  // gives 0.868, so an uncertainty of 5 nm becomes about 0.038.
  strehl.StrehlUnc = std::abs(MarechalStrehl(rms_nm + rms_unc_nm, lambda_nm) - strehl.Strehl);
  return strehl;
}

TAberrationAmounts AberrationAmounts(const TDoubleVector& coef_nm, int mode_count) {
  TAberrationAmounts amounts;
  // The two components belong to one aberration in different orientations, so their root sum of
  // squares does not depend on its direction: 30 and 40 nm give 50 nm.
  if (mode_count > 5) amounts.AstigNm = std::hypot(At(coef_nm, 3), At(coef_nm, 5));
  if (mode_count > 9) {
    amounts.ComaNm = std::hypot(At(coef_nm, 7), At(coef_nm, 8));
    amounts.TrefoilNm = std::hypot(At(coef_nm, 6), At(coef_nm, 9));
  }
  if (mode_count > kSphericalMode) amounts.SphericalNm = At(coef_nm, kSphericalMode);
  return amounts;
}

double FocusOffsetMm(const TDoubleVector& coef_nm, int mode_count, const TSHSystem& system) {
  if (mode_count <= 4 || system.TestMode == tmCentreOfCurvature || !(system.DiameterMm > 0)) {
    return kNaN;
  }
  const double f = system.FocalMm / system.DiameterMm;
  // The factor 2 sqrt(3) turns the RMS coefficient into the edge-to-centre height of the defocus,
  // and 1e-6 turns nm into mm. With a focal length of 1000 mm, a diameter of 200 mm and 100 nm, F
  // is 5 and the shift is 0.069 mm; its sign follows the coefficient.
  return f * (8 * f) * 2 * std::sqrt(3.0) * At(coef_nm, 4) * 1e-6;
}

double CocSphericalOfConic(double conic, const TSHSystem& system, const TModalSetup& setup) {
  if (setup.ModeCount <= kSphericalMode) return kNaN;
  const size_t n = setup.Lenslets.size();
  TDoubleVector sx(n);
  TDoubleVector sy(n);
  for (size_t k = 0; k < n; ++k) {
    const TSlope slope = ExpectedCocSlopes(conic, system.FocalMm, system.DiameterMm / 2,
                                           LensletSamples(setup, setup.Lenslets[k]));
    sx[k] = slope.X;
    sy[k] = slope.Y;
  }
  const TSlopeFit fit = FitSlopes(setup.Rows, sx, sy, std::vector<bool>(n, true), setup.ModeCount);
  return fit.Ok ? At(fit.Coefs, kSphericalMode) : kNaN;
}

TBestConic SearchBestConic(double conic_target, double measured_spherical_nm,
                           double spherical_sigma_nm,
                           const std::function<double(double)>& spherical_of_conic) {
  TBestConic best;
  // Signed gap between expected and measured spherical; the search looks for its zero. Evaluations
  // are counted here, so a direct call of the callback would escape the count.
  const auto miss = [&](double conic) {
    ++best.Evaluations;
    return spherical_of_conic(conic) - measured_spherical_nm;
  };
  double k0 = conic_target;
  double k1 = conic_target + kConicStep;
  double f0 = miss(k0);
  double f1 = miss(k1);
  double slope = kNaN;
  for (int pass = 1;; ++pass) {
    // A flat pair on the first pass leaves the slope NaN and the search without a result. On a
    // later pass the slope of the previous pass remains, and k1 is accepted as the answer.
    if (std::isnan(f0) || std::isnan(f1) || std::abs(f1 - f0) < kFlatSpherical) break;
    slope = (f1 - f0) / (k1 - k0);
    // With misses of 20 nm at -1.0 and 10 nm at -0.9 the slope is -100 nm per unit of conic, and
    // the next trial is -0.9 + 0.1 = -0.8.
    const double k2 = k1 - f1 / slope;
    k0 = k1;
    f0 = f1;
    k1 = k2;
    f1 = miss(k1);
    if (std::abs(k1 - k0) < kConicTolerance || pass >= kConicPasses) break;
  }
  // Using up the passes is no failure: the last trial conic is still returned.
  if (std::isnan(f1) || std::isnan(slope)) return best;
  best.BestConic = k1;
  // The slope converts nm into conic units: 2 nm at 100 nm per unit gives 0.02.
  best.BestConicUnc = spherical_sigma_nm / std::abs(slope);
  if (std::abs(conic_target) > kRatioTargetMin) best.ConicRatioPct = 100 * k1 / conic_target;
  return best;
}

void SetOpticalFigures(TSHResult& result, const TSHSensor& sensor, const TSHSystem& system,
                       const TModalSetup& setup) {
  const TStrehl strehl = StrehlWithUncertainty(result.RmsNm, result.RmsUncNm, sensor.WavelengthNm);
  result.Strehl = strehl.Strehl;
  result.StrehlUnc = strehl.StrehlUnc;
  // A reflecting surface error enters the wavefront twice, on the way in and on the way out.
  result.SurfacePvNm = result.PvNm * 0.5;
  result.SurfaceRmsNm = result.RmsNm * 0.5;

  const TAberrationAmounts amounts = AberrationAmounts(result.CoefNm, result.ModeCount);
  result.AstigNm = amounts.AstigNm;
  result.ComaNm = amounts.ComaNm;
  result.TrefoilNm = amounts.TrefoilNm;
  result.SphericalNm = amounts.SphericalNm;
  result.FocusOffsetMm = FocusOffsetMm(result.CoefNm, result.ModeCount, system);

  // Starts as NaN and is copied out below in every case, so conic figures from an earlier run
  // cannot survive in a reused result.
  TBestConic conic;
  if (system.TestMode == tmCentreOfCurvature && result.ModeCount > kSphericalMode) {
    conic = SearchBestConic(system.ConicTarget, At(result.MeasuredCoefNm, kSphericalMode),
                            At(result.CircleSigmaNm, kSphericalMode),
                            [&](double k) { return CocSphericalOfConic(k, system, setup); });
  }
  result.BestConic = conic.BestConic;
  result.BestConicUnc = conic.BestConicUnc;
  result.ConicRatioPct = conic.ConicRatioPct;
}

std::string LambdaFractionText(double value_nm, double lambda_nm) {
  if (std::isnan(value_nm)) return "-";
  if (value_nm > 1e-9) return "lambda/" + FormatFixed(lambda_nm / value_nm, 1);
  return "lambda/inf";
}

std::string FigureSummaryText(double lambda_nm, const TSHResult& result) {
  std::string text = "Strehl " + FormatOrDash(result.Strehl, 3);
  text += kLineBreak;
  text += "RMS " + FormatOrDash(result.RmsNm, 1) + " nm (" +
          LambdaFractionText(result.RmsNm, lambda_nm) + ")";
  text += kLineBreak;
  text += "PV " + FormatOrDash(result.PvNm, 1) + " nm (" +
          LambdaFractionText(result.PvNm, lambda_nm) + ")";
  return text;
}

std::string ReliabilityName(TSHReliability level) {
  switch (level) {
    case rlLimited:
      return "LIMITED";
    case rlNormal:
      return "NORMAL";
    case rlHigh:
      return "HIGH";
    default:
      return "LOW";
  }
}

std::string ReliabilityLineText(const TSHResult& result) {
  // The comparison relies on the order of the enumeration values, so a new level has to be placed
  // with care.
  if (!result.Valid || result.Reliability >= rlNormal) return {};
  // Only the bullet that opens each reason goes; a "- " inside a reason ("+- 4.5 nm",
  // "px - check ...") is part of its text.
  std::string line = "Reliability " + ReliabilityName(result.Reliability) + ": ";
  const std::string_view text = result.ReliabilityText;
  size_t start = 0;
  for (bool first = true;; first = false) {
    // Each round takes one line, so "- a", CR LF, "- b" becomes "a; b". The exit on npos must come
    // before start is moved, because adding to npos would wrap around.
    const size_t end = text.find(kLineBreak, start);
    std::string_view reason = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (reason.starts_with(kReasonBullet)) reason.remove_prefix(kReasonBullet.size());
    if (!first) line += "; ";
    line += reason;
    if (end == std::string_view::npos) break;
    start = end + kLineBreak.size();
  }
  return line;
}

}  // namespace orvo

/*
 * Turns the evaluations of one or more images into a graded wavefront result. AnalyzeWavefront
 * builds a modal setup, fits each valid image alone, may drop the images that disagree and rebuild
 * the setup, then fits the combined slopes and derives coefficients, uncertainties, maps and
 * optical figures from that one fit. The stand's slopes, held in a TStand made for the current
 * setup, come off before each fit, so a new setup needs a new TStand. Later steps read what
 * earlier ones stored in the result, so their order matters. AddUnevaluatedImages works on a
 * finished valid result and can only lower its grade.
 */
#include "shcore/result.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "shcore/figures.h"
#include "shcore/image_agreement.h"
#include "shcore/monte_carlo.h"
#include "shcore/reliability.h"
#include "shcore/zonal.h"

namespace orvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The test stand's wavefront on the lenslets of one setup.
struct TStand {
  // Stays false when no system wavefront is given; SubtractStand and the quadrature sum of the
  // uncertainties then do nothing.
  bool On = false;
  TDoubleVector Circle;  // circle coefficients of the setup's modes
  // Indexed like the lenslets of the setup it was made for, so it must not be used with another
  // setup.
  TSystemSlopes Slopes;
};

// Empty when the stand's wavefront (none when null) could be put on the setup, else why not.
std::string StandFor(const TSystemWavefront* wavefront, const TModalSetup& setup, TStand& stand) {
  // The reset matters on the second call, after images were left out: nothing of the stand
  // computed for the earlier setup may survive, not even when this call fails.
  stand = TStand{};
  if (wavefront == nullptr) return {};
  std::string error;
  TSystemOnLenslets on = SystemOnLenslets(*wavefront, setup, error);
  if (!error.empty()) return error;
  stand.On = true;
  stand.Circle = std::move(on.CircleCoefNm);
  stand.Slopes = std::move(on.Slopes);
  return {};
}

// Works in place and lenslet by lenslet; sx and sy must be equally long, since only the length of
// sx is checked against the stand.
void SubtractStand(const TStand& stand, TDoubleVector& sx, TDoubleVector& sy) {
  if (!stand.On) return;
  for (size_t l = 0; l < sx.size() && l < stand.Slopes.SX.size(); ++l) {
    sx[l] -= stand.Slopes.SX[l];
    sy[l] -= stand.Slopes.SY[l];
  }
}

// Every image is also fitted alone: its PV, RMS, tilts and defocus, and the coefficients whose
// scatter enters the uncertainty. Failed fits leave NaN and an empty coefficient vector.
std::vector<TDoubleVector> FitSingleImages(const TModalSetup& setup, const TSHImageEvals& images,
                                           const TIntArray& numbers, const TStand& stand,
                                           TSHResult& result, TSpotCounts& counts) {
  // Gets one entry per valid image, in step with ImageIndex and the other per-image vectors of the
  // result. That shared position is the index by which DisagreeingImages names an image.
  std::vector<TDoubleVector> fits;
  for (size_t i = 0; i < images.size(); ++i) {
    if (!images[i].Valid) continue;
    TImageSlopes slopes = ImageSlopes(setup, images[i]);
    SubtractStand(stand, slopes.SX, slopes.SY);
    // The pairs grow by the full lenslet count, whether or not a spot was found, so that they can
    // serve as the denominator for the missing and saturated spots.
    counts.Pairs += static_cast<int>(setup.Lenslets.size());
    counts.Missing += slopes.Missing;
    counts.Saturated += slopes.Saturated;
    // An image without an entry in the numbers is listed by its position among all images, the
    // invalid ones included.
    result.ImageIndex.push_back(i < numbers.size() ? numbers[i] : static_cast<int32_t>(i));
    result.ImageLenslets.push_back(slopes.Valid);

    const TSlopeFit fit = FitSlopes(setup.Rows, slopes.SX, slopes.SY, slopes.Use, setup.ModeCount);
    if (!fit.Ok) {
      // The empty vector holds the place of the failed fit. Without it the later fits would move
      // up a row and an image left out would be matched to the wrong one.
      fits.emplace_back();
      for (TDoubleVector* v : {&result.ImagePvNm, &result.ImageRmsNm, &result.ImageTiltXNm,
                               &result.ImageTiltYNm, &result.ImageDefocusNm}) {
        v->push_back(kNaN);
      }
      continue;
    }
    const TPvRms stats = BasisPvRms(*setup.BasisB, fit.Coefs, setup.Removed);
    // The tilts and the defocus are read from the full fit, so they are reported even when those
    // modes are removed from PV and RMS.
    const TDoubleVector a = ProjectCircleCoefs(*setup.BasisA, fit.Coefs);
    result.ImagePvNm.push_back(stats.PvNm);
    result.ImageRmsNm.push_back(stats.RmsNm);
    result.ImageTiltXNm.push_back(a[2]);
    result.ImageTiltYNm.push_back(a[1]);
    // Index 4 exists only from five modes on; a first-order fit with three modes therefore reports
    // NaN for the defocus.
    result.ImageDefocusNm.push_back(setup.ModeCount > 4 ? a[4] : kNaN);
    fits.push_back(fit.Coefs);
  }
  return fits;
}

// The formal covariance of the combined fit, plus, with two or more successful single-image
// fits, the covariance of the mean of their coefficients.
TDoubleMatrix CoefficientCovariance(const TSlopeFit& combined,
                                    const std::vector<TDoubleVector>& fits, int image_count,
                                    int modes) {
  const size_t n = static_cast<size_t>(modes);
  TDoubleMatrix covariance = combined.Covariance;
  // A combined fit without a covariance of the right size counts as zero formal variance, which
  // keeps the indexing below in range.
  if (covariance.size() != n) covariance.assign(n, TDoubleVector(n, 0.0));
  std::vector<const TDoubleVector*> good;
  for (const TDoubleVector& c : fits) {
    // The size test drops the failed fits, whose vectors are empty.
    if (c.size() == n) good.push_back(&c);
  }
  const size_t m = good.size();
  // The scatter needs at least two fits, as m - 1 would otherwise be zero in the divisor below.
  if (image_count < 2 || m < 2) return covariance;
  TDoubleVector mean(n, 0.0);
  for (const TDoubleVector* c : good) {
    for (size_t p = 0; p < n; ++p) mean[p] += (*c)[p];
  }
  for (double& v : mean) v /= static_cast<double>(m);
  // Sample variance divided by m, the variance of the mean. Two fits giving 10 and 14 nm have
  // deviations of -2 and +2, so the squares sum to 8 and the scale 1/2 adds 4 nm² to the formal
  // variance; with a formal 5 nm² the sigma becomes 3 nm.
  const double scale = 1.0 / (static_cast<double>(m - 1) * static_cast<double>(m));
  for (const TDoubleVector* c : good) {
    for (size_t p = 0; p < n; ++p) {
      const double dp = (*c)[p] - mean[p];
      for (size_t q = 0; q < n; ++q) covariance[p][q] += scale * dp * ((*c)[q] - mean[q]);
    }
  }
  return covariance;
}

// Circle sigmas are the roots of the diagonal. The sigmas on the orthonormalised basis need the
// whole matrix, because each of those coefficients mixes several correlated circle coefficients:
// the variance is proj · covariance · proj. A variance that is not positive, as rounding can
// produce, gives a sigma of 0 instead of NaN.
void SetSigmas(const TDoubleMatrix& covariance, const TZAnnularBasis& basis, TSHResult& result) {
  const size_t n = covariance.size();
  result.CircleSigmaNm.assign(n, 0.0);
  for (size_t p = 0; p < n; ++p) {
    result.CircleSigmaNm[p] = covariance[p][p] > 0 ? std::sqrt(covariance[p][p]) : 0.0;
  }
  result.CoefSigmaNm.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const TDoubleVector& proj = basis.CircleProj[i];
    double sum = 0.0;
    for (size_t p = 0; p < n; ++p) {
      double row = 0.0;
      for (size_t q = 0; q < n; ++q) row += covariance[p][q] * proj[q];
      sum += proj[p] * row;
    }
    result.CoefSigmaNm[i] = sum > 0 ? std::sqrt(sum) : 0.0;
  }
}

// The images with the ones left out marked as not valid; `left_out` counts the valid images only,
// as the single fits do.
TSHImageEvals KeptImages(const TSHImageEvals& images, const std::vector<TImageLeftOut>& left_out) {
  // Works on a copy whose length and order stay the same, so the image numbers still match by
  // position. With images valid, invalid, valid, valid, a left-out index of 1 marks the one at
  // position 2, because the invalid image is not counted. The single cursor into the list requires
  // ascending indices.
  TSHImageEvals kept = images;
  size_t fit = 0;
  size_t next = 0;
  for (TSHImageEval& image : kept) {
    if (!image.Valid) continue;
    if (next < left_out.size() && left_out[next].Index == fit) {
      image.Valid = false;
      ++next;
    }
    ++fit;
  }
  return kept;
}

// PV (with the rims) and RMS of the modal wavefront of circle coefficients on the setup's pupil.
TPvRms ModalFigures(const TModalSetup& setup, const TDoubleVector& circle) {
  // The map is built from the projected coefficients, while the rims are evaluated from the circle
  // coefficients themselves; RMS comes from the map alone.
  const TDoubleImage map = ModalMap(setup, ProjectCircleCoefs(*setup.BasisA, circle));
  return {ModalPvWithRims(setup, circle, map), MapStatistics(map, setup.Mask).RmsNm};
}

// What was subtracted, with the figures of the stand's wavefront and of the measurement before.
TSystemSubtraction Subtraction(const TSystemWavefront& wavefront, const TStand& stand,
                               const TModalSetup& setup, const TDoubleVector& corrected_circle) {
  TSystemSubtraction s;
  s.File = wavefront.File;
  s.FromMap = !wavefront.Map.empty();
  s.CircleCoefNm = stand.Circle;
  // Modes the file gives no sigma for keep zero and so add nothing to the uncertainty. The loop
  // starts at 1, leaving out the piston.
  s.CircleSigmaNm.assign(stand.Circle.size(), 0.0);
  for (size_t j = 1; j < s.CircleSigmaNm.size() && j < wavefront.CircleSigmaNm.size(); ++j) {
    s.CircleSigmaNm[j] = wavefront.CircleSigmaNm[j];
  }
  s.CoefNm = ProjectCircleCoefs(*setup.BasisA, stand.Circle);
  // A wavefront given as a map has no mode count of its own; the zero keeps WarnAboutModes silent
  // for it.
  s.FileModes = s.FromMap ? 0 : static_cast<int>(wavefront.CircleCoefNm.size());
  const TPvRms own = ModalFigures(setup, stand.Circle);
  s.PvNm = own.PvNm;
  s.RmsNm = own.RmsNm;
  // The corrected coefficients were fitted after the stand's slopes came off, so adding the
  // stand's coefficients back gives the wavefront as measured.
  TDoubleVector measured = corrected_circle;
  for (size_t j = 0; j < measured.size() && j < stand.Circle.size(); ++j) {
    measured[j] += stand.Circle[j];
  }
  const TPvRms before = ModalFigures(setup, measured);
  s.MeasuredPvNm = before.PvNm;
  s.MeasuredRmsNm = before.RmsNm;
  return s;
}

// Equal mode counts need no warning. With 28 modes in the file and 15 fitted, the text says that
// 15 of 28 were subtracted; with 15 in the file and 28 fitted, it names the 13 modes above as not
// corrected.
void WarnAboutModes(const TSystemSubtraction& s, int modes, std::string& warnings) {
  if (s.FileModes > modes) {
    AppendLine(warnings, "System wavefront: " + std::to_string(modes) + " of its " +
                             std::to_string(s.FileModes) +
                             " modes subtracted (this analysis fits fewer).");
  } else if (s.FileModes > 0 && s.FileModes < modes) {
    AppendLine(warnings, "System wavefront: it holds " + std::to_string(s.FileModes) +
                             " modes; the " + std::to_string(modes - s.FileModes) +
                             " modes above them are not corrected.");
  }
}

}  // namespace

// Valid is set only on the last line, so each early return leaves a result that is not Valid.
// Errors found after the image table was started clear the whole record first, so that only
// ErrorText remains.
void AnalyzeWavefront(TSHResult& result, const TSHSensor& sensor, const TSHSystem& system,
                      const TSHOptions& options, const TSHReference& reference,
                      const TSHImageEvals& images, const TIntArray& numbers, TZBasisCache* cache,
                      const TSystemWavefront* system_wavefront) {
  result = TSHResult{};
  TModalSetup setup = SetUpModalAnalysis(sensor, system, options, reference, images, cache);
  if (!setup.ErrorText.empty()) {
    result.ErrorText = setup.ErrorText;
    return;
  }
  if (system_wavefront != nullptr) {
    result.ErrorText = SystemWavefrontMismatch(*system_wavefront, sensor, system);
    if (!result.ErrorText.empty()) return;
  }
  TStand stand;
  result.ErrorText = StandFor(system_wavefront, setup, stand);
  if (!result.ErrorText.empty()) return;
  TSpotCounts counts;
  std::vector<TDoubleVector> single_fits =
      FitSingleImages(setup, images, numbers, stand, result, counts);

  // The images left out keep their rows in the image table, with the reason; everything else,
  // the pupil and the uncertainty included, comes from the images kept.
  const TSHImageEvals* used = &images;
  TSHImageEvals kept;
  if (options.LeaveOutDisagreeing) {
    // The indices returned are positions in single_fits, which are also the rows of the image
    // table filled above.
    const std::vector<TImageLeftOut> left_out =
        DisagreeingImages(single_fits, setup.Removed, options.DisagreeSigma);
    if (!left_out.empty()) {
      result.ImageLeftOut.assign(result.ImageIndex.size(), std::string());
      for (const TImageLeftOut& image : left_out) result.ImageLeftOut[image.Index] = image.Reason;
      kept = KeptImages(images, left_out);
      used = &kept;
      // Leaving images out can change the pupil and with it the lenslets and modes, so the setup
      // is built anew and the stand is put on the new lenslets before anything is fitted again.
      setup = SetUpModalAnalysis(sensor, system, options, reference, kept, cache);
      if (setup.ErrorText.empty()) setup.ErrorText = StandFor(system_wavefront, setup, stand);
      if (!setup.ErrorText.empty()) {
        result = TSHResult{};
        result.ErrorText = setup.ErrorText;
        return;
      }
      // A throwaway record takes the rows of the second pass; writing them into the real result
      // would append the kept images to its table a second time. Only the new fits and spot counts
      // are used further.
      TSHResult rows;
      counts = TSpotCounts{};
      single_fits = FitSingleImages(setup, kept, numbers, stand, rows, counts);
    }
  }

  result.IdealGrid = reference.Ideal;
  result.Pupil = setup.Pupil;
  result.PupilAuto = setup.PupilAuto;
  result.RefPitchPx = reference.Grid.Pitch;
  result.LensletsAcross = setup.LensletsAcross;
  result.ZernikeOrder = setup.ZernikeOrder;
  result.ModeCount = setup.ModeCount;
  result.OrderReduced = setup.OrderReduced;
  result.Removed = setup.Removed;

  // Must run before the slopes are read from the lenslets below.
  CombineSlopes(setup, *used);
  const size_t lenslet_count = setup.Lenslets.size();
  TDoubleVector sx(lenslet_count);
  TDoubleVector sy(lenslet_count);
  for (size_t l = 0; l < lenslet_count; ++l) {
    sx[l] = setup.Lenslets[l].SlopeX;
    sy[l] = setup.Lenslets[l].SlopeY;
  }
  // The zonal map and the conic search read the lenslets' slopes: they lose the stand there too.
  SubtractStand(stand, sx, sy);
  for (size_t l = 0; l < lenslet_count; ++l) {
    setup.Lenslets[l].SlopeX = sx[l];
    setup.Lenslets[l].SlopeY = sy[l];
  }
  const TSlopeFit combined =
      FitSlopes(setup.Rows, sx, sy, std::vector<bool>(lenslet_count, true), setup.ModeCount);
  if (!combined.Ok) {
    result = TSHResult{};
    result.ErrorText = "The fit of the slopes failed (singular system - too few lenslets?).";
    return;
  }
  result.CircleCoefNm = combined.Coefs;
  result.SlopeResidualNm = combined.ResidualNm;
  // The residuals belong to the final coefficients and are written into the lenslets before these
  // move into the result.
  SetResiduals(setup.Rows, result.CircleCoefNm, setup.Lenslets);

  TDoubleMatrix covariance =
      CoefficientCovariance(combined, single_fits, setup.ImageCount, setup.ModeCount);
  if (stand.On) {
    // The stand was measured independently: its uncertainty adds in quadrature, mode by mode.
    result.SystemSubtracted = Subtraction(*system_wavefront, stand, setup, result.CircleCoefNm);
    const TDoubleVector& sigma = result.SystemSubtracted.CircleSigmaNm;
    // Variances add: a fit sigma of 3 nm and a stand sigma of 4 nm give 5 nm. This has to happen
    // before SetSigmas takes the roots, so that both sets of sigmas include the stand.
    for (size_t p = 1; p < covariance.size() && p < sigma.size(); ++p) {
      covariance[p][p] += sigma[p] * sigma[p];
    }
  }
  SetSigmas(covariance, *setup.BasisA, result);
  result.CoefNm = ProjectCircleCoefs(*setup.BasisA, result.CircleCoefNm);

  result.MeasuredCoefNm = MeasuredCoefficients(system, setup, result.CircleCoefNm);

  result.Map = ModalMap(setup, result.CoefNm);
  result.Mask = setup.Mask;
  const TMapStats modal = MapStatistics(result.Map, result.Mask);
  result.ModalPvNm = ModalPvWithRims(setup, result.CircleCoefNm, result.Map);
  result.ModalRmsNm = modal.RmsNm;

  // The zonal values are always computed; with the zonal method chosen its map replaces the
  // modal one, which until here stands in beyond the lenslets.
  StoreZonalResult(ZonalReconstruction(setup, reference.Grid, result.Map),
                   options.Reconstruction == rcZonal, setup.Lenslets, result);

  // A zonal RMS of NaN means that no zonal value was obtained; the modal figures are then reported
  // although the zonal method was chosen.
  if (options.Reconstruction == rcZonal && !std::isnan(result.ZonalRmsNm)) {
    result.PvNm = result.ZonalPvNm;
    result.RmsNm = result.ZonalRmsNm;
  } else {
    result.PvNm = result.ModalPvNm;
    result.RmsNm = result.ModalRmsNm;
  }

  // Relies on the circle sigmas stored by SetSigmas.
  const TPvRms uncertainty = MonteCarloUncertainty(*setup.BasisB, result.CircleCoefNm,
                                                   result.CircleSigmaNm, result.Removed);
  result.PvUncNm = uncertainty.PvNm;
  result.RmsUncNm = uncertainty.RmsNm;

  // Before the lenslets move into the result: the conic search refits their slopes.
  SetOpticalFigures(result, sensor, system, setup);

  // The lenslets of the setup are moved from here and must not be read afterwards.
  result.Lenslets = std::move(setup.Lenslets);
  result.ImagesUsed = setup.ImageCount;

  GradeReliability(result, counts, sensor, system, reference, *used);
  // This assigns the text, so the warnings about the modes have to be appended after it.
  result.Warnings = AnalysisWarnings(result, sensor, system);
  WarnAboutModes(result.SystemSubtracted, setup.ModeCount, result.Warnings);
  result.Valid = true;
}

void AddUnevaluatedImages(const TSHMeasurement& measurement, TSHResult& result) {
  if (!result.Valid) return;
  int count = 0;
  for (const TSHImageItem& item : measurement.Images) {
    // Images switched off by the user are passed over without a warning; those that are enabled
    // but have no valid evaluation count.
    if (!item.Enabled || item.Eval.Valid) continue;
    ++count;
    const std::string why = item.Eval.ErrorText.empty() ? "not evaluated" : item.Eval.ErrorText;
    AppendLine(result.Warnings,
               std::filesystem::path(item.FileName).filename().string() + ": not used - " + why);
  }
  if (count == 0) return;
  const std::string images = std::to_string(count) + " image(s) in use not evaluated";
  // A level of High or Normal drops to Limited with a warning. Limited or Low stays as it is and
  // only gains the reason below.
  if (result.Reliability > rlLimited) {
    result.Reliability = rlLimited;
    AppendLine(result.Warnings, "Reliability LIMITED: " + images + ".");
  }
  // The default text speaks of consistent results and would contradict the new reason, so it is
  // replaced; reasons already given are kept and extended.
  if (result.ReliabilityText == kDefaultReliabilityReason) result.ReliabilityText.clear();
  AppendLine(result.ReliabilityText, "- " + images);
}

}  // namespace orvo

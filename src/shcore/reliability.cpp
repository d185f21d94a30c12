/*
 * Grades how far a finished analysis can be trusted and words the warnings that go with it.
 * GradeReliability runs a series of independent checks on the result, the spot counts, the
 * reference and the images; each failed check adds a reason, and the worst level reached is
 * written to the result. AnalysisWarnings reads the same result but returns plain text and leaves
 * the grade alone. Both compare RMS figures with fractions of the wavelength, so that tiny values
 * do not trip the ratio tests.
 */
#include "shcore/reliability.h"

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "shcore/pupil_fill.h"

namespace orvo {
namespace {

// Collects the reasons; each one can only lower the level.
struct TGrade {
  // Starts at the best level. Taking the minimum in Add relies on worse levels having smaller enum
  // values, so the order of the checks does not affect the final level, only the order of the
  // reasons.
  TSHReliability Level = rlHigh;
  std::string Reasons;

  void Add(TSHReliability level, const std::string& text) {
    Level = std::min(Level, level);
    AppendLine(Reasons, "- " + text);
  }
};

// Lowest share of the pupil's cells with a valid spot, and highest share of the valid spots
// outside the pupil, that keep a result above LOW.
constexpr double kMinFilledShare = 0.9;
// Compared with the lit lenslets, not with the pupil's cells: 12 of 100 lit lenslets outside
// exceed it.
constexpr double kMaxOutsideShare = 0.1;
// The larger of the zonal and modal RMS must exceed this multiple of the smaller one before the
// result is graded low.
constexpr double kZonalModalFactor = 4;

// A vignetted beam leaves part of the pupil without lenslets; an automatic pupil, the circle of
// the lit area, then also leaves lit lenslets outside. An entered pupil may leave out an edge on
// purpose, so for it only the empty part counts.
void GradePupilFill(TGrade& grade, const TSHResult& result, const TSHSystem& system,
                    const TSHReference& reference, const TSHImageEvals& images) {
  // PupilFill takes the obstruction as a fraction of the radius, hence the division of the
  // percentage.
  const TPupilFill fill = PupilFill(reference, result.Pupil, system.ObstructionPct / 100, images);
  if (!fill.Known) return;
  // Known is set only when Cells is above zero, so this division is defined.
  const double filled = static_cast<double>(fill.ValidCells) / fill.Cells;
  const double outside =
      fill.ValidSpots > 0 ? static_cast<double>(fill.Outside) / fill.ValidSpots : 0.0;
  const bool empty = filled < kMinFilledShare;
  const bool beside = result.PupilAuto && outside > kMaxOutsideShare;
  if (!empty && !beside) return;
  // Rounded towards the limit, so that the figure never seems to meet it.
  const std::string filled_pct = FormatFixed(std::floor(100 * filled), 0);
  // For example, a filled share of 89.6 % is shown as 89 and an outside share of 10.2 % as 11.
  const std::string outside_pct = FormatFixed(std::ceil(100 * outside), 0);
  std::string text;
  if (empty && beside) {
    text = "only " + filled_pct + " % of the pupil has valid lenslets and " + outside_pct +
           " % of the lit ones lie outside it";
  } else if (empty) {
    text = "only " + filled_pct + " % of the pupil has valid lenslets";
  } else {
    text = outside_pct + " % of the lit lenslets lie outside the pupil";
  }
  grade.Add(rlLow, text + ": the beam may be vignetted or the pupil misplaced");
}

}  // namespace

// The line break goes between entries only, so the text has no leading or trailing break.
void AppendLine(std::string& text, const std::string& line) {
  if (!text.empty()) text += "\r\n";
  text += line;
}

void GradeReliability(TSHResult& result, const TSpotCounts& counts, const TSHSensor& sensor,
                      const TSHSystem& system, const TSHReference& reference,
                      const TSHImageEvals& images) {
  TGrade grade;
  const double lambda = sensor.WavelengthNm;
  const int image_count = result.ImagesUsed;

  const double across = result.LensletsAcross;
  // The branches exclude each other, so at most one reason about sampling is added: 9.5 lenslets
  // give the limited level, 12 the normal one.
  if (across < 6) {
    grade.Add(rlLow, "only " + FormatFixed(across, 1) + " lenslets across the pupil");
  } else if (across < 10) {
    grade.Add(rlLimited, "only " + FormatFixed(across, 1) + " lenslets across the pupil");
  } else if (across < 15) {
    grade.Add(rlNormal,
              FormatFixed(across, 1) + " lenslets across the pupil (fine zones not resolved)");
  }
  GradePupilFill(grade, result, system, reference, images);

  // The checks for missing spots and for scatter further down need at least two images, so a
  // single one is marked here instead.
  if (image_count == 1) {
    grade.Add(rlNormal,
              "one image only (seeing / vibration not averaged, uncertainty from the fit)");
  }

  const double nominal = NominalPitchPx(sensor);
  // With an ideal grid the pitch comparison is skipped, because the nominal pitch is itself an
  // input to that grid. For a real reference, 31 px against a nominal 30 px is 3.3 % off and
  // fires.
  if (reference.Ideal) {
    grade.Add(rlNormal,
              "no reference image: ideal grid, the result depends on the nominal pitch and pixel "
              "size");
  } else if (nominal > 0 &&
             // The small margin keeps a ratio of exactly 1.03 from firing on its rounding.
             std::abs(reference.Grid.Pitch / nominal - 1) > 0.03 + 1e-12) {
    grade.Add(rlLimited, "pitch of the reference " + FormatFixed(reference.Grid.Pitch, 2) +
                             " px differs from the nominal " + FormatFixed(nominal, 2) +
                             " px - check the pixel size and the lenslet pitch");
  }

  // Saturation is judged against the spots actually present: with 500 of them, 10 saturated ones
  // pass and 11 do not. The floor of 1 keeps the limit above zero when no spot is present.
  const int with_spot = counts.Pairs - counts.Missing;
  if (counts.Saturated > 0.02 * (with_spot > 0 ? with_spot : 1)) {
    grade.Add(rlLimited, std::to_string(counts.Saturated) + " saturated spots");
  }
  if (reference.SaturatedCount > 0.02 * static_cast<double>(reference.Spots.size())) {
    grade.Add(rlLimited, std::to_string(reference.SaturatedCount) + " saturated reference spots");
  }
  // One valid image beyond the limit is enough; invalid images are ignored.
  if (std::any_of(images.begin(), images.end(),
                  [](const TSHImageEval& e) { return e.Valid && e.Stats.MaxDeviation > 0.42; })) {
    grade.Add(rlLimited,
              "spots near the edge of their sub-apertures (dynamic range of the sensor)");
  }
  // With no pairs and none missing the comparison is false, so the percentage is never formed from
  // 0 / 0.
  if (image_count >= 2 && counts.Missing > 0.1 * counts.Pairs) {
    grade.Add(rlLimited, FormatFixed(100.0 * counts.Missing / counts.Pairs, 0) +
                             " % of the spots missing in some images");
  }

  if (image_count >= 2) {
    double sum = 0.0;
    double squares = 0.0;
    int numeric = 0;
    for (const double rms : result.ImageRmsNm) {
      // An image without an RMS is skipped and not counted; a single NaN would otherwise make the
      // mean and the spread NaN and silence the check.
      if (std::isnan(rms)) continue;
      sum += rms;
      squares += rms * rms;
      ++numeric;
    }
    if (numeric >= 2) {
      const double mean = sum / numeric;
      // The spread divides by the count, not by the count less one. RMS values of 10, 20 and 30 nm
      // give mean 20 and spread 8.2, a ratio of 0.41, which at 632.8 nm adds the limited level.
      const double variance = squares / numeric - mean * mean;
      const double spread = variance > 0 ? std::sqrt(variance) : 0.0;
      const std::string figures =
          "(RMS " + FormatFixed(mean, 1) + " +- " + FormatFixed(spread, 1) + " nm)";
      // Below a hundredth of the wavelength the mean is too small for a ratio to say much, so
      // scatter is not graded there.
      if (mean > lambda / 100 && spread > 0.7 * mean) {
        grade.Add(rlLow, "large scatter of the images " + figures);
      } else if (mean > lambda / 100 && spread > 0.35 * mean) {
        grade.Add(rlLimited, "scatter of the images " + figures);
      }
    }
  }

  // A NaN in either figure makes the comparison false and adds no reason.
  if (result.RmsNm > lambda / 100 && result.RmsUncNm > 0.25 * result.RmsNm) {
    grade.Add(rlLimited, "uncertainty of the RMS " + FormatFixed(result.RmsUncNm, 1) + " nm");
  }

  // A real mirror's zones can make the two differ by a factor of 2; spots that follow no
  // smooth wavefront, such as the maxima of a frame without a spot pattern, make it much more.
  const double zonal = result.ZonalRmsNm;
  const double modal = result.ModalRmsNm;
  // Both conditions must hold. At 632.8 nm, modal 20 and zonal 90 nm differ by 70, above 12.7, and
  // 90 exceeds 4 x 20, so the result is graded low; modal 1 and zonal 6 nm fail the first test.
  if (std::isfinite(zonal) && std::isfinite(modal) && std::abs(zonal - modal) > lambda / 50 &&
      std::max(zonal, modal) > kZonalModalFactor * std::min(zonal, modal)) {
    grade.Add(rlLow, "zonal RMS " + FormatFixed(zonal, 1) + " nm and modal RMS " +
                         FormatFixed(modal, 1) + " nm differ by a factor of " +
                         FormatFixed(std::max(zonal, modal) / std::min(zonal, modal), 1) +
                         ": the spots may not follow one wavefront (no regular spot "
                         "pattern?)");
  }

  // Written once, after all checks, replacing any earlier grade in the result.
  result.Reliability = grade.Level;
  result.ReliabilityText = grade.Reasons.empty() ? kDefaultReliabilityReason : grade.Reasons;
}

std::string AnalysisWarnings(const TSHResult& result, const TSHSensor& sensor,
                             const TSHSystem& system) {
  std::string warnings;
  const double lambda = sensor.WavelengthNm;
  if (result.OrderReduced) {
    AppendLine(warnings, "Zernike order reduced to " + std::to_string(result.ZernikeOrder) + " (" +
                             std::to_string(result.ModeCount) + " modes, only " +
                             std::to_string(result.Lenslets.size()) + " lenslets).");
  }
  // A NaN zonal RMS skips the comparison. The limit is far lower than the one in GradeReliability:
  // modal 40 and zonal 60 nm differ by 20, above 0.3 x 60 = 18, which gives a warning here but no
  // lower level there.
  if (!std::isnan(result.ZonalRmsNm)) {
    const double d = std::abs(result.ZonalRmsNm - result.ModalRmsNm);
    if (d > 0.3 * std::max(result.ModalRmsNm, result.ZonalRmsNm) && d > lambda / 50) {
      AppendLine(warnings,
                 "Zonal RMS " + FormatFixed(result.ZonalRmsNm, 1) +
                     " nm differs from the modal RMS " + FormatFixed(result.ModalRmsNm, 1) +
                     " nm: structure not described by " + std::to_string(result.ModeCount) +
                     " modes (or noise) - compare the zonal map.");
    }
  }
  const double eps = std::clamp(system.ObstructionPct / 100.0, 0.0, 0.9);
  // Looks for an obstruction that was not entered, so it applies only to an automatic pupil with
  // the obstruction at 0. The radius test also protects the division below.
  if (result.PupilAuto && eps == 0 && result.Pupil.RadiusPx > 0) {
    // One and a half lenslet pitches as a share of the pupil radius, the unit in which U and V are
    // compared: a 30 px pitch in a 300 px pupil gives 0.15.
    const double near = 1.5 * result.RefPitchPx / result.Pupil.RadiusPx;
    const bool central =
        std::any_of(result.Lenslets.begin(), result.Lenslets.end(),
                    [near](const TSHLenslet& l) { return l.U * l.U + l.V * l.V < near * near; });
    if (!central) {
      AppendLine(warnings,
                 "No valid spot near the centre of the pupil - enter the central obstruction.");
    }
  }
  // The conic is compared only in the centre of curvature mode, and a NaN conic gives no warning.
  if (system.TestMode == tmCentreOfCurvature && !std::isnan(result.BestConic) &&
      std::abs(result.BestConic - system.ConicTarget) > 0.1) {
    AppendLine(warnings, "Best-fit conic " + FormatFixed(result.BestConic, 3) +
                             " differs from the target " + FormatFixed(system.ConicTarget, 3) +
                             ".");
  }
  return warnings;
}

}  // namespace orvo

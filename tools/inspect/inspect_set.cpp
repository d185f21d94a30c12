/*
 * Prints the content of measurement set files and, on request, the outcome of evaluating them.
 * InspectSets reads each file into a fresh measurement, and EvaluateSet then builds the reference
 * and evaluates the images, leaving the results in the measurement's own image items. Evaluation
 * therefore has to run before anything is printed, because the evaluation output reads those items
 * through ImageNote. A set that fails to read or to evaluate is reported, the loop carries on, and
 * the exit code becomes 1.
 */
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/image_failures.h"
#include "calibration/calibration_lists.h"
#include "common/numbers.h"
#include "inspect_commands.h"
#include "json_line.h"
#include "shcore/measurement_evaluation.h"
#include "shcore/set_file.h"

namespace orvo {

namespace {

// Holds the settings only; InspectSets adds the evaluation under its own key. The test mode and
// reconstruction are written as stored, where PrintSet writes words for them, so a reader of the
// JSON has to know their values.
nlohmann::ordered_json SetJson(const TSHMeasurement& m) {
  const TSHSensor& s = m.Sensor;
  const TSHSystem& y = m.System;
  const TSHOptions& o = m.Options;
  nlohmann::ordered_json out = {
      {"title", m.Title},
      {"sensor",
       {{"pitch_um", s.PitchUm},
        {"lenslet_focal_mm", s.LensletFocalMm},
        {"pixel_um", s.PixelUm},
        {"wavelength_nm", s.WavelengthNm}}},
      {"system",
       {{"diameter_mm", y.DiameterMm},
        {"focal_mm", y.FocalMm},
        {"obstruction_pct", y.ObstructionPct},
        {"conic_target", y.ConicTarget},
        {"test_mode", y.TestMode}}},
      {"options",
       {{"channel", o.Channel},
        {"zernike_order", o.ZernikeOrder},
        {"reconstruction", o.Reconstruction},
        {"remove_defocus", o.RemoveDefocus},
        {"flip_x", o.FlipX},
        {"flip_y", o.FlipY},
        {"invert_sign", o.InvertSign},
        {"threshold_pct", o.ThresholdPct},
        {"min_flux_pct", o.MinFluxPct},
        {"pupil_manual", o.PupilManual},
        {"pupil_x", o.PupilX},
        {"pupil_y", o.PupilY},
        {"pupil_r", o.PupilR},
        {"leave_out_disagreeing", o.LeaveOutDisagreeing},
        {"disagree_sigma", o.DisagreeSigma},
        {"subtract_system", o.SubtractSystem},
        {"system_file", o.SystemFile}}},
      {"reference",
       {{"source", CalSourceName(m.CalSource)},
        {"image", m.RefImageFile},
        {"calibration_file", m.CalFile}}},
      {"calibration_frames",
       {{"enabled", m.Dark.Enabled},
        {"for_reference", m.Dark.ForReference},
        {"summary", CalibFilesSummary(m.Dark.File, m.Dark.Files)}}},
  };
  // Set to an array first, so that a set without images gives [] instead of lacking the key.
  out["images"] = nlohmann::ordered_json::array();
  for (const TSHImageItem& item : m.Images) {
    out["images"].push_back({{"file", item.FileName}, {"enabled", item.Enabled}});
  }
  return out;
}

// The text twin of SetJson: a setting added to one has to be added to the other by hand. Any
// reconstruction other than rcZonal is printed as modal.
void PrintSet(const TSHMeasurement& m) {
  auto g = [](double v) { return FormatGeneral(v, 10); };
  auto yes = [](bool flag) { return flag ? "yes" : "no"; };
  const TSHSensor& s = m.Sensor;
  const TSHSystem& y = m.System;
  const TSHOptions& o = m.Options;
  std::cout << "  title: " << m.Title << "\n"
            << "  sensor: pitch " << g(s.PitchUm) << " um, lenslet focal length "
            << g(s.LensletFocalMm) << " mm, pixel " << g(s.PixelUm) << " um, wavelength "
            << g(s.WavelengthNm) << " nm\n"
            << "  system: diameter " << g(y.DiameterMm) << " mm, focal length " << g(y.FocalMm)
            << " mm, obstruction " << g(y.ObstructionPct) << " %, conic target " << g(y.ConicTarget)
            << ", " << TestModeName(y.TestMode) << "\n"
            << "  options: channel " << o.Channel << ", Zernike order " << o.ZernikeOrder << ", "
            << (o.Reconstruction == rcZonal ? "zonal" : "modal") << ", remove defocus "
            << yes(o.RemoveDefocus) << ", flip x " << yes(o.FlipX) << ", flip y " << yes(o.FlipY)
            << ", invert sign " << yes(o.InvertSign) << ", threshold " << g(o.ThresholdPct)
            << " %, minimum flux " << g(o.MinFluxPct) << " %\n"
            << "  pupil: " << (o.PupilManual ? "manual" : "automatic") << " (" << g(o.PupilX)
            << ", " << g(o.PupilY) << ", radius " << g(o.PupilR) << " px)\n"
            << "  leave out disagreeing images: "
            << (o.LeaveOutDisagreeing ? "yes, beyond " + g(o.DisagreeSigma) + " sigma" : "no")
            << "\n"
            << "  subtract a system wavefront: "
            << (o.SubtractSystem ? "yes, " + o.SystemFile : std::string("no")) << "\n"
            << "  reference: " << CalSourceName(m.CalSource) << "; image " << m.RefImageFile
            << "; calibration file " << m.CalFile << "\n"
            << "  calibration frames: " << (m.Dark.Enabled ? "on" : "off")
            << (m.Dark.ForReference ? " (also for the reference)" : "") << "; "
            << CalibFilesSummary(m.Dark.File, m.Dark.Files) << "\n"
            << "  images: " << m.Images.size() << " (" << EnabledImageCount(m) << " enabled)\n";
  for (const TSHImageItem& item : m.Images) {
    std::cout << "    " << (item.Enabled ? "[x] " : "[ ] ") << item.FileName << "\n";
  }
}

// What the analysis would see: the reference built from its source and every enabled image
// evaluated against it.
struct TSetEvaluation {
  // False also when no evaluation was asked for, so it means something only after EvaluateSet has
  // run.
  bool ReferenceValid = false;
  std::string ReferenceText;  // the reference's description, or why it could not be built
  std::string Failure;        // why no image could be evaluated; empty when one could
};

// Changes `m`: the result for each image is stored in its item, where ImageNote finds it. When the
// reference cannot be built, the function returns before any image is evaluated and Failure stays
// empty, so callers have to check ReferenceValid as well as Failure.
TSetEvaluation EvaluateSet(TSHMeasurement& m) {
  TSetEvaluation e;
  std::string message;
  const TSHReference reference = ReferenceForMeasurement(m, message);
  e.ReferenceValid = reference.Valid;
  if (!reference.Valid) {
    e.ReferenceText = message;
    return e;
  }
  e.ReferenceText = ReferenceInfoText(m.Sensor, reference);
  // Joins the lines of the description into one, so "a\r\nb" becomes "a; b". The search restarts
  // at the front each time and ends because the replacement never forms a new CR LF.
  for (size_t at; (at = e.ReferenceText.find("\r\n")) != std::string::npos;) {
    e.ReferenceText.replace(at, 2, "; ");
  }
  EvaluateAllImages(m, reference);
  e.Failure = NoImageEvaluatedText(m);
  return e;
}

// An image's part in the evaluation: its valid spots, or its note.
std::string ImageNote(const TSHImageItem& item) {
  // Tested first, so a disabled image is reported as such whatever its Eval holds.
  if (!item.Enabled) return "not enabled";
  if (item.Eval.Valid) {
    return std::to_string(item.Eval.Stats.ValidCount) + " valid spots, " +
           std::to_string(item.Eval.Stats.SaturatedCount) + " saturated";
  }
  // A load error goes before the evaluation's text, since an image that did not load has nothing
  // to evaluate.
  return item.LoadError.empty() ? item.Eval.ErrorText : item.LoadError;
}

// Without a valid reference the record ends after "reference", which then holds the reason, and
// has neither "images" nor "error". Otherwise "error" is present in every case and is empty when
// an image could be evaluated.
nlohmann::ordered_json EvaluationJson(const TSHMeasurement& m, const TSetEvaluation& e) {
  nlohmann::ordered_json out = {{"reference_valid", e.ReferenceValid},
                                {"reference", e.ReferenceText}};
  if (!e.ReferenceValid) return out;
  out["images"] = nlohmann::ordered_json::array();
  for (const TSHImageItem& item : m.Images) {
    out["images"].push_back({{"file", item.FileName},
                             {"valid", item.Enabled && item.Eval.Valid},
                             {"note", ImageNote(item)}});
  }
  out["error"] = e.Failure;
  return out;
}

// With an invalid reference the first line already carries the reason, so there is nothing more to
// print.
void PrintEvaluation(const TSHMeasurement& m, const TSetEvaluation& e) {
  std::cout << "  evaluation: reference " << e.ReferenceText << "\n";
  if (!e.ReferenceValid) return;
  for (const TSHImageItem& item : m.Images) {
    std::cout << "    " << item.FileName << ": " << ImageNote(item) << "\n";
  }
  if (!e.Failure.empty()) std::cout << "  error: " << e.Failure << "\n";
}

}  // namespace

int InspectSets(const std::vector<std::string>& files, bool json, bool evaluate) {
  int failures = 0;
  for (const std::string& file : files) {
    // A new measurement for each file keeps the settings and images of one set from leaking into
    // the next.
    TSHMeasurement m = NewMeasurement();
    std::string error;
    bool ok = false;
    try {
      // Failure arrives in two ways, as a false result with `error` filled or as an exception.
      // When it throws, the assignment never happens and `ok` stays false, so both end on the same
      // path.
      ok = ReadSetFile(file, m, error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    TSetEvaluation evaluation;
    if (ok && evaluate) evaluation = EvaluateSet(m);
    // A set that cannot be evaluated counts as failed like one that cannot be read.
    if (!ok || (evaluate && (!evaluation.ReferenceValid || !evaluation.Failure.empty()))) {
      ++failures;
    }
    if (json) {
      // "ok" says only that the file was read. A set that reads well but cannot be evaluated has
      // ok true, with the reason under "evaluation", and still makes the exit code 1.
      nlohmann::ordered_json out = {{"file", file}, {"ok", ok}};
      if (ok) {
        // update() merges the settings into the record at top level, after "file" and "ok".
        out.update(SetJson(m));
        if (evaluate) out["evaluation"] = EvaluationJson(m, evaluation);
      } else {
        out["error"] = error;
      }
      std::cout << JsonLine(out) << "\n";
      continue;
    }
    std::cout << file << "\n";
    if (ok) {
      PrintSet(m);
      if (evaluate) PrintEvaluation(m, evaluation);
    } else {
      std::cout << "  error: " << error << "\n";
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace orvo

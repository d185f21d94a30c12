/*
 * Shows spots and lenslet grids, either found in images or read from calibration files.
 * InspectSpots builds a reference from its first file and hands it to InspectImageSpots for each
 * further file, which evaluates that image and reports its lost lenslets. InspectCalibrationFiles
 * reads stored references instead, and shares the grid, spot and indenting helpers, so both
 * commands give grids and spots in the same form. Measured spots are matched to reference spots by
 * index alone, so the order of the two lists must not change between evaluation and output.
 */
#include <array>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/numbers.h"
#include "inspect_commands.h"
#include "json_line.h"
#include "shcore/calibration_file.h"
#include "shcore/evaluation.h"
#include "shcore/image_prepare.h"
#include "shcore/lattice.h"

namespace orvo {

namespace {

// Multi-line texts of the program end their lines with CR LF; here every line is indented.
void PrintIndented(const std::string& text) {
  size_t start = 0;
  // With "a\r\nb", of size 4, the first pass prints "a" and moves start to 3, the second prints
  // "b" and moves it to 6, which ends the loop. Because of the <=, an empty text still prints one
  // indented empty line, and so does a CR LF at the very end.
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::cout << "  " << text.substr(start, end - start) << "\n";
    start = end + 2;
  }
}

// The grid is written whether or not it is valid, so a reader has to look at "valid" before using
// the numbers.
nlohmann::ordered_json GridJson(const TSHGrid& g) {
  return {{"valid", g.Valid},
          {"x0", g.X0},
          {"y0", g.Y0},
          {"ix", g.IX},
          {"iy", g.IY},
          {"jx", g.JX},
          {"jy", g.JY},
          {"pitch_px", g.Pitch},
          {"rotation_deg", g.RotationDeg},
          {"residual_px", g.Residual}};
}

nlohmann::ordered_json SpotsJson(const TSHSpots& spots) {
  // Starting from an explicit array makes an empty spot list come out as [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TSHSpot& s : spots) {
    out.push_back({{"i", s.I},
                   {"j", s.J},
                   {"x", s.X},
                   {"y", s.Y},
                   {"flux", s.Flux},
                   {"peak", s.Peak},
                   {"saturated", s.Saturated}});
  }
  return out;
}

using TLossCounts = std::array<int, kSpotLossCount>;

// The loss value itself is the index into the counts, so the range test keeps an unexpected value
// from writing outside the array. Valid spots are skipped whatever their Loss says. One valid spot
// and two invalid ones with loss 2 give counts[2] = 2 and zeros elsewhere.
TLossCounts CountLosses(const TSHMeasSpots& spots) {
  TLossCounts counts{};
  for (const TSHMeasSpot& s : spots) {
    if (!s.Valid && s.Loss >= 0 && s.Loss < kSpotLossCount) ++counts[s.Loss];
  }
  return counts;
}

// "lost: 3 not reached, 1 too faint", the reasons in the order of their values; "lost: none".
std::string LossCountsText(const TLossCounts& counts) {
  std::string text;
  // Reasons with a zero count are left out here, while the JSON lists them with their 0.
  for (int k = 0; k < kSpotLossCount; ++k) {
    if (counts[k] == 0) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(counts[k]) + " " +
            SpotLossText(static_cast<TSHSpotLoss>(k));
  }
  return "lost: " + (text.empty() ? std::string("none") : text);
}

// Every reference lenslet's spot in the image: where it was centroided and why it was lost.
nlohmann::ordered_json MeasSpotsJson(const TSHReference& reference, const TSHMeasSpots& spots) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // spots[k] belongs to reference.Spots[k], which supplies the lenslet's indices i and j. Both
  // sizes bound the loop, so lists of unequal length are never read past their end.
  for (size_t k = 0; k < spots.size() && k < reference.Spots.size(); ++k) {
    const TSHMeasSpot& s = spots[k];
    out.push_back({{"i", reference.Spots[k].I},
                   {"j", reference.Spots[k].J},
                   {"valid", s.Valid},
                   {"found", s.Found},
                   {"x", s.X},
                   {"y", s.Y},
                   {"dx", s.DX},
                   {"dy", s.DY},
                   {"flux", s.Flux},
                   {"saturated", s.Saturated},
                   {"loss", static_cast<int>(s.Loss)},
                   {"reason", SpotLossText(s.Loss)}});
  }
  return out;
}

// One measurement image against the reference: its counts, and in the text every lost lenslet
// with its reference position and reason. Returns whether the image was evaluated.
bool InspectImageSpots(const std::string& file, const TSHReference& reference,
                       const TSHOptions& options, bool json) {
  const TPreparedImage prepared = PrepareImage(file, options.Channel, nullptr);
  TSHImageEval eval;
  // Holds the reason when the image could not be prepared. When it could, the assignment below
  // replaces the whole of `eval`, this text included.
  eval.ErrorText = prepared.Error;
  if (prepared.Ok)
    eval = EvaluateImage(prepared.Plane, prepared.SaturationLevel, reference, options);
  const TLossCounts counts = CountLosses(eval.Spots);
  if (json) {
    nlohmann::ordered_json out = {{"file", file}, {"ok", eval.Valid}};
    if (!eval.ErrorText.empty()) out["error"] = eval.ErrorText;
    if (prepared.Ok) out["image"] = prepared.Info;
    // Depends on the spots and not on eval.Valid: an image that was measured but rejected still
    // shows its counts and the reason for each lost lenslet, next to its error.
    if (!eval.Spots.empty()) {
      out["valid_count"] = eval.Stats.ValidCount;
      out["saturated_count"] = eval.Stats.SaturatedCount;
      nlohmann::ordered_json lost = nlohmann::ordered_json::object();
      // Starts at 1, so loss value 0 gets no entry.
      for (int k = 1; k < kSpotLossCount; ++k) {
        lost[SpotLossText(static_cast<TSHSpotLoss>(k))] = counts[k];
      }
      out["lost"] = lost;
      out["spots"] = MeasSpotsJson(reference, eval.Spots);
    }
    std::cout << JsonLine(out) << "\n";
    return eval.Valid;
  }
  std::cout << file << "\n";
  if (prepared.Ok) std::cout << "  " << prepared.Info << "\n";
  if (!eval.ErrorText.empty()) std::cout << "  error: " << eval.ErrorText << "\n";
  // Without spots there are no lenslets to count or list, and the image counts as not evaluated.
  if (eval.Spots.empty()) return false;
  std::cout << "  " << eval.Stats.ValidCount << " of " << eval.Spots.size() << " lenslets valid, "
            << eval.Stats.SaturatedCount << " saturated; " << LossCountsText(counts) << "\n";
  for (size_t k = 0; k < eval.Spots.size() && k < reference.Spots.size(); ++k) {
    if (eval.Spots[k].Valid) continue;
    const TSHSpot& r = reference.Spots[k];
    std::cout << "  lenslet " << r.I << "," << r.J << " at " << FormatFixed(r.X, 1) << ", "
              << FormatFixed(r.Y, 1) << ": " << SpotLossText(eval.Spots[k].Loss) << "\n";
  }
  return eval.Valid;
}

}  // namespace

// `files` must not be empty, because front() on an empty vector is undefined. The first file
// serves as the reference and the rest are measured against it.
int InspectSpots(const std::vector<std::string>& files, const TSHSensor& sensor,
                 const TSHOptions& options, bool json) {
  const std::string& file = files.front();
  const TPreparedImage prepared = PrepareImage(file, options.Channel, nullptr);
  TSHReference reference;
  // Each stage runs only if the one before it succeeded, and `error` holds the text of the last
  // stage reached: preparing the image, checking the sensor, or building the reference.
  std::string error = prepared.Error;
  if (prepared.Ok) {
    error = ValidateSensor(sensor);
    if (error.empty()) {
      reference = ReferenceFromImage(prepared.Plane, prepared.SaturationLevel, sensor,
                                     SpotOptionsFrom(options), file);
      error = reference.ErrorText;
    }
  }
  bool ok = prepared.Ok && error.empty() && reference.Valid;
  if (json) {
    nlohmann::ordered_json out = {{"file", file}, {"ok", ok}};
    if (!ok) {
      out["error"] = error;
    } else {
      out["info"] = ReferenceInfoText(sensor, reference);
      out["image"] = prepared.Info;
      out["grid"] = GridJson(reference.Grid);
      out["spots"] = SpotsJson(reference.Spots);
    }
    std::cout << JsonLine(out) << "\n";
  } else {
    std::cout << file << "\n";
    if (!ok) {
      std::cout << "  error: " << error << "\n";
    } else {
      std::cout << "  " << prepared.Info << "\n";
      PrintIndented(ReferenceInfoText(sensor, reference));
    }
  }
  // Runs even when the reference failed, so every further file still gets its own output. `ok` can
  // only turn false here, so a good image does not hide an earlier failure.
  for (size_t k = 1; k < files.size(); ++k) {
    if (!InspectImageSpots(files[k], reference, options, json)) ok = false;
  }
  return ok ? 0 : 1;
}

int InspectCalibrationFiles(const std::vector<std::string>& files, bool json) {
  int failures = 0;
  for (const std::string& file : files) {
    // Begins with the default sensor, and has_sensor tells whether the file brought its own. Only
    // then are the sensor values printed, so defaults do not pass for file content.
    TSHSensor sensor = DefaultSensor();
    bool has_sensor = false;
    TSHReference reference;
    std::string error;
    const bool ok = ReadCalibrationFile(file, sensor, has_sensor, reference, error);
    if (!ok) ++failures;
    if (json) {
      nlohmann::ordered_json out = {{"file", file}, {"ok", ok}};
      if (!ok) {
        out["error"] = error;
      } else {
        if (has_sensor) {
          out["sensor"] = {{"pitch_um", sensor.PitchUm},
                           {"lenslet_focal_mm", sensor.LensletFocalMm},
                           {"pixel_um", sensor.PixelUm},
                           {"wavelength_nm", sensor.WavelengthNm}};
        }
        // A file can be read and still hold no valid reference. The grid and spots are written all
        // the same, and this flag tells whether they count.
        out["reference_valid"] = reference.Valid;
        out["width"] = reference.Width;
        out["height"] = reference.Height;
        out["grid"] = GridJson(reference.Grid);
        out["spots"] = SpotsJson(reference.Spots);
      }
      std::cout << JsonLine(out) << "\n";
      continue;
    }
    std::cout << file << "\n";
    if (!ok) {
      std::cout << "  error: " << error << "\n";
      continue;
    }
    auto g = [](double v) { return FormatGeneral(v, 10); };
    if (has_sensor) {
      std::cout << "  sensor: pitch " << g(sensor.PitchUm) << " um, lenslet focal length "
                << g(sensor.LensletFocalMm) << " mm, pixel " << g(sensor.PixelUm)
                << " um, wavelength " << g(sensor.WavelengthNm) << " nm\n";
    } else {
      std::cout << "  sensor: none in the file\n";
    }
    // An invalid reference is not a failure here: `failures` went up only for files that could not
    // be read.
    if (reference.Valid) {
      PrintIndented(ReferenceInfoText(sensor, reference));
    } else {
      std::cout << "  no spots: the ideal grid stands in for the reference\n";
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace orvo

/*
 * Builds one JSON document from a measurement, its reference, the analysis result and the optics
 * figures, and writes it to a file. Small helpers each turn one part into a JSON value, and
 * ResultJsonText joins them in a fixed key order, which the ordered JSON type preserves.
 * Floating-point values pass through Number and list entries through At, so a missing or
 * non-finite figure ends up as null instead of breaking the document. Nothing here changes the
 * records it reads.
 */
#include "app/result_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/platform_files.h"
#include "optics/zernike.h"
#include "shcore/figures.h"
#include "shcore/parameters.h"

namespace orvo {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity: a value that was not computed is null.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// Result lists may be shorter than the index asked for, or empty when a step was not computed. The
// NaN returned then becomes null in Number.
double At(const TDoubleVector& values, size_t index) {
  return index < values.size() ? values[index] : NAN;
}

// The lines of a CR LF list, without the "- " that starts a reason.
Json Lines(const std::string& text) {
  // Starts as an explicit array, so that an empty text gives [] and not null.
  Json lines = Json::array();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // The last line needs no line break after it; it then reaches to the end of the text.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.starts_with("- ")) line.erase(0, 2);
    if (!line.empty()) lines.push_back(line);
    // Skips the two characters of the break. For "- low flux\r\n- few spots" the first line ends
    // at 10 and the next starts at 12; the second ends at 23, the size of the text, so start
    // becomes 25 and the loop stops.
    start = end + 2;
  }
  return lines;
}

Json Parameters(const TSHMeasurement& m) {
  const TSHSensor& s = m.Sensor;
  const TSHSystem& y = m.System;
  const TSHOptions& o = m.Options;
  // The grouping differs from the record: the flips and the sign live in the options but are
  // listed under "sensor". The nested braces become objects because every inner list is a pair
  // that starts with a string.
  return {
      {"sensor",
       {{"pitch_um", Number(s.PitchUm)},
        {"lenslet_focal_mm", Number(s.LensletFocalMm)},
        {"pixel_um", Number(s.PixelUm)},
        {"wavelength_nm", Number(s.WavelengthNm)},
        {"flip_x", o.FlipX},
        {"flip_y", o.FlipY},
        {"invert_sign", o.InvertSign}}},
      {"system",
       {{"diameter_mm", Number(y.DiameterMm)},
        {"focal_mm", Number(y.FocalMm)},
        {"obstruction_pct", Number(y.ObstructionPct)},
        {"conic_target", Number(y.ConicTarget)},
        {"test_mode", y.TestMode},
        {"test_mode_name", TestModeName(y.TestMode)}}},
      {"options",
       {{"channel", o.Channel},
        {"zernike_order", o.ZernikeOrder},
        {"reconstruction", o.Reconstruction == rcZonal ? "zonal" : "modal"},
        {"remove_defocus", o.RemoveDefocus},
        {"threshold_pct", Number(o.ThresholdPct)},
        {"min_flux_pct", Number(o.MinFluxPct)},
        {"pupil_manual", o.PupilManual}}},
  };
}

// The source name and the file names come from the measurement, the geometry and counts from the
// reference passed in, so both must belong to the same analysis. An ideal reference has no fit
// residual to report, hence the null.
Json Reference(const TSHMeasurement& m, const TSHReference& reference) {
  return {{"source", CalSourceName(m.CalSource)},
          {"image", m.RefImageFile},
          {"calibration_file", m.CalFile},
          {"description", reference.SourceText},
          {"ideal", reference.Ideal},
          {"lenslets", reference.Spots.size()},
          {"pitch_px", Number(reference.Grid.Pitch)},
          {"rotation_deg", Number(reference.Grid.RotationDeg)},
          {"residual_px", reference.Ideal ? Json() : Number(reference.Grid.Residual)},
          {"saturated_spots", reference.SaturatedCount},
          {"width_px", reference.Width},
          {"height_px", reference.Height}};
}

Json Images(const TSHMeasurement& m, const TSHResult& r) {
  Json images = Json::array();
  for (size_t k = 0; k < m.Images.size(); ++k) {
    const TSHImageItem& item = m.Images[k];
    // Numbers count from 1 for the reader, while ImageIndex in the result holds positions counted
    // from 0.
    Json image = {{"number", k + 1}, {"file", item.FileName}, {"enabled", item.Enabled}};
    // Finds the image's place in the result's per-image lists, which hold only the images the
    // analysis took up. With ImageIndex {0, 2}, image k = 2 gives entry 1, while k = 1 runs to
    // entry 2, the size of the list, which means not found.
    size_t entry = 0;
    while (entry < r.ImageIndex.size() && r.ImageIndex[entry] != static_cast<int32_t>(k)) ++entry;
    const std::string left_out = entry < r.ImageLeftOut.size() ? r.ImageLeftOut[entry] : "";
    // An image counts as used only if the analysis lists it and gives no reason for leaving it
    // out; being enabled is not enough.
    image["used"] = entry < r.ImageIndex.size() && left_out.empty();
    // These statistics come from the image's own evaluation, so they appear even for an image the
    // analysis did not take up. Without a valid evaluation the keys are absent, not null.
    if (item.Eval.Valid) {
      const TSHImageStats& stats = item.Eval.Stats;
      image["valid_spots"] = stats.ValidCount;
      image["saturated_spots"] = stats.SaturatedCount;
      image["max_shift_pitch"] = Number(stats.MaxDeviation);
    }
    // An image that was left out but is still listed in ImageIndex keeps its figures here. For an
    // unlisted image the keys are missing altogether.
    if (entry < r.ImageIndex.size()) {
      image["rms_nm"] = Number(At(r.ImageRmsNm, entry));
      image["pv_nm"] = Number(At(r.ImagePvNm, entry));
      image["tilt_x_nm"] = Number(At(r.ImageTiltXNm, entry));
      image["tilt_y_nm"] = Number(At(r.ImageTiltYNm, entry));
      image["defocus_nm"] = Number(At(r.ImageDefocusNm, entry));
      // A count rather than a floating-point figure, so it bypasses At and Number and needs its
      // own check for a short list.
      image["lenslets"] = entry < r.ImageLenslets.size() ? Json(r.ImageLenslets[entry]) : Json();
    }
    // One note per image, by precedence: the reason for leaving it out, then the loading error,
    // then the evaluation's error text, which may be empty.
    if (!left_out.empty()) {
      image["note"] = "left out: " + left_out;
    } else {
      image["note"] = item.LoadError.empty() ? item.Eval.ErrorText : item.LoadError;
    }
    images.push_back(std::move(image));
  }
  return images;
}

Json Zernike(const TSHMeasurement& m, const TSHResult& r) {
  Json terms = Json::array();
  // Starts at 1 because term 0 is piston in the ANSI order. "modes" still counts it: with
  // ModeCount 15 the list has 14 terms, j = 1 to 14.
  for (int j = 1; j < r.ModeCount; ++j) {
    const auto index = static_cast<size_t>(j);
    const TZernikeNM nm = ZernikeNM(j);
    // Read once for two keys: a missing coefficient makes both "coef_nm" and "waves" null. A
    // coefficient of 55 nm at a wavelength of 550 nm gives 0.1 waves.
    const double coef = At(r.CoefNm, index);
    terms.push_back({{"j", j},
                     {"n", nm.n},
                     {"m", nm.m},
                     {"name", ZernikeName(nm.n, nm.m)},
                     {"coef_nm", Number(coef)},
                     {"sigma_nm", Number(At(r.CoefSigmaNm, index))},
                     {"waves", Number(coef / m.Sensor.WavelengthNm)},
                     {"circle_nm", Number(At(r.CircleCoefNm, index))},
                     {"circle_sigma_nm", Number(At(r.CircleSigmaNm, index))},
                     {"removed", index < r.Removed.size() && r.Removed[index]}});
  }
  return {{"order", r.ZernikeOrder},
          {"modes", r.ModeCount},
          {"basis", "orthonormal on the pupil mask, ANSI order, unit RMS"},
          {"terms", std::move(terms)}};
}

// All figures come from the analysis result except "strehl_psf", which is taken from the optics
// calculation and is null unless that calculation is valid.
Json Figures(const TSHResult& r, const TOpticsResult& optics) {
  return {{"pv_nm", Number(r.PvNm)},
          {"pv_unc_nm", Number(r.PvUncNm)},
          {"rms_nm", Number(r.RmsNm)},
          {"rms_unc_nm", Number(r.RmsUncNm)},
          {"modal_pv_nm", Number(r.ModalPvNm)},
          {"modal_rms_nm", Number(r.ModalRmsNm)},
          {"zonal_pv_nm", Number(r.ZonalPvNm)},
          {"zonal_rms_nm", Number(r.ZonalRmsNm)},
          {"strehl", Number(r.Strehl)},
          {"strehl_unc", Number(r.StrehlUnc)},
          {"strehl_psf", optics.Valid ? Number(optics.StrehlPsf) : Json()},
          {"surface_pv_nm", Number(r.SurfacePvNm)},
          {"surface_rms_nm", Number(r.SurfaceRmsNm)},
          {"slope_residual_nm", Number(r.SlopeResidualNm)},
          {"best_conic", Number(r.BestConic)},
          {"best_conic_unc", Number(r.BestConicUnc)},
          {"conic_ratio_pct", Number(r.ConicRatioPct)},
          {"focus_offset_mm", Number(r.FocusOffsetMm)},
          {"astigmatism_nm", Number(r.AstigNm)},
          {"coma_nm", Number(r.ComaNm)},
          {"trefoil_nm", Number(r.TrefoilNm)},
          {"spherical_nm", Number(r.SphericalNm)}};
}

// The test stand's wavefront that was subtracted, per mode as in "zernike".
Json SystemWavefront(const TSHResult& r) {
  const TSystemSubtraction& s = r.SystemSubtracted;
  Json terms = Json::array();
  // Runs over the same j as the "zernike" terms, so the two lists can be matched entry by entry.
  // Modes for which the subtraction holds no value still appear, with null.
  for (int j = 1; j < r.ModeCount; ++j) {
    const auto index = static_cast<size_t>(j);
    terms.push_back({{"j", j},
                     {"coef_nm", Number(At(s.CoefNm, index))},
                     {"circle_nm", Number(At(s.CircleCoefNm, index))},
                     {"circle_sigma_nm", Number(At(s.CircleSigmaNm, index))}});
  }
  return {{"file", s.File},
          {"kind", s.FromMap ? "map" : "coefficients"},
          {"pv_nm", Number(s.PvNm)},
          {"rms_nm", Number(s.RmsNm)},
          {"measured_pv_nm", Number(s.MeasuredPvNm)},
          {"measured_rms_nm", Number(s.MeasuredRmsNm)},
          {"terms", std::move(terms)}};
}

}  // namespace

std::string ResultJsonText(const TSHMeasurement& measurement, const TSHReference& reference,
                           const TSHResult& result, const TOpticsResult& optics,
                           const TResultJsonContext& context) {
  Json files = Json::array();
  for (const std::string& file : context.Files) files.push_back(file);
  Json document = {
      {"format", "OrvoWave result"},
      {"format_version", 1},
      {"module", "OrvoWave"},
      {"version", context.Version},
      {"time", context.Time},
      {"set", context.JobFile},
      {"title", measurement.Title},
      {"valid", result.Valid},
      {"error", result.ErrorText},
      {"parameters", Parameters(measurement)},
      {"reference", Reference(measurement, reference)},
      {"pupil",
       {{"x_px", Number(result.Pupil.CentreX)},
        {"y_px", Number(result.Pupil.CentreY)},
        {"radius_px", Number(result.Pupil.RadiusPx)},
        {"automatic", result.PupilAuto},
        {"lenslets", result.Lenslets.size()},
        {"lenslets_across", Number(result.LensletsAcross)}}},
      {"images_used", result.ImagesUsed},
      {"images", Images(measurement, result)},
      {"zernike", Zernike(measurement, result)},
      {"figures", Figures(result, optics)},
      {"reliability",
       {{"level", ReliabilityName(result.Reliability)},
        {"reasons", Lines(result.ReliabilityText)}}},
      {"warnings", Lines(result.Warnings)},
      {"files", std::move(files)},
  };
  // Only a corrected result has the key, so that every other document stays as it was.
  if (!result.SystemSubtracted.File.empty()) {
    document["system_wavefront"] = SystemWavefront(result);
  }
  // Texts come from users and file systems; invalid UTF-8 must not make the document unreadable.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void WriteResultJson(const std::filesystem::path& file, const TSHMeasurement& measurement,
                     const TSHReference& reference, const TSHResult& result,
                     const TOpticsResult& optics, const TResultJsonContext& context) {
  // The text is complete before the write begins, so an exception while building it leaves an
  // existing file untouched.
  WriteFileAtomically(file, ResultJsonText(measurement, reference, result, optics, context));
}

}  // namespace orvo

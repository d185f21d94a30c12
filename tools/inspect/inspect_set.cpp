#include <iostream>

#include <nlohmann/json.hpp>

#include "calibration/calibration_lists.h"
#include "common/numbers.h"
#include "inspect_commands.h"
#include "shcore/set_file.h"

namespace orvo {

namespace {

nlohmann::ordered_json SetJson(const TSHMeasurement& m) {
  const TSHSensor& s = m.Sensor;
  const TSHSystem& y = m.System;
  const TSHOptions& o = m.Options;
  nlohmann::ordered_json out = {
      {"title", m.Title},
      {"sensor",
       {{"pitch_um", s.PitchUm}, {"lenslet_focal_mm", s.LensletFocalMm}, {"pixel_um", s.PixelUm},
        {"wavelength_nm", s.WavelengthNm}}},
      {"system",
       {{"diameter_mm", y.DiameterMm}, {"focal_mm", y.FocalMm}, {"obstruction_pct", y.ObstructionPct},
        {"conic_target", y.ConicTarget}, {"test_mode", y.TestMode}}},
      {"options",
       {{"channel", o.Channel}, {"zernike_order", o.ZernikeOrder}, {"reconstruction", o.Reconstruction},
        {"remove_defocus", o.RemoveDefocus}, {"flip_x", o.FlipX}, {"flip_y", o.FlipY},
        {"invert_sign", o.InvertSign}, {"threshold_pct", o.ThresholdPct},
        {"min_flux_pct", o.MinFluxPct}, {"pupil_manual", o.PupilManual}, {"pupil_x", o.PupilX},
        {"pupil_y", o.PupilY}, {"pupil_r", o.PupilR}}},
      {"reference", {{"source", CalSourceName(m.CalSource)}, {"image", m.RefImageFile},
                     {"calibration_file", m.CalFile}}},
      {"calibration_frames",
       {{"enabled", m.Dark.Enabled}, {"for_reference", m.Dark.ForReference},
        {"summary", CalibFilesSummary(m.Dark.File, m.Dark.Files)}}},
  };
  out["images"] = nlohmann::ordered_json::array();
  for (const TSHImageItem& item : m.Images) {
    out["images"].push_back({{"file", item.FileName}, {"enabled", item.Enabled}});
  }
  return out;
}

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
            << " mm, obstruction " << g(y.ObstructionPct) << " %, conic target "
            << g(y.ConicTarget) << ", " << TestModeName(y.TestMode) << "\n"
            << "  options: channel " << o.Channel << ", Zernike order " << o.ZernikeOrder
            << ", " << (o.Reconstruction == 1 ? "zonal" : "modal") << ", remove defocus "
            << yes(o.RemoveDefocus) << ", flip x " << yes(o.FlipX) << ", flip y " << yes(o.FlipY)
            << ", invert sign " << yes(o.InvertSign) << ", threshold " << g(o.ThresholdPct)
            << " %, minimum flux " << g(o.MinFluxPct) << " %\n"
            << "  pupil: " << (o.PupilManual ? "manual" : "automatic") << " (" << g(o.PupilX)
            << ", " << g(o.PupilY) << ", radius " << g(o.PupilR) << " px)\n"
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

}  // namespace

int InspectSets(const std::vector<std::string>& files, bool json) {
  int failures = 0;
  for (const std::string& file : files) {
    TSHMeasurement m = NewMeasurement();
    std::string error;
    bool ok = false;
    try {
      ok = ReadSetFile(file, m, error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!ok) ++failures;
    if (json) {
      nlohmann::ordered_json out = {{"file", file}, {"ok", ok}};
      if (ok) {
        out.update(SetJson(m));
      } else {
        out["error"] = error;
      }
      std::cout << out.dump() << "\n";
      continue;
    }
    std::cout << file << "\n";
    if (ok) {
      PrintSet(m);
    } else {
      std::cout << "  error: " << error << "\n";
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace orvo

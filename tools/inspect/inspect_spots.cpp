#include <iostream>
#include <nlohmann/json.hpp>

#include "common/numbers.h"
#include "inspect_commands.h"
#include "json_line.h"
#include "shcore/calibration_file.h"
#include "shcore/image_prepare.h"
#include "shcore/lattice.h"

namespace orvo {

namespace {

// Multi-line texts of the program end their lines with CR LF; here every line is indented.
void PrintIndented(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::cout << "  " << text.substr(start, end - start) << "\n";
    start = end + 2;
  }
}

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

}  // namespace

int InspectSpots(const std::string& file, const TSHSensor& sensor, const TSHOptions& options,
                 bool json) {
  const TPreparedImage prepared = PrepareImage(file, options.Channel, nullptr);
  TSHReference reference;
  std::string error = prepared.Error;
  if (prepared.Ok) {
    error = ValidateSensor(sensor);
    if (error.empty()) {
      reference = ReferenceFromImage(prepared.Plane, prepared.SaturationLevel, sensor,
                                     SpotOptionsFrom(options), file);
      error = reference.ErrorText;
    }
  }
  const bool ok = prepared.Ok && error.empty() && reference.Valid;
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
  return ok ? 0 : 1;
}

int InspectCalibrationFiles(const std::vector<std::string>& files, bool json) {
  int failures = 0;
  for (const std::string& file : files) {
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
    if (reference.Valid) {
      PrintIndented(ReferenceInfoText(sensor, reference));
    } else {
      std::cout << "  no spots: the ideal grid stands in for the reference\n";
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace orvo

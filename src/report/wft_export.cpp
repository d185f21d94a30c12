/*
 * Turns a map in nanometres into DFTFringe's text: two size lines, one line a cell, then keyword
 * lines for pupil, obstruction and test. ExportWft takes the geometry from a measurement and hands
 * over to WriteWft, which checks the sizes, builds the whole text in memory and writes it last, so
 * a refused map never reaches the disk.
 */
#include "report/wft_export.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "common/numbers.h"
#include "common/platform_files.h"

namespace orvo {

namespace {

constexpr double kDefaultWavelengthNm = 632.8;

// DFTFringe cannot read "nan" or "inf"; a parameter that is not a number is written as 0.
std::string Fixed10(double value) { return FormatFixed(std::isfinite(value) ? value : 0.0, 10); }

}  // namespace

void ExportWft(const std::filesystem::path& path, const TSHResult& result,
               const TSHMeasurement& measurement) {
  if (!result.Valid) throw std::runtime_error("No result to export.");
  const TSHSystem& system = measurement.System;
  const double roc_mm =
      system.TestMode == tmCentreOfCurvature ? system.FocalMm : 2 * system.FocalMm;
  // WriteWft wants a ratio, so 25 percent goes in as 0.25; the obstruction is taken as centred.
  WriteWft(path, result.Map, result.Mask, measurement.Sensor.WavelengthNm, system.DiameterMm,
           roc_mm, system.ObstructionPct / 100, 0, 0, true);
}

void WriteWft(const std::filesystem::path& path, const TDoubleImage& map, const TByteMask& mask,
              double wavelength_nm, double diameter_mm, double roc_mm, double obstruction_ratio,
              double offset_x, double offset_y, bool closing_line) {
  const int w = map.width();
  const int h = map.height();
  if (map.empty() || w < 2 || h < 2) throw std::runtime_error("No wavefront to export.");
  if (mask.height() != h || mask.width() != w) {
    throw std::runtime_error("The mask does not match the wavefront map.");
  }
  const double lambda =
      wavelength_nm > 0 && std::isfinite(wavelength_nm) ? wavelength_nm : kDefaultWavelengthNm;
  // Cell centres have whole coordinates from 0: a width of 5 gives centre 2 and radius 2, so the
  // ellipse runs through the centres of the outermost cells.
  const double cx = (w - 1) * 0.5;
  const double cy = (h - 1) * 0.5;
  const double rx = w * 0.5 - 0.5;
  const double ry = h * 0.5 - 0.5;

  std::string text;
  text.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 16 + 256);
  text += std::to_string(w) + "\r\n" + std::to_string(h) + "\r\n";
  for (int r = 0; r < h; ++r) {
    const double* values = map.row(r);
    const uint8_t* inside = mask.row(r);
    for (int c = 0; c < w; ++c) {
      const double waves = values[c] / lambda;
      // A masked cell still gets its line, because a value's place in the file is its only
      // coordinate.
      text += inside[c] != 0 && std::isfinite(waves) ? FormatFixed(waves, 10) : "0.0000000000";
      text += "\r\n";
    }
  }
  text += "outside ellipse " + Fixed10(cx) + " " + Fixed10(cy) + " " + Fixed10(rx) + " " +
          Fixed10(ry) + "\r\n";
  if (obstruction_ratio > 0) {
    text += "obstruction ellipse " + Fixed10(w * offset_x * 0.5 + cx) + " " +
            Fixed10(h * offset_y * 0.5 + cy) + " " + Fixed10(obstruction_ratio * rx) + " " +
            Fixed10(obstruction_ratio * ry) + "\r\n";
  }
  text += "DIAM " + Fixed10(diameter_mm) + "\r\n";
  text += "ROC " + Fixed10(roc_mm) + "\r\n";
  // The wavelength divided by above, fallback included, so that ReadWft can turn the waves back
  // into nanometres.
  text += "Lambda " + Fixed10(lambda) + "\r\n";
  if (closing_line) text += "Do Not use null1\r\n";
  WriteFileAtomically(path, text);
}

}  // namespace orvo

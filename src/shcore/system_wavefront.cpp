#include "shcore/system_wavefront.h"

#include <algorithm>
#include <cmath>

#include "common/numbers.h"

namespace orvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both files print these values with ten or more digits, and the same stand gives the same
// typed values; 0.1 % is still finer than any real change of set-up (632.8 against 635 nm is
// 0.35 %, 0.2 mm on a 200 mm mirror 0.1 %).
constexpr double kRelativeTolerance = 1e-3;

bool Agrees(double value, double wanted) {
  return std::isfinite(value) && std::abs(value - wanted) <= kRelativeTolerance * std::abs(wanted);
}

std::string Refusal(const TSystemWavefront& wavefront, const std::string& what) {
  return "The system wavefront " + wavefront.File + " cannot be subtracted: " + what + ".";
}

// Value of the map at cell coordinates (col, row): bilinear over the four cells around it that
// hold a value, else the nearest such cell within one and a half cells, else NaN.
double MapValueAt(const TSystemWavefront& w, double col, double row) {
  const int c0 = static_cast<int>(std::floor(col));
  const int r0 = static_cast<int>(std::floor(row));
  const double fc = col - c0;
  const double fr = row - r0;
  double sum = 0;
  double weight = 0;
  for (int dr = 0; dr < 2; ++dr) {
    for (int dc = 0; dc < 2; ++dc) {
      const int r = r0 + dr;
      const int c = c0 + dc;
      if (r < 0 || c < 0 || r >= w.Map.height() || c >= w.Map.width() || w.Inside(r, c) == 0)
        continue;
      const double g = (dr == 0 ? 1 - fr : fr) * (dc == 0 ? 1 - fc : fc);
      sum += g * w.Map(r, c);
      weight += g;
    }
  }
  if (weight > 1e-9) return sum / weight;
  double best = 2.25;  // squared distance of one and a half cells
  double value = kNaN;
  for (int r = r0 - 1; r <= r0 + 2; ++r) {
    for (int c = c0 - 1; c <= c0 + 2; ++c) {
      if (r < 0 || c < 0 || r >= w.Map.height() || c >= w.Map.width() || w.Inside(r, c) == 0)
        continue;
      const double d = (c - col) * (c - col) + (r - row) * (r - row);
      if (d <= best) {
        best = d;
        value = w.Map(r, c);
      }
    }
  }
  return value;
}

// Derivative along one axis [nm per pupil radius] at (col, row) from the values one cell either
// side, `cells_per_radius` apart per unit of radius; one-sided where one side has no value.
double Derivative(const TSystemWavefront& w, double col, double row, double dcol, double drow,
                  double cells_per_radius) {
  const double ahead = MapValueAt(w, col + dcol, row + drow);
  const double behind = MapValueAt(w, col - dcol, row - drow);
  if (!std::isnan(ahead) && !std::isnan(behind)) return (ahead - behind) * cells_per_radius / 2;
  const double here = MapValueAt(w, col, row);
  if (!std::isnan(ahead) && !std::isnan(here)) return (ahead - here) * cells_per_radius;
  if (!std::isnan(behind) && !std::isnan(here)) return (here - behind) * cells_per_radius;
  return kNaN;
}

// The mean gradient of the map over every lenslet's sample points; false when a lenslet has no
// sample with a gradient.
bool MapSlopes(const TSystemWavefront& w, const TModalSetup& setup, TSystemSlopes& slopes) {
  slopes.SX.assign(setup.Lenslets.size(), 0.0);
  slopes.SY.assign(setup.Lenslets.size(), 0.0);
  for (size_t l = 0; l < setup.Lenslets.size(); ++l) {
    double sx = 0;
    double sy = 0;
    int count = 0;
    for (const TSample& p : LensletSamples(setup, setup.Lenslets[l])) {
      const double col = w.CentreX + p.X * w.RadiusX;
      const double row = w.CentreY - p.Y * w.RadiusY;
      // y runs upwards, the rows downwards.
      const double gx = Derivative(w, col, row, 1, 0, w.RadiusX);
      const double gy = Derivative(w, col, row, 0, -1, w.RadiusY);
      if (std::isnan(gx) || std::isnan(gy)) continue;
      sx += gx;
      sy += gy;
      ++count;
    }
    if (count == 0) return false;
    slopes.SX[l] = sx / count;
    slopes.SY[l] = sy / count;
  }
  return true;
}

TSystemSlopes CoefficientSlopes(const TFitRows& rows, const TDoubleVector& circle_coefs) {
  TSystemSlopes slopes;
  slopes.SX.assign(rows.GX.size(), 0.0);
  slopes.SY.assign(rows.GY.size(), 0.0);
  for (size_t l = 0; l < rows.GX.size(); ++l) {
    const size_t columns = std::min(rows.GX[l].size() + 1, circle_coefs.size());
    for (size_t k = 1; k < columns; ++k) {
      slopes.SX[l] += rows.GX[l][k - 1] * circle_coefs[k];
      slopes.SY[l] += rows.GY[l][k - 1] * circle_coefs[k];
    }
  }
  return slopes;
}

}  // namespace

std::string SystemWavefrontMismatch(const TSystemWavefront& wavefront, const TSHSensor& sensor,
                                    const TSHSystem& system) {
  if (!Agrees(wavefront.WavelengthNm, sensor.WavelengthNm)) {
    return Refusal(wavefront, "it was measured at " + FormatOrDash(wavefront.WavelengthNm, 1) +
                                  " nm, this measurement at " +
                                  FormatOrDash(sensor.WavelengthNm, 1) + " nm");
  }
  if (!Agrees(wavefront.DiameterMm, system.DiameterMm)) {
    return Refusal(wavefront, "it is for a diameter of " + FormatOrDash(wavefront.DiameterMm, 2) +
                                  " mm, this measurement for " +
                                  FormatOrDash(system.DiameterMm, 2) + " mm");
  }
  if (wavefront.TestMode >= 0 && wavefront.TestMode != system.TestMode) {
    return Refusal(wavefront, "it was measured in " +
                                  TestModeName(static_cast<TSHTestMode>(wavefront.TestMode)) +
                                  ", this measurement in " + TestModeName(system.TestMode));
  }
  return {};
}

TSystemOnLenslets SystemOnLenslets(const TSystemWavefront& wavefront, const TModalSetup& setup,
                                   std::string& error) {
  error.clear();
  TSystemOnLenslets on;
  if (wavefront.Map.empty()) {
    on.CircleCoefNm.assign(static_cast<size_t>(setup.ModeCount), 0.0);
    for (size_t j = 1; j < on.CircleCoefNm.size() && j < wavefront.CircleCoefNm.size(); ++j) {
      on.CircleCoefNm[j] = wavefront.CircleCoefNm[j];
    }
    on.Slopes = CoefficientSlopes(setup.Rows, on.CircleCoefNm);
    return on;
  }
  if (wavefront.Inside.width() != wavefront.Map.width() ||
      wavefront.Inside.height() != wavefront.Map.height() ||
      !MapSlopes(wavefront, setup, on.Slopes)) {
    error = Refusal(wavefront, "its map does not cover every lenslet of the pupil");
    return {};
  }
  const TSlopeFit fit = FitSlopes(setup.Rows, on.Slopes.SX, on.Slopes.SY,
                                  std::vector<bool>(setup.Lenslets.size(), true), setup.ModeCount);
  if (!fit.Ok) {
    error = Refusal(wavefront, "its map cannot be fitted on the pupil");
    return {};
  }
  on.CircleCoefNm = fit.Coefs;
  return on;
}

}  // namespace orvo

#include "shcore/system_wavefront.h"

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "optics/linalg.h"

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

TDoubleVector FittedMapCoefs(const TSystemWavefront& wavefront, const TModalSetup& setup,
                             std::string& error) {
  const TZAnnularBasis& basis = *setup.BasisA;
  const TDoubleImage map = ResampledSystemMap(wavefront, setup.Mask);
  const auto pixels = static_cast<size_t>(basis.PixelCount);
  TDoubleVector values(pixels);
  size_t uncovered = 0;
  for (size_t k = 0; k < pixels; ++k) {
    values[k] = map(basis.PixRow[k], basis.PixCol[k]);
    if (std::isnan(values[k])) ++uncovered;
  }
  if (uncovered > 0) {
    error = Refusal(wavefront, "its map leaves " + std::to_string(uncovered) + " of the " +
                                   std::to_string(pixels) + " pixels of the pupil empty");
    return {};
  }
  // The orthonormal modes give the projections; the circle coefficients follow from them through
  // the projection matrix, which is triangular and well conditioned on the pupil.
  const auto modes = static_cast<size_t>(basis.ModeCount);
  TDoubleVector ortho(modes, 0.0);
  for (size_t i = 0; i < modes; ++i) {
    const double* mode = basis.Ortho.row(static_cast<int>(i));
    double sum = 0;
    for (size_t k = 0; k < pixels; ++k) sum += values[k] * mode[k];
    ortho[i] = sum / static_cast<double>(pixels);
  }
  TDoubleVector circle;
  if (!SolveLinearSystem(basis.CircleProj, ortho, circle)) {
    error = Refusal(wavefront, "its map cannot be fitted on the pupil");
    return {};
  }
  circle[0] = 0;
  return circle;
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

TDoubleImage ResampledSystemMap(const TSystemWavefront& wavefront, const TByteMask& mask) {
  const int n = mask.width();
  TDoubleImage map(n, mask.height(), 0.0);
  if (wavefront.Map.empty() || wavefront.Inside.width() != wavefront.Map.width() ||
      wavefront.Inside.height() != wavefront.Map.height()) {
    return TDoubleImage(n, mask.height(), kNaN);
  }
  for (int i = 0; i < mask.height(); ++i) {
    for (int j = 0; j < n; ++j) {
      if (mask(i, j) == 0) continue;
      const double x = (j + 0.5) / n * 2 - 1;
      const double y = 1 - (i + 0.5) / mask.height() * 2;
      map(i, j) = MapValueAt(wavefront, wavefront.CentreX + x * wavefront.RadiusX,
                             wavefront.CentreY - y * wavefront.RadiusY);
    }
  }
  return map;
}

TDoubleVector SystemCircleCoefs(const TSystemWavefront& wavefront, const TModalSetup& setup,
                                std::string& error) {
  error.clear();
  if (!wavefront.Map.empty()) return FittedMapCoefs(wavefront, setup, error);
  TDoubleVector circle(static_cast<size_t>(setup.ModeCount), 0.0);
  for (size_t j = 1; j < circle.size() && j < wavefront.CircleCoefNm.size(); ++j) {
    circle[j] = wavefront.CircleCoefNm[j];
  }
  return circle;
}

TSystemSlopes SystemSlopes(const TFitRows& rows, const TDoubleVector& circle_coefs) {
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

}  // namespace orvo

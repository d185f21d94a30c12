#pragma once

// The systematic centroid error over the sub-pixel positions of a spot and the noise scatter of
// the centroids, against the simulator's true positions: frames of isolated spots that all share
// one sub-pixel phase, the phase stepped across a pixel, each frame exposed with fresh noise.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/numbers.h"
#include "shcore/spots.h"
#include "sim/sim_lenslets.h"
#include "sim/sim_params.h"
#include "sim/sim_render.h"

namespace orvo::test {

struct TBiasCase {
  TSimSpotModel Model = TSimSpotModel::Gauss;
  double SizePx = 1.8;  // Gaussian sigma, or the first zero of the sinc^2 spot
  double PeakAdu = 30000;
  bool Noise = false;  // the simulator's default read and photon noise, else none at all
  int Phases = 6;      // phase steps along each axis
  int Frames = 1;      // noise draws per phase
  int Across = 10;     // spots along each axis
};

struct TBiasFigures {
  double RmsPx = 0;            // of the systematic error over the phases and both axes
  double WorstPx = 0;          // largest systematic error
  double NoisePx = 0;          // scatter of single centroids about the systematic error, per axis
  double StandardErrorPx = 0;  // of each phase's systematic error, from the noise
  int Missed = 0;              // spots not measured
};

struct TBiasResult {
  TBiasFigures Refined;      // the centroid as measured: refined with a Gaussian weight
  TBiasFigures Thresholded;  // the thresholded centroid, refined only for faint spots
  double WeightSigmaPx = 0;  // of the refinement
};

// The lenslet pitch of the field is 30 px; the spots lie two pitches apart, so that no
// neighbour's light reaches into a spot's window and the error is the centroid's own.
inline TBiasResult MeasureCentroidBias(const TBiasCase& c) {
  constexpr double kPitch = 30;
  constexpr double kSpacing = 2 * kPitch;
  TSimParams p = DefaultSimParams();
  TSimGeometry& g = p.Geometry;
  g.Width = g.Height = static_cast<int>((c.Across + 1) * kSpacing);
  p.Spot.Model = c.Model;
  p.Spot.SigmaPx = c.SizePx;
  p.Spot.PeakAdu = c.PeakAdu;
  if (c.Model == TSimSpotModel::Sinc2) {
    // First zero = wavelength x f / (pitch x pixel).
    g.Sensor.LensletFocalMm =
        c.SizePx * g.Sensor.PitchUm * g.Sensor.PixelUm * 1e-6 / (g.Sensor.WavelengthNm * 1e-6);
  }
  TSimCamera& cam = p.Camera;
  cam.HotPixels = 0;
  cam.Vignetting = 0;
  if (!c.Noise) {
    // Float pixels as well: rounding to whole ADU would put a fixed error of its own into faint
    // spots, which noise hides in a real frame.
    cam.ReadNoiseAdu = 0;
    cam.GainEPerAdu = 0;
    cam.Bits = 32;
  }
  const TSimPattern pattern = MakeSimPattern(p);
  const double full_flux = SimFullSpotFlux(g, p.Spot);

  struct TSums {
    std::vector<double> Systematic;  // per phase and axis
    double Square = 0;               // of the deviations from the systematic error
    int64_t Count = 0;
    int Missed = 0;
  };
  TSums refined, thresholded;
  double weight_sigma = 0;
  const TSpotOptions options{0.15, 0.5};
  for (int a = 0; a < c.Phases; ++a) {
    for (int b = 0; b < c.Phases; ++b) {
      // Phases off the symmetric ones, in both axes differently.
      const double fx = (a + 0.31) / c.Phases - 0.5;
      const double fy = (b + 0.67) / c.Phases - 0.5;
      std::vector<TSimSpot> spots;
      for (int i = 0; i < c.Across; ++i) {
        for (int j = 0; j < c.Across; ++j) {
          TSimSpot s;
          s.I = i;
          s.J = j;
          s.Lit = 1;
          s.CellX = s.X = kSpacing * (i + 0.5) + 12 + fx;
          s.CellY = s.Y = kSpacing * (j + 0.5) + 17 + fy;
          spots.push_back(s);
        }
      }
      TDoubleImage light(g.Width, g.Height);
      AddSimBackground(light, cam);
      AddSimSpots(light, spots, g, p.Spot, full_flux);
      std::vector<std::array<double, 2>> errors[2];
      for (int f = 0; f < c.Frames; ++f) {
        const TDoubleImage frame =
            ExposeSimFrame(p, pattern, light, cam.ExposureS, 1000 + 97 * (a * c.Phases + b) + f);
        TSpotField field = BuildSpotField(frame, kPitch, SimFullScale(cam));
        const TSHSpots found = DetectSpots(field, options);
        weight_sigma = field.GaussSigmaPx;
        // The rule before every spot was refined: only faint spots, with a weight of at least
        // 0.7 px.
        std::vector<double> peaks;
        for (const TSHSpot& s : found) peaks.push_back(s.Peak);
        TSpotField plain = field;
        plain.GaussSigmaPx = !peaks.empty() && Median(peaks) < 20 * field.Noise
                                 ? std::max(0.7, field.SpotSigmaPx)
                                 : 0;
        const TSpotField* fields[2] = {&field, &plain};
        for (int m = 0; m < 2; ++m) {
          for (const TSimSpot& s : spots) {
            const TSpotMeasure r =
                MeasureSpot(*fields[m], std::round(s.X), std::round(s.Y), 0.45 * kPitch, 3);
            if (!r.Ok) {
              ++(m == 0 ? refined : thresholded).Missed;
              continue;
            }
            errors[m].push_back({r.X - s.X, r.Y - s.Y});
          }
        }
      }
      for (int m = 0; m < 2; ++m) {
        TSums& sums = m == 0 ? refined : thresholded;
        for (int axis = 0; axis < 2; ++axis) {
          double mean = 0;
          for (const auto& e : errors[m]) mean += e[axis];
          mean /= std::max<size_t>(errors[m].size(), 1);
          sums.Systematic.push_back(mean);
          for (const auto& e : errors[m]) sums.Square += (e[axis] - mean) * (e[axis] - mean);
          sums.Count += static_cast<int64_t>(errors[m].size());
        }
      }
    }
  }
  auto figures = [&](const TSums& sums) {
    TBiasFigures f;
    double square = 0;
    for (const double e : sums.Systematic) {
      square += e * e;
      f.WorstPx = std::max(f.WorstPx, std::abs(e));
    }
    f.RmsPx = std::sqrt(square / static_cast<double>(sums.Systematic.size()));
    f.NoisePx = sums.Count > 0 ? std::sqrt(sums.Square / static_cast<double>(sums.Count)) : 0;
    const double per_phase = static_cast<double>(sums.Count) / sums.Systematic.size();
    f.StandardErrorPx = per_phase > 0 ? f.NoisePx / std::sqrt(per_phase) : 0;
    f.Missed = sums.Missed;
    return f;
  };
  return {figures(refined), figures(thresholded), weight_sigma};
}

}  // namespace orvo::test

#pragma once

// Reference and image evaluations made straight from the simulator's true spot displacements, so
// that the analysis is tested without the spot measurement in between.

#include <cmath>
#include <vector>

#include "mode_table.h"
#include "shared_bases.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/parameters.h"
#include "shcore/result.h"
#include "sim/sim_lenslets.h"
#include "sim/sim_params.h"
#include "sim/sim_random.h"
#include "sim/sim_zernike.h"

namespace orvo::testing {

inline TSimGeometry SimGeometry(double obstruction = 0) {
  TSimGeometry g;
  g.Sensor = DefaultSensor();
  g.Obstruction = obstruction;
  return g;
}

// The reference of a flat wavefront: every cell centre, with the grid of the geometry.
inline TSHReference SimReference(const TSimGeometry& g) {
  TSHReference reference;
  const double pitch = NominalPitchPx(g.Sensor);
  const double r = g.RotationDeg * M_PI / 180;
  reference.Grid = {true,
                    g.PupilX + g.OffsetX,
                    g.PupilY + g.OffsetY,
                    pitch * std::cos(r),
                    pitch * std::sin(r),
                    -pitch * std::sin(r),
                    pitch * std::cos(r),
                    pitch,
                    g.RotationDeg,
                    0};
  for (const TSimSpot& s : SimulateSpots(g, MakeSimWavefront({}))) {
    TSHSpot spot;
    spot.X = s.CellX;
    spot.Y = s.CellY;
    spot.Flux = s.Lit;
    spot.I = s.I;
    spot.J = s.J;
    reference.Spots.push_back(spot);
  }
  reference.Valid = true;
  reference.Width = g.Width;
  reference.Height = g.Height;
  return reference;
}

// One image of the wavefront: every reference lenslet's true displacement, plus Gaussian
// centroid noise of noise_px when a generator is given.
inline TSHImageEval SimImage(const TSimGeometry& g, const TSHReference& reference,
                             const std::vector<double>& zernike_nm, double noise_px = 0,
                             TSimRandom* random = nullptr) {
  TSHImageEval eval;
  eval.Spots.resize(reference.Spots.size());
  const std::vector<TSimSpot> spots = SimulateSpots(g, MakeSimWavefront(zernike_nm));
  for (const TSimSpot& s : spots) {
    for (size_t k = 0; k < reference.Spots.size(); ++k) {
      if (reference.Spots[k].I != s.I || reference.Spots[k].J != s.J) continue;
      TSHMeasSpot& m = eval.Spots[k];
      m.Valid = m.Found = true;
      m.DX = s.X - s.CellX;
      m.DY = s.Y - s.CellY;
      if (random != nullptr) {
        m.DX += noise_px * random->Normal();
        m.DY += noise_px * random->Normal();
      }
      m.X = reference.Spots[k].X + m.DX;
      m.Y = reference.Spots[k].Y + m.DY;
      m.Flux = s.Lit;
      break;
    }
  }
  eval.Stats.ValidCount = static_cast<int>(spots.size());
  eval.Valid = true;
  return eval;
}

inline TSHOptions ManualPupilOptions(const TSimGeometry& g, int order = 6) {
  TSHOptions options = DefaultOptions();
  options.ZernikeOrder = order;
  options.PupilManual = true;
  options.PupilX = g.PupilX;
  options.PupilY = g.PupilY;
  options.PupilR = g.PupilR;
  return options;
}

// A simulated measurement analysed from the true displacements: the default geometry, its
// reference, a manual pupil and the images added one by one.
struct SimAnalysis {
  TSimGeometry geometry;
  TSHReference reference;
  TSHImageEvals images;
  TSHOptions options;
  TSHSystem system = DefaultSystem();
  TSHResult result;

  explicit SimAnalysis(double obstruction = 0) : geometry(SimGeometry(obstruction)) {
    reference = SimReference(geometry);
    options = ManualPupilOptions(geometry);
    system.ObstructionPct = 100 * obstruction;
  }
  void AddImage(const std::vector<double>& zernike_nm) {
    images.push_back(SimImage(geometry, reference, zernike_nm));
  }
  // The images are numbered from 3, so that a number is never mistaken for a position.
  const TSHResult& Run() {
    TIntArray numbers;
    for (size_t i = 0; i < images.size(); ++i) numbers.push_back(static_cast<int>(i) + 3);
    AnalyzeWavefront(result, geometry.Sensor, system, options, reference, images, numbers,
                     &SharedBases());
    return result;
  }
};

}  // namespace orvo::testing

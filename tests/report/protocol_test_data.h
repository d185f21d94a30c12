#pragma once

// Measurements for the protocol tests: a simulated one analysed end to end, with a disabled and a
// failed entry between its images, so that the image numbers and the result's entries differ.

#include <string>
#include <vector>

#include "../shcore/sim_measurement.h"
#include "optics/psf_mtf.h"
#include "shcore/measurement.h"
#include "shcore/measurement_evaluation.h"
#include "shcore/result.h"
#include "sim/sim_random.h"

namespace orvo::testing {

struct ProtocolInputs {
  TSHMeasurement measurement = NewMeasurement();
  TSHReference reference;
  TSHResult result;
  TOpticsResult optics;
};

inline TZBasisCache& ProtocolBases() {
  static TZBasisCache cache;
  return cache;
}

// The true wavefront [nm] of the simulated measurements: defocus, astigmatism, coma, spherical.
inline std::vector<double> ProtocolTruth() {
  std::vector<double> c(28, 0.0);
  c[4] = 60;
  c[5] = 40;
  c[7] = 30;
  c[12] = 20;
  return c;
}

// Entries: 1 disabled, 2 .. images + 1 simulated (entry 3 enabled but failed), the first images
// of the wavefront with 0.02 px centroid noise.
inline ProtocolInputs SimulatedProtocol(int test_mode, int images, int order = 6) {
  const TSimGeometry g = SimGeometry();
  ProtocolInputs p;
  TSHMeasurement& m = p.measurement;
  m.Sensor = g.Sensor;
  m.System.TestMode = static_cast<TSHTestMode>(test_mode);
  m.Options = ManualPupilOptions(g, order);
  m.Options.RemoveDefocus = false;
  m.CalSource = csImage;
  m.RefImageFile = "/data/bench/reference.fits";
  p.reference = SimReference(g);
  p.reference.SourceText = "reference.fits";

  TSHImageItem disabled;
  disabled.FileName = "/data/bench/old.fits";
  disabled.Enabled = false;
  m.Images.push_back(disabled);
  TSimRandom random(11, 3);
  for (int k = 0; k < images; ++k) {
    TSHImageItem item;
    item.FileName = "/data/bench/spots_" + std::to_string(k + 1) + ".fits";
    item.Eval = SimImage(g, p.reference, ProtocolTruth(), 0.02, &random);
    m.Images.push_back(item);
    if (k == 0) {
      TSHImageItem failed;
      failed.FileName = "/data/bench/spots_bad.fits";
      failed.Eval.ErrorText = "spots_bad.fits: Cannot open the file.";
      m.Images.push_back(failed);
    }
  }
  const TSHCollectedEvals collected = CollectEvaluations(m);
  AnalyzeWavefront(p.result, m.Sensor, m.System, m.Options, p.reference, collected.Evals,
                   collected.Indices, &ProtocolBases());
  AddUnevaluatedImages(m, p.result);
  if (p.result.Valid) p.optics = ComputeOptics(p.result.Map, p.result.Mask, m.Sensor.WavelengthNm);
  return p;
}

}  // namespace orvo::testing

#pragma once

// The live tests' camera: the simulated set of the session tests opened with its pupil entered
// by hand, and frames of that set's wavefront with a defocus and tilts of their own, written
// into any folder as a camera program would.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/analysis_session.h"
#include "app/live_series.h"
#include "app/session_fixture.h"
#include "sim/sim_image_file.h"
#include "sim/sim_render.h"
#include "sim/sim_set.h"

namespace orvo::test {

// The wavefront of frame `number`: the set's astigmatism, coma and spherical aberration, the
// defocus given, and tilts that change from frame to frame as seeing moves the image.
inline std::vector<double> LiveFrameZernike(int number, double defocus_nm) {
  std::vector<double> zernike = SmallSimParams().ZernikeNm;
  zernike[1] = 25 * std::sin(number);
  zernike[2] = 25 * std::cos(number);
  zernike[4] = defocus_nm;
  return zernike;
}

// Writes frame `number` as a PNG file at `path`.
inline void WriteLiveFrame(const std::filesystem::path& path, int number, double defocus_nm) {
  const TSimParams p = SmallSimParams();
  const TSimShot shot = SimulateShot(p, MakeSimPattern(p), LiveFrameZernike(number, defocus_nm),
                                     kSimImageStream + static_cast<uint64_t>(number));
  WriteSimImage(path.string(), shot.Frame, TSimFormat::Png, p.Camera.Bits, p.Camera.ExposureS);
}

// Opens the simulated set in `session` with the simulation's pupil entered by hand and its
// reference built, and makes the live setup of it.
inline void OpenLiveSetup(AnalysisSession& session, FakeHost& host, const std::string& set,
                          TLiveSetup& setup) {
  ASSERT_TRUE(session.OpenSet(set));
  const TSimGeometry g = SmallSimParams().Geometry;
  host.edit = [g](TSHMeasurement& m) {
    m.Options.PupilManual = true;
    m.Options.PupilX = g.PupilX;
    m.Options.PupilY = g.PupilY;
    m.Options.PupilR = g.PupilR;
  };
  session.PupilChanged();
  ASSERT_TRUE(session.BuildReference(true)) << session.ReferenceMessage();
  std::string error;
  setup = MakeLiveSetup(session.Measurement(), session.Reference(), error);
  ASSERT_EQ(error, "");
}

// A mode of the result against the truth within the accuracy bounds of the analysis chain's
// tests with the pupil entered by hand: 2 % of the true value + 1 nm.
inline void ExpectMode(const TSHResult& result, int mode, double truth_nm) {
  ASSERT_GT(result.ModeCount, mode);
  EXPECT_NEAR(result.CoefNm[static_cast<size_t>(mode)], truth_nm, 0.02 * std::abs(truth_nm) + 1)
      << "mode " << mode;
}

}  // namespace orvo::test

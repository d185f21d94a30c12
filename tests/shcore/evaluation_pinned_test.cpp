// Pins the present results of measuring an image against its reference bit for bit, so that a
// change of the code's shape cannot move a single spot or change its validity unnoticed. The
// values below were taken from the code as it stood before the measurement was split into its
// four steps; they are not truth (evaluation_test.cpp checks accuracy against the simulator). A
// deliberate change of the measurement or of the spot detection has to renew them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "bit_hash.h"
#include "shcore/evaluation.h"
#include "shcore/parameters.h"
#include "sim_scene.h"

namespace orvo {
namespace {

using test::QuietSimParams;
using test::RenderSimSpots;
using test::THash;
using test::TrueSpots;

struct TEvalPin {
  const char* Name;
  int32_t Detected;
  int32_t ValidCount;
  uint64_t Hash;       // every spot, the statistics and the rim cells
  double PupilShiftX;  // pupil centre moved from the middle of the frame [px]
  double Obstruction;
  double PeakAdu;
  bool Noise;           // the simulator's read and photon noise, dark current and hot pixels
  bool DamagedLenslet;  // the reference spot of lenslet 0,0 moved 0.7 pitch towards 1,0
  std::vector<double> ZernikeNm;
};

// Wavefronts of the frames below, ANSI Zernike coefficients [nm].
const std::vector<double> kMixedModes = {0, 0, 0, 120, 300, -150, 80, 0, 200, -60, 0, 0, 100};
const std::vector<double> kTilted = {0, 2500, -4000, 0, 200};
const std::vector<double> kTiltedLeft = {0, 0, -20000, 0, 300};
const std::vector<double> kAstigmatic = {0, 0, 0, 60, 150};
const std::vector<double> kDefocused = {0, 0, 0, 0, 100};
const std::vector<double> kStrongDefocus = {0, 0, 0, 0, -3200};

// Frames that take every path of the walk but one: spots not reached, without a spot near the
// prediction, too faint and too far from it, saturated, and two lenslets on one spot. (No
// simulated frame here has a spot that leaves the image; evaluation_test.cpp makes one.)
const TEvalPin kPins[] = {
    {"noisy, mixed modes", 109, 109, 0x4c862dd01e66948du, 0, 0, 30000, true, false, kMixedModes},
    {"obstruction and tilt", 88, 88, 0xc9332a3a8f967eeeu, 7, 0.45, 30000, true, false, kTilted},
    {"pupil past the left border, tilted", 61, 50, 0xeb261ceb3fd2fdacu, -200, 0, 30000, true, false,
     kTiltedLeft},
    {"saturated spots", 113, 113, 0x9752e5b04fe3c3a9u, 0, 0, 120000, true, false, kAstigmatic},
    {"damaged reference", 109, 107, 0x677ae0e2564241e2u, 0, 0, 30000, false, true, kDefocused},
    // The walk starts in the dark middle and locks onto few lenslets: 7 valid spots of 88.
    {"strong defocus, large obstruction", 88, 7, 0x5f45779754203a6au, -5, 0.45, 30000, true, false,
     kStrongDefocus},
};

struct TPinScene {
  TSHReference Reference;
  TDoubleImage Plane;
};

TPinScene Scene(const TEvalPin& pin) {
  TSimParams p = QuietSimParams(520, 480, 180, pin.Obstruction);
  p.Geometry.PupilX += pin.PupilShiftX;
  p.Spot.PeakAdu = pin.PeakAdu;
  TPinScene scene;
  scene.Reference = ReferenceFromImage(RenderSimSpots(p, TrueSpots(p, {})), 0, p.Geometry.Sensor,
                                       {0.15, 0.5}, "reference.png");
  if (pin.DamagedLenslet) {
    TSHSpots& spots = scene.Reference.Spots;
    for (TSHSpot& s : spots) {
      if (s.I == 0 && s.J == 0) s.X += 0.7 * scene.Reference.Grid.Pitch;
    }
  }
  if (pin.Noise) p.Camera = DefaultSimParams().Camera;
  scene.Plane = RenderSimSpots(p, TrueSpots(p, pin.ZernikeNm));
  return scene;
}

uint64_t MeasuredHash(const TSHMeasured& m) {
  THash hash;
  for (const TSHMeasSpot& s : m.Spots) {
    hash.Add(static_cast<uint64_t>(s.Valid) | static_cast<uint64_t>(s.Found) << 1 |
             static_cast<uint64_t>(s.Saturated) << 2);
    for (const double v : {s.X, s.Y, s.DX, s.DY, s.Flux, s.Peak}) hash.Add(v);
  }
  const TSHImageStats& st = m.Stats;
  hash.Add(static_cast<uint64_t>(st.Detected) << 40 | static_cast<uint64_t>(st.ValidCount) << 20 |
           static_cast<uint64_t>(st.SaturatedCount));
  for (const double v :
       {st.ShiftX, st.ShiftY, st.MaxDeviation, st.Background, st.Noise, st.MedianFlux}) {
    hash.Add(v);
  }
  for (const TSHRimCell& c : m.Rim) {
    hash.Add(static_cast<uint64_t>(static_cast<uint32_t>(c.I)) << 32 | static_cast<uint32_t>(c.J));
    for (const double v : {c.X, c.Y, c.Flux}) hash.Add(v);
  }
  return hash.Value;
}

TEST(EvaluationPinnedTest, SpotsAndStatisticsStayTheSameBitForBit) {
  for (const TEvalPin& pin : kPins) {
    SCOPED_TRACE(pin.Name);
    const TPinScene scene = Scene(pin);
    ASSERT_TRUE(scene.Reference.Valid) << scene.Reference.ErrorText;
    const TSHMeasured m = MeasureAgainstReference(scene.Plane, 65535, scene.Reference.Spots,
                                                  scene.Reference.Grid.Pitch, {0.15, 0.5});
    EXPECT_EQ(m.Stats.Detected, pin.Detected);
    EXPECT_EQ(m.Stats.ValidCount, pin.ValidCount);
    const uint64_t hash = MeasuredHash(m);
    EXPECT_EQ(hash, pin.Hash) << std::hex << "0x" << hash;
  }
}

// An image evaluated in place, on several threads, in a field kept from the image before gives
// the pinned measurement, and its plane's storage ends in the field for the next image.
TEST(EvaluationPinnedTest, AnImageEvaluatedInPlaceGivesThePinnedMeasurement) {
  TSpotField field;
  for (const TEvalPin& pin : kPins) {
    SCOPED_TRACE(pin.Name);
    TPinScene scene = Scene(pin);
    const double* storage = scene.Plane.data();
    const TSHImageEval eval = EvaluateImageInPlace(std::move(scene.Plane), 65535, scene.Reference,
                                                   DefaultOptions(), field, 4);
    EXPECT_EQ(field.Signal.data(), storage);
    EXPECT_EQ(MeasuredHash({eval.Spots, eval.Stats, eval.Rim}), pin.Hash);
  }
}

}  // namespace
}  // namespace orvo

#include "shcore/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "sim_scene.h"
#include "spot_render.h"

namespace orvo {
namespace {

using test::NearestTrueSpot;
using test::QuietSimParams;
using test::RenderSimSpots;
using test::TrueSpotOf;
using test::TrueSpots;

constexpr double kFullScale = 65535;
const TSpotOptions kSpotOptions{0.15, 0.5};

// A simulated camera with a 6-pitch pupil and its reference measured from a flat wavefront.
struct TSimBench {
  TSimParams Params = QuietSimParams(520, 480, 180);
  std::vector<TSimSpot> ReferenceTruth = TrueSpots(Params, {});
  TSHReference Reference =
      ReferenceFromImage(RenderSimSpots(Params, ReferenceTruth), kFullScale, Params.Geometry.Sensor,
                         kSpotOptions, "reference.png");
  double Pitch = NominalPitchPx(Params.Geometry.Sensor);

  // The simulator's lenslet of reference spot k.
  const TSimSpot& TruthOf(size_t k) const {
    const TSimSpot* t =
        NearestTrueSpot(ReferenceTruth, Reference.Spots[k].X, Reference.Spots[k].Y, 0.3 * Pitch);
    EXPECT_NE(t, nullptr) << "reference spot " << k << " belongs to no simulated lenslet";
    return t ? *t : ReferenceTruth.front();
  }
};

const TSimBench& Bench() {
  static const TSimBench bench;
  return bench;
}

TEST(MeasureAgainstReference, DisplacementsAreTheSimulatedOnes) {
  const TSimBench& b = Bench();
  ASSERT_TRUE(b.Reference.Valid) << b.Reference.ErrorText;
  ASSERT_GT(b.Reference.Spots.size(), 100u);
  struct Case {
    const char* Name;
    std::vector<double> ZernikeNm;
  };
  const std::vector<Case> cases = {
      {"mixed modes up to spherical", {0, 0, 0, 120, 300, -150, 80, 0, 200, -60, 0, 0, 100}},
      // The rim spots move 20 px (two thirds of a pitch) inwards: only a walk that predicts
      // from the neighbours keeps them on their own lenslets.
      {"strong convergence", {0, 0, 0, 0, -2500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TSimSpot> truth = TrueSpots(b.Params, c.ZernikeNm);
    const TSHImageEval eval =
        EvaluateImage(RenderSimSpots(b.Params, truth), kFullScale, b.Reference, DefaultOptions());
    ASSERT_TRUE(eval.Valid) << eval.ErrorText;
    ASSERT_EQ(eval.Spots.size(), b.Reference.Spots.size());
    EXPECT_EQ(eval.Stats.ValidCount, static_cast<int>(b.Reference.Spots.size()));
    double largest = 0;
    for (size_t k = 0; k < eval.Spots.size(); ++k) {
      const TSimSpot& r = b.TruthOf(k);
      const TSimSpot* t = TrueSpotOf(truth, r.I, r.J);
      ASSERT_NE(t, nullptr);
      const TSHMeasSpot& s = eval.Spots[k];
      ASSERT_TRUE(s.Valid) << "lenslet " << r.I << "," << r.J;
      EXPECT_NEAR(s.DX, t->X - r.X, 0.03) << "lenslet " << r.I << "," << r.J;
      EXPECT_NEAR(s.DY, t->Y - r.Y, 0.03) << "lenslet " << r.I << "," << r.J;
      largest = std::max(largest, std::hypot(t->X - r.X, t->Y - r.Y));
    }
    EXPECT_GT(largest, 1.0);  // the wavefront really moved the spots
  }
}

TEST(MeasureAgainstReference, OverallShiftAndBlockedLenslets) {
  const TSimBench& b = Bench();
  struct Case {
    const char* Name;
    double ShiftX, ShiftY;
    std::vector<std::pair<int, int>> Blocked;  // simulator lenslets without a spot
  };
  const std::vector<Case> cases = {
      {"shift of 0.37 and 0.3 pitch", 11, -9, {}},
      {"blocked lenslets", 0, 0, {{1, 0}, {-2, 1}, {-2, 2}}},
      {"shifted and blocked", -9.5, 8, {{0, 0}, {2, -1}, {3, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TSimSpot> spots;
    for (TSimSpot s : b.ReferenceTruth) {
      bool blocked = false;
      for (const auto& [i, j] : c.Blocked) blocked = blocked || (s.I == i && s.J == j);
      if (blocked) continue;
      s.X += c.ShiftX;
      s.Y += c.ShiftY;
      spots.push_back(s);
    }
    const TSHImageEval eval =
        EvaluateImage(RenderSimSpots(b.Params, spots), kFullScale, b.Reference, DefaultOptions());
    ASSERT_TRUE(eval.Valid) << eval.ErrorText;
    EXPECT_NEAR(eval.Stats.ShiftX, c.ShiftX, 0.05);
    EXPECT_NEAR(eval.Stats.ShiftY, c.ShiftY, 0.05);
    int blocked_seen = 0;
    for (size_t k = 0; k < eval.Spots.size(); ++k) {
      const TSimSpot& r = b.TruthOf(k);
      const TSHMeasSpot& s = eval.Spots[k];
      bool blocked = false;
      for (const auto& [i, j] : c.Blocked) blocked = blocked || (r.I == i && r.J == j);
      if (blocked) {
        ++blocked_seen;
        EXPECT_FALSE(s.Valid) << "blocked lenslet " << r.I << "," << r.J << " took a spot";
        continue;
      }
      ASSERT_TRUE(s.Valid) << "lenslet " << r.I << "," << r.J;
      EXPECT_NEAR(s.DX, c.ShiftX, 0.03);
      EXPECT_NEAR(s.DY, c.ShiftY, 0.03);
    }
    EXPECT_EQ(blocked_seen, static_cast<int>(c.Blocked.size()));
    EXPECT_EQ(eval.Stats.ValidCount, static_cast<int>(b.Reference.Spots.size() - c.Blocked.size()));
    EXPECT_LT(eval.Stats.MaxDeviation, 0.01);
  }
}

TEST(MeasureAgainstReference, StartsAgainWhenTheMiddleLensletIsTooFaint) {
  // With a large obstruction the spot nearest to the middle of the pattern belongs to a partly
  // lit lenslet at the inner rim, too faint for the walk's flux test in these placements.
  for (const double offset : {5.0, 11.0}) {
    SCOPED_TRACE(offset);
    TSimParams p = QuietSimParams(420, 400, 150, 0.45);
    p.Geometry.OffsetX = offset;
    p.Geometry.OffsetY = 0.7 * offset;
    const double pitch = NominalPitchPx(p.Geometry.Sensor);
    const std::vector<TSimSpot> ref_truth = TrueSpots(p, {});
    const TSHReference reference = ReferenceFromImage(RenderSimSpots(p, ref_truth), kFullScale,
                                                      p.Geometry.Sensor, kSpotOptions, "ref.png");
    ASSERT_TRUE(reference.Valid) << reference.ErrorText;
    const std::vector<TSimSpot> truth = TrueSpots(p, {0, 0, 0, 0, 200});
    const TSHImageEval eval =
        EvaluateImage(RenderSimSpots(p, truth), kFullScale, reference, DefaultOptions());
    ASSERT_TRUE(eval.Valid) << eval.ErrorText;
    EXPECT_GE(eval.Stats.ValidCount, 0.9 * static_cast<double>(reference.Spots.size()));
    for (size_t k = 0; k < eval.Spots.size(); ++k) {
      if (!eval.Spots[k].Valid) continue;
      const TSimSpot* r =
          NearestTrueSpot(ref_truth, reference.Spots[k].X, reference.Spots[k].Y, 0.3 * pitch);
      ASSERT_NE(r, nullptr);
      const TSimSpot* t = TrueSpotOf(truth, r->I, r->J);
      ASSERT_NE(t, nullptr);
      EXPECT_NEAR(eval.Spots[k].DX, t->X - r->X, 0.03);
      EXPECT_NEAR(eval.Spots[k].DY, t->Y - r->Y, 0.03);
    }
  }
}

// Hand-made lattices: reference spots at exact grid points, image spots drawn where a case
// wants them.
constexpr double kPitch = 30;
constexpr double kSigma = 1.8;

struct THandScene {
  TSHSpots Reference;                  // the lattice spots, I along x, J along y
  std::vector<test::TTrueSpot> Image;  // spots of the image
};

THandScene HandLattice(int ni, int nj) {
  THandScene scene;
  for (int i = 0; i < ni; ++i) {
    for (int j = 0; j < nj; ++j) {
      const double x = 40 + i * kPitch;
      const double y = 40 + j * kPitch;
      scene.Reference.push_back({x, y, 1000, 100, false, i, j});
      scene.Image.push_back({x, y, i, j, 1000});
    }
  }
  return scene;
}

size_t IndexOf(const TSHSpots& spots, int i, int j) {
  for (size_t k = 0; k < spots.size(); ++k) {
    if (spots[k].I == i && spots[k].J == j) return k;
  }
  ADD_FAILURE() << "no lenslet " << i << "," << j;
  return 0;
}

TDoubleImage HandFrame(const THandScene& scene) {
  return test::RenderFrame(360, 260, scene.Image, kSigma, 100, 1.0, 7);
}

TEST(MeasureAgainstReference, AcceptanceRulesAndTheWalkThroughValidSpotsOnly) {
  struct Case {
    const char* Name;
    double ShiftPitches;  // of lenslet (6, 2) along y
    double FluxFactor;
    bool Valid;
    TSHSpotLoss Loss;
  };
  const Case cases[] = {
      {"0.30 pitch from the prediction", 0.30, 1.0, true, slNone},
      {"0.40 pitch from the prediction", 0.40, 1.0, false, slFar},
      {"faint spot below the flux limit", 0.0, 0.3, false, slFaint},
      {"dim spot above the flux limit", 0.0, 0.7, true, slNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THandScene scene = HandLattice(7, 5);
    // Lenslet (7, 2) hangs on (6, 2) alone, so the walk reaches it only through (6, 2).
    scene.Reference.push_back({40 + 7 * kPitch, 40 + 2 * kPitch, 1000, 100, false, 7, 2});
    scene.Image.push_back({40 + 7 * kPitch, 40 + 2 * kPitch, 7, 2, 1000});
    const size_t k = IndexOf(scene.Reference, 6, 2);
    scene.Image[k].Y += c.ShiftPitches * kPitch;
    scene.Image[k].Peak *= c.FluxFactor;
    const TSHMeasured m =
        MeasureAgainstReference(HandFrame(scene), 0, scene.Reference, kPitch, kSpotOptions);
    const TSHMeasSpot& s = m.Spots[k];
    EXPECT_TRUE(s.Found);
    EXPECT_NEAR(s.Y, scene.Image[k].Y, 0.1);
    EXPECT_EQ(s.Valid, c.Valid);
    EXPECT_EQ(s.Loss, c.Loss);
    if (c.Valid) {
      EXPECT_NEAR(s.DY, c.ShiftPitches * kPitch, 0.1);
    }
    const TSHMeasSpot& spur = m.Spots.back();
    EXPECT_EQ(spur.Valid, c.Valid);
    EXPECT_EQ(spur.Found, c.Valid);  // never visited behind a rejected lenslet
    EXPECT_EQ(spur.Loss, c.Valid ? slNone : slNotReached);
    EXPECT_EQ(m.Stats.ValidCount, static_cast<int>(scene.Reference.size()) - (c.Valid ? 0 : 2));
  }
}

TEST(MeasureAgainstReference, NeighboursOnOneSpotAreBothDropped) {
  THandScene scene = HandLattice(8, 6);
  const size_t a = IndexOf(scene.Reference, 1, 1);
  const size_t b = IndexOf(scene.Reference, 2, 1);
  // A damaged reference puts B's spot 0.3 pitch from A's; the image has one spot between them,
  // so both lenslets centroid the same light, each close enough to its prediction to pass.
  scene.Reference[b].X = scene.Reference[a].X + 0.3 * kPitch;
  const double shared_x = scene.Reference[a].X + 0.15 * kPitch;
  scene.Image[a].X = shared_x;
  scene.Image.erase(scene.Image.begin() + static_cast<std::ptrdiff_t>(b));
  const TSHMeasured m =
      MeasureAgainstReference(HandFrame(scene), 0, scene.Reference, kPitch, kSpotOptions);
  for (const size_t k : {a, b}) {
    EXPECT_TRUE(m.Spots[k].Found);
    EXPECT_NEAR(m.Spots[k].X, shared_x, 0.1);
    // Within 0.15 pitch of its reference, and so within 0.35 pitch of every prediction that its
    // neighbours can give: only the duplicate check can reject it.
    EXPECT_LT(std::fabs(m.Spots[k].X - scene.Reference[k].X), 0.35 * kPitch);
    EXPECT_FALSE(m.Spots[k].Valid);
    EXPECT_EQ(m.Spots[k].Loss, slDuplicate);
  }
  EXPECT_EQ(m.Stats.ValidCount, static_cast<int>(scene.Reference.size()) - 2);
}

// A lattice whose column I = -1 lies 6 px from the left border of the frame, so that a shift
// of the image to the left can carry its spots off the frame.
THandScene LatticeAtTheBorder() {
  THandScene scene = HandLattice(7, 5);
  for (int j = 0; j < 5; ++j) {
    scene.Reference.push_back({6, 40 + j * kPitch, 1000, 100, false, -1, j});
    scene.Image.push_back({6, 40 + j * kPitch, -1, j, 1000});
  }
  return scene;
}

TEST(MeasureAgainstReference, EveryLostLensletSaysWhy) {
  struct Case {
    const char* Name;
    double ShiftX;      // of the whole image [px]
    int BlockedI;       // lenslet (BlockedI, 2) has no spot; -2 = none
    double Saturation;  // saturation level; lenslet (3, 2) is 3 times brighter and clipped
    int LostI;          // the lenslets (LostI, J) expected lost; -2 = none
    TSHSpotLoss Loss;
  };
  const Case cases[] = {
      // 13 px left, less than half a pitch, so that the overall shift pairs every spot with its
      // own lenslet: the border column's spots lie 7 px beyond the frame, where none of their
      // light reaches it.
      {"spots carried off the frame", -13, -2, 0, -1, slOutside},
      {"a lenslet without light", 0, 4, 0, 4, slNoSpot},
      {"a saturated spot stays valid", 0, -2, 1500, -2, slNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THandScene scene = LatticeAtTheBorder();
    std::vector<test::TTrueSpot> image;
    for (test::TTrueSpot s : scene.Image) {
      if (s.I == c.BlockedI && s.J == 2) continue;
      if (c.Saturation > 0 && s.I == 3 && s.J == 2) s.Peak *= 3;
      s.X += c.ShiftX;
      image.push_back(s);
    }
    scene.Image = image;
    TDoubleImage plane = HandFrame(scene);
    if (c.Saturation > 0) {
      for (double& v : plane.values()) v = std::min(v, c.Saturation);
    }
    const TSHMeasured m =
        MeasureAgainstReference(plane, c.Saturation, scene.Reference, kPitch, kSpotOptions);
    int lost = 0;
    for (size_t k = 0; k < m.Spots.size(); ++k) {
      const TSHSpot& r = scene.Reference[k];
      const TSHMeasSpot& s = m.Spots[k];
      const bool expect_lost = r.I == c.LostI && (c.Loss == slOutside || r.J == 2);
      SCOPED_TRACE(testing::Message() << "lenslet " << r.I << "," << r.J);
      EXPECT_EQ(s.Loss, expect_lost ? c.Loss : slNone);
      EXPECT_EQ(s.Valid, !expect_lost);
      EXPECT_EQ(s.Found, !expect_lost);
      EXPECT_EQ(s.Saturated, c.Saturation > 0 && r.I == 3 && r.J == 2);
      lost += expect_lost ? 1 : 0;
    }
    EXPECT_EQ(m.Stats.ValidCount, static_cast<int>(scene.Reference.size()) - lost);
    EXPECT_EQ(m.Stats.SaturatedCount, c.Saturation > 0 ? 1 : 0);
  }
}

TEST(MeasureAgainstReference, NothingMeasuredMeansNotReached) {
  const THandScene scene = HandLattice(4, 3);
  for (const TSHMeasured& m :
       {MeasureAgainstReference(HandFrame(scene), 0, scene.Reference, 3, kSpotOptions),
        MeasureAgainstReference(TDoubleImage(360, 260, 100.0), 0, scene.Reference, kPitch,
                                kSpotOptions)}) {
    ASSERT_EQ(m.Spots.size(), scene.Reference.size());
    for (const TSHMeasSpot& s : m.Spots) EXPECT_EQ(s.Loss, slNotReached);
  }
}

TSHReference HandReference(const TSHSpots& spots, int width, int height) {
  TSHReference r;
  r.Valid = true;
  r.Spots = spots;
  r.Grid = {true, 40, 40, kPitch, 0, 0, kPitch, kPitch, 0, 0};
  r.Width = width;
  r.Height = height;
  return r;
}

TEST(EvaluateImage, MessagesAndTheTwelveSpotLimit) {
  const THandScene full = HandLattice(4, 3);  // 12 lenslets
  THandScene eleven = full;
  eleven.Image.pop_back();
  const TDoubleImage plane = HandFrame(full);
  TSHReference invalid = HandReference(full.Reference, 0, 0);
  invalid.Valid = false;
  struct Case {
    const char* Name;
    TSHReference Reference;
    TDoubleImage Plane;
    bool Valid;
    std::string Error;
  };
  const std::vector<Case> cases = {
      {"twelve valid spots", HandReference(full.Reference, 360, 260), plane, true, ""},
      {"eleven valid spots", HandReference(full.Reference, 360, 260), HandFrame(eleven), false,
       "only 11 valid spots"},
      {"no reference", invalid, plane, false, "no reference"},
      {"another size", HandReference(full.Reference, 300, 260), plane, false,
       "image 360x260 differs from the reference 300x260"},
      {"reference of unknown size", HandReference(full.Reference, 0, 0), plane, true, ""},
      {"empty plane", HandReference(full.Reference, 0, 0), TDoubleImage(), false,
       "only 0 valid spots"},
      {"tiny plane", HandReference(full.Reference, 0, 0), TDoubleImage(3, 2, 7.0), false,
       "only 0 valid spots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSHImageEval eval = EvaluateImage(c.Plane, 0, c.Reference, DefaultOptions());
    EXPECT_EQ(eval.Valid, c.Valid);
    EXPECT_EQ(eval.ErrorText, c.Error);
    if (c.Error == "no reference" || c.Error.starts_with("image ")) {
      EXPECT_TRUE(eval.Spots.empty());
    } else {
      EXPECT_EQ(eval.Spots.size(), full.Reference.size());
    }
  }
}

TEST(EvaluateImage, NanPixelsSpoilOnlyTheSpotsTheyCover) {
  const TSimBench& b = Bench();
  const std::vector<double> z = {0, 0, 0, 0, 400};
  const std::vector<TSimSpot> truth = TrueSpots(b.Params, z);
  TDoubleImage plane = RenderSimSpots(b.Params, truth);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A dead block over the spot of the central lenslet and a dead column across the frame.
  const TSimSpot* centre = TrueSpotOf(truth, 0, 0);
  ASSERT_NE(centre, nullptr);
  const int cx = static_cast<int>(std::lround(centre->X));
  const int cy = static_cast<int>(std::lround(centre->Y));
  for (int r = cy - 5; r <= cy + 5; ++r) {
    for (int c = cx - 5; c <= cx + 5; ++c) plane(r, c) = nan;
  }
  for (int r = 0; r < plane.height(); ++r) plane(r, 7) = nan;

  const TSHImageEval eval = EvaluateImage(plane, kFullScale, b.Reference, DefaultOptions());
  ASSERT_TRUE(eval.Valid) << eval.ErrorText;
  EXPECT_TRUE(std::isfinite(eval.Stats.Background));
  EXPECT_TRUE(std::isfinite(eval.Stats.Noise));
  EXPECT_TRUE(std::isfinite(eval.Stats.MedianFlux));
  int valid = 0;
  for (size_t k = 0; k < eval.Spots.size(); ++k) {
    const TSimSpot& r = b.TruthOf(k);
    const TSHMeasSpot& s = eval.Spots[k];
    if (r.I == 0 && r.J == 0) {
      EXPECT_FALSE(s.Valid) << "the dead block hides this spot";
      continue;
    }
    if (!s.Valid) continue;
    ++valid;
    const TSimSpot* t = TrueSpotOf(truth, r.I, r.J);
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(s.DX, t->X - r.X, 0.03);
    EXPECT_NEAR(s.DY, t->Y - r.Y, 0.03);
  }
  EXPECT_EQ(valid, static_cast<int>(b.Reference.Spots.size()) - 1);
}

// A reference of n x n lenslets at pitch 30 with evaluations whose spots are all valid.
TEST(AutoPupil, FullyLitSquareGridGivesItsCentroidAndArea) {
  const THandScene scene = HandLattice(10, 10);
  const TSHReference reference = HandReference(scene.Reference, 0, 0);
  TSHImageEval eval;
  eval.Valid = true;
  eval.Spots.assign(scene.Reference.size(), TSHMeasSpot{true, true, 0, 0, 0, 0, 5000, 0, false});
  const double cx = 40 + 4.5 * kPitch;
  for (const double o : {0.0, 0.4}) {
    SCOPED_TRACE(o);
    const TSHPupil p = AutoPupil(reference, {eval, eval}, o);
    ASSERT_TRUE(p.Valid);
    EXPECT_NEAR(p.CentreX, cx, 1e-9);
    EXPECT_NEAR(p.CentreY, cx, 1e-9);
    EXPECT_NEAR(p.RadiusPx, std::sqrt(100 * kPitch * kPitch / ((1 - o * o) * std::numbers::pi)),
                1e-9);
  }
}

TEST(AutoPupil, InvalidWithoutEnoughLitLenslets) {
  const THandScene scene = HandLattice(4, 4);
  const TSHReference reference = HandReference(scene.Reference, 0, 0);
  // Three images; a lenslet counts when it is valid in at least two of them.
  auto image = [&](int valid_lenslets) {
    TSHImageEval e;
    e.Valid = true;
    e.Spots.resize(scene.Reference.size());
    for (int k = 0; k < valid_lenslets; ++k) e.Spots[k] = {true, true, 0, 0, 0, 0, 5000, 0, false};
    return e;
  };
  TSHImageEval failed = image(16);
  failed.Valid = false;
  TSHReference no_reference = reference;
  no_reference.Valid = false;
  EXPECT_FALSE(AutoPupil(reference, {}, 0).Valid);
  EXPECT_FALSE(AutoPupil(no_reference, {image(16)}, 0).Valid);
  EXPECT_FALSE(AutoPupil(reference, {failed, failed}, 0).Valid);
  EXPECT_FALSE(AutoPupil(reference, {image(3), image(3), image(16)}, 0).Valid);
  EXPECT_TRUE(AutoPupil(reference, {image(4), image(4), image(16)}, 0).Valid);
}

TEST(AutoPupil, FindsTheSimulatedPupil) {
  for (const double obstruction : {0.0, 0.35}) {
    SCOPED_TRACE(obstruction);
    const TSimParams p = QuietSimParams(560, 520, 210, obstruction);
    const double pitch = NominalPitchPx(p.Geometry.Sensor);
    const std::vector<TSimSpot> truth = TrueSpots(p, {});
    const TSHReference reference = ReferenceFromImage(
        RenderSimSpots(p, truth), kFullScale, p.Geometry.Sensor, kSpotOptions, "reference.png");
    ASSERT_TRUE(reference.Valid) << reference.ErrorText;
    const TSHImageEval eval =
        EvaluateImage(RenderSimSpots(p, TrueSpots(p, {0, 0, 0, 80, 150, 0, 0, 60})), kFullScale,
                      reference, DefaultOptions());
    ASSERT_TRUE(eval.Valid) << eval.ErrorText;
    // The reference keeps only the cells lit at least half; the rim cells of the image, which
    // the reference left out, hold the lit area beyond them.
    ASSERT_LT(reference.Spots.size(), truth.size());
    ASSERT_FALSE(eval.Rim.empty());
    for (const TSHRimCell& cell : eval.Rim) {
      const TSimSpot* t = NearestTrueSpot(truth, cell.X, cell.Y, 0.1 * pitch);
      if (t == nullptr) continue;  // a dark cell outside the pupil
      EXPECT_NEAR(cell.Flux / SimFullSpotFlux(p.Geometry, p.Spot), t->Lit, 0.01)
          << cell.I << "," << cell.J;
    }
    const TSHPupil pupil = AutoPupil(reference, {eval}, obstruction);
    ASSERT_TRUE(pupil.Valid);
    EXPECT_NEAR(pupil.CentreX, p.Geometry.PupilX, 0.01 * pitch);
    EXPECT_NEAR(pupil.CentreY, p.Geometry.PupilY, 0.01 * pitch);
    EXPECT_NEAR(pupil.RadiusPx, p.Geometry.PupilR, 0.01 * pitch);
    // Without the rim cells the estimate sees only the reference's lenslets and comes out an
    // eighth of a pitch or more too small.
    TSHImageEval without = eval;
    without.Rim.clear();
    EXPECT_LT(AutoPupil(reference, {without}, obstruction).RadiusPx,
              p.Geometry.PupilR - 0.1 * pitch);
  }
}

}  // namespace
}  // namespace orvo

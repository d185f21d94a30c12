#include "shcore/spots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "centroid_bias.h"
#include "common/rank_select.h"
#include "shcore/lattice.h"
#include "spot_render.h"

namespace orvo {
namespace {

using test::RenderFrame;
using test::TLattice;
using test::TTrueSpot;

const TSpotOptions kDefaultOptions{0.15, 0.5};

// For every true spot the measured spot nearest to it, or nullptr when none lies within
// `radius`.
std::vector<const TSHSpot*> MatchSpots(const std::vector<TTrueSpot>& truth, const TSHSpots& found,
                                       double radius) {
  std::vector<const TSHSpot*> match;
  for (const TTrueSpot& t : truth) {
    const TSHSpot* best = nullptr;
    double best_d = radius;
    for (const TSHSpot& s : found) {
      const double d = std::hypot(s.X - t.X, s.Y - t.Y);
      if (d < best_d) {
        best_d = d;
        best = &s;
      }
    }
    match.push_back(best);
  }
  return match;
}

// A 40 x 30 lattice of pitch 30 px with sub-pixel offsets that differ from spot to spot.
struct TGridFrame {
  std::vector<TTrueSpot> truth;
  TDoubleImage plane;
};

TGridFrame Grid40x30(double noise, double sigma = 1.5, double peak = 1000, unsigned seed = 7) {
  const TLattice lattice{615.37, 465.81, 30.13, 0.4};
  TGridFrame frame;
  for (int i = -20; i < 20; ++i) {
    for (int j = -15; j < 15; ++j) {
      double x, y;
      lattice.Position(i, j, x, y);
      frame.truth.push_back({x, y, i, j, peak});
    }
  }
  frame.plane = RenderFrame(1230, 930, frame.truth, sigma, 100, noise, seed);
  return frame;
}

TEST(SpotsTest, NoiseFreeGridIsFoundIndexedAndCentroidedExactly) {
  const TGridFrame frame = Grid40x30(0);
  TSHSpots spots = FindSpots(frame.plane, 30.13, 0, kDefaultOptions);
  ASSERT_EQ(spots.size(), 1200u);
  const auto match = MatchSpots(frame.truth, spots, 5);
  double worst = 0;
  for (size_t k = 0; k < match.size(); ++k) {
    ASSERT_NE(match[k], nullptr) << "spot " << k;
    worst =
        std::max(worst, std::hypot(match[k]->X - frame.truth[k].X, match[k]->Y - frame.truth[k].Y));
  }
  EXPECT_LT(worst, 0.02);

  const TSHGrid grid = IndexLattice(spots, 0);
  ASSERT_TRUE(grid.Valid);
  ASSERT_EQ(spots.size(), 1200u);
  // Without holes: the indices fill a 40 x 30 rectangle exactly once each.
  int min_i = spots.front().I, min_j = spots.front().J;
  for (const TSHSpot& s : spots) {
    min_i = std::min(min_i, s.I);
    min_j = std::min(min_j, s.J);
  }
  for (size_t k = 0; k < spots.size(); ++k) {
    EXPECT_EQ(spots[k].I - min_i, static_cast<int>(k / 30));
    EXPECT_EQ(spots[k].J - min_j, static_cast<int>(k % 30));
  }
  EXPECT_NEAR(grid.Pitch, 30.13, 1e-3);
  EXPECT_NEAR(grid.RotationDeg, 0.4, 1e-3);
}

TEST(SpotsTest, NoisyGridAtPeakSnr50) {
  const TGridFrame frame = Grid40x30(1000.0 / 50);
  TSpotField field = BuildSpotField(frame.plane, 30.13, 0);
  // Spot wings in the samples raise both figures a little.
  EXPECT_NEAR(field.Noise, 20, 2.5);
  EXPECT_NEAR(field.Background, 100, 3);
  const TSHSpots spots = DetectSpots(field, kDefaultOptions);
  EXPECT_EQ(spots.size(), 1200u);
  // A pixel-integrated Gaussian of sigma 1.5 has about 1.53 px width; bright spots too are
  // refined with a weight of that width.
  EXPECT_NEAR(field.SpotSigmaPx, 1.53, 0.15);
  EXPECT_DOUBLE_EQ(field.GaussSigmaPx, std::max(1.2, field.SpotSigmaPx));
  EXPECT_DOUBLE_EQ(field.RadiusPx, std::min(0.45 * 30.13, 3 * field.SpotSigmaPx + 2));
  const auto match = MatchSpots(frame.truth, spots, 5);
  double sum2 = 0;
  for (size_t k = 0; k < match.size(); ++k) {
    ASSERT_NE(match[k], nullptr) << "spot " << k;
    sum2 +=
        std::pow(match[k]->X - frame.truth[k].X, 2) + std::pow(match[k]->Y - frame.truth[k].Y, 2);
  }
  EXPECT_LT(std::sqrt(sum2 / match.size()), 0.05);
}

TEST(SpotsTest, GaussianRefinementBeatsTheThresholdOnFaintSpots) {
  // Peak 12 x noise.
  const TGridFrame frame = Grid40x30(10, 1.5, 120, 11);
  TSpotField field = BuildSpotField(frame.plane, 30.13, 0);
  const TSHSpots spots = DetectSpots(field, kDefaultOptions);
  EXPECT_DOUBLE_EQ(field.GaussSigmaPx, std::max(1.2, field.SpotSigmaPx));
  EXPECT_NEAR(field.SpotSigmaPx, 1.53, 0.3);
  const auto match = MatchSpots(frame.truth, spots, 5);
  double sum2 = 0;
  int found = 0;
  for (size_t k = 0; k < match.size(); ++k) {
    if (!match[k]) continue;
    ++found;
    sum2 +=
        std::pow(match[k]->X - frame.truth[k].X, 2) + std::pow(match[k]->Y - frame.truth[k].Y, 2);
  }
  EXPECT_GT(found, 1150);
  EXPECT_LT(std::sqrt(sum2 / found), 0.15);

  // The refinement beats the thresholded centroid alone on the same spots.
  TSpotField plain = field;
  plain.GaussSigmaPx = 0;
  double refined2 = 0, plain2 = 0;
  for (size_t k = 0; k < frame.truth.size(); ++k) {
    const TTrueSpot& t = frame.truth[k];
    const TSpotMeasure a = MeasureSpot(field, std::round(t.X), std::round(t.Y), 0.45 * 30.13, 3);
    const TSpotMeasure b = MeasureSpot(plain, std::round(t.X), std::round(t.Y), 0.45 * 30.13, 3);
    ASSERT_TRUE(a.Ok && b.Ok);
    refined2 += std::pow(a.X - t.X, 2) + std::pow(a.Y - t.Y, 2);
    plain2 += std::pow(b.X - t.X, 2) + std::pow(b.Y - t.Y, 2);
  }
  EXPECT_LT(refined2, 0.8 * plain2);
}

// The systematic error over the sub-pixel positions of noise-free spots stays within 0.002 px
// RMS and 0.004 px at worst, for small and wide Gaussian spots and for square-lenslet
// diffraction spots; the thresholded centroid alone misses that by far.
TEST(SpotsTest, CentroidsCarryNoPixelPhaseBias) {
  struct Case {
    TSimSpotModel model;
    double size_px;
  };
  for (const Case& c : {Case{TSimSpotModel::Gauss, 0.8}, Case{TSimSpotModel::Gauss, 1.8},
                        Case{TSimSpotModel::Gauss, 3.0}, Case{TSimSpotModel::Sinc2, 2.5}}) {
    SCOPED_TRACE(testing::Message()
                 << (c.model == TSimSpotModel::Gauss ? "Gaussian " : "sinc^2 ") << c.size_px);
    test::TBiasCase bias;
    bias.Model = c.model;
    bias.SizePx = c.size_px;
    bias.Phases = 4;
    bias.Across = 4;
    const test::TBiasResult r = test::MeasureCentroidBias(bias);
    EXPECT_EQ(r.Refined.Missed, 0);
    EXPECT_LE(r.Refined.RmsPx, 0.002);
    EXPECT_LE(r.Refined.WorstPx, 0.004);
    if (c.size_px < 2) {
      EXPECT_GT(r.Thresholded.WorstPx, 0.008);
    }
  }
}

TEST(SpotsTest, GradientBackgroundAndColumnStripes) {
  const TLattice lattice{45.2, 40.7, 30, 0};
  std::vector<TTrueSpot> spots;
  for (int i = 0; i < 19; ++i) {
    for (int j = 0; j < 14; ++j) {
      double x, y;
      lattice.Position(i, j, x, y);
      spots.push_back({x, y, i, j, 800});
    }
  }
  const double noise = 8;
  TDoubleImage clean = RenderFrame(600, 450, spots, 1.5, 0, noise, 3);
  TDoubleImage striped = clean;
  const int spot_column = 45 + 3 * 30;    // through the centres of the fourth spot column
  const int empty_column = 300 + 15 - 5;  // between two spot columns
  for (int r = 0; r < 450; ++r) {
    for (int c = 0; c < 600; ++c) {
      const double gradient = 200 + 0.3 * c + 0.2 * r;
      clean(r, c) += gradient;
      striped(r, c) += gradient;
    }
    striped(r, spot_column) += 20 * noise;
    striped(r, empty_column) += 20 * noise;
  }
  const TSHSpots without = FindSpots(clean, 30, 0, kDefaultOptions);
  const TSHSpots with = FindSpots(striped, 30, 0, kDefaultOptions);
  ASSERT_EQ(without.size(), spots.size());
  ASSERT_EQ(with.size(), spots.size());
  const auto match_without = MatchSpots(spots, without, 5);
  const auto match_with = MatchSpots(spots, with, 5);
  double worst_bias = 0;
  double worst_error = 0;
  for (size_t k = 0; k < spots.size(); ++k) {
    ASSERT_TRUE(match_with[k] && match_without[k]);
    worst_error = std::max(worst_error, std::hypot(match_without[k]->X - spots[k].X,
                                                   match_without[k]->Y - spots[k].Y));
    if (spots[k].I == 3) {
      worst_bias = std::max(worst_bias, std::hypot(match_with[k]->X - match_without[k]->X,
                                                   match_with[k]->Y - match_without[k]->Y));
    }
  }
  EXPECT_LT(worst_error, 0.1);  // the gradient is taken out with the background map
  EXPECT_LT(worst_bias, 0.05);
}

TEST(SpotsTest, CloseSpotsLeaveOnlyTheBrighter) {
  std::vector<TTrueSpot> spots;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) spots.push_back({30.0 + 30 * i, 30.0 + 30 * j, i, j, 1000});
  }
  // A fainter spot 12 px (0.4 pitch) right of lenslet (2, 2).
  std::vector<TTrueSpot> all = spots;
  all.push_back({102.0, 90.0, 0, 0, 600});
  const TDoubleImage plane = RenderFrame(210, 210, all, 1.5, 50, 2, 5);
  const TSHSpots found = FindSpots(plane, 30, 0, kDefaultOptions);
  ASSERT_EQ(found.size(), spots.size());
  const auto match = MatchSpots(spots, found, 1.0);
  for (const TSHSpot* m : match) EXPECT_NE(m, nullptr);
  for (const TSHSpot& s : found) EXPECT_GT(std::hypot(s.X - 102.0, s.Y - 90.0), 5);
}

TEST(SpotsTest, SaturationNeedsTwoPixelsAtFullScale) {
  const std::vector<TTrueSpot> spot = {{20.3, 20.6, 0, 0, 1000}};
  struct Case {
    int full_pixels;
    double level;
    bool saturated;
  };
  for (const Case& c :
       {Case{0, 4000, false}, Case{1, 4000, false}, Case{2, 4000, true}, Case{2, 0, false}}) {
    TDoubleImage plane = RenderFrame(40, 40, spot, 1.5, 100, 0);
    if (c.full_pixels >= 1) plane(21, 20) = 4000;
    // 0.995 of full scale counts as full.
    if (c.full_pixels >= 2) plane(20, 20) = 0.995 * 4000;
    TSpotField field = BuildSpotField(plane, 30, c.level);
    const TSpotMeasure m = MeasureSpot(field, 20, 20, 0.45 * 30, 3);
    ASSERT_TRUE(m.Ok);
    EXPECT_EQ(m.Saturated, c.saturated) << c.full_pixels << " pixels, level " << c.level;
  }
}

TEST(SpotsTest, MeasureSpotHandlesTheBorder) {
  const std::vector<TTrueSpot> spot = {{2.2, 20.4, 0, 0, 1000}};
  const TDoubleImage plane = RenderFrame(40, 40, spot, 1.2, 100, 0);
  const TSpotField field = BuildSpotField(plane, 30, 0);
  const TSpotMeasure m = MeasureSpot(field, 2, 20, 6, 3);
  ASSERT_TRUE(m.Ok);
  // The aperture reaches column 0 although the search box stops at column 1.
  EXPECT_NEAR(m.X, 2.2, 0.05);
  EXPECT_NEAR(m.Y, 20.4, 0.05);
  // A search box squeezed to fewer than three columns by the border fails.
  EXPECT_FALSE(MeasureSpot(field, -1.5, 20, 2.4, 3).Ok);
}

TEST(SpotsTest, UnusablePlanesGiveNoSpots) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TTrueSpot> one = {{20, 3.5, 0, 0, 1000}};
  struct Case {
    const char* name;
    TDoubleImage plane;
    double pitch;
  };
  const Case cases[] = {
      {"empty", TDoubleImage(), 30},
      {"constant", TDoubleImage(300, 200, 500), 30},
      {"all NaN", TDoubleImage(300, 200, nan), 30},
      {"8 x 8", RenderFrame(8, 8, {{4, 4, 0, 0, 1000}}, 1.5), 5},
      {"7 rows", RenderFrame(40, 7, one, 1.5), 30},
      {"pitch below 4", RenderFrame(40, 40, {{20, 20, 0, 0, 1000}}, 1.0), 3.9},
      {"NaN pitch", RenderFrame(40, 40, {{20, 20, 0, 0, 1000}}, 1.0), nan},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(FindSpots(c.plane, c.pitch, 65535, kDefaultOptions).empty()) << c.name;
  }
}

TEST(SpotsTest, NanPixelsDoNotSpoilTheirNeighbours) {
  std::vector<TTrueSpot> spots;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) spots.push_back({30.4 + 30 * i, 30.7 + 30 * j, i, j, 1000});
  }
  TDoubleImage plane = RenderFrame(210, 210, spots, 1.5, 100, 3, 9);
  for (int r = 0; r < 210; ++r) plane(r, 75) = std::numeric_limits<double>::quiet_NaN();
  const TSHSpots found = FindSpots(plane, 30, 0, kDefaultOptions);
  ASSERT_EQ(found.size(), spots.size());
  for (const TSHSpot& s : found) EXPECT_TRUE(std::isfinite(s.X) && std::isfinite(s.Flux));
}

TEST(SpotsTest, RobustStatsAndSmoothing) {
  const TRobustStats few = RobustStats(TDoubleImage(3, 5, 7.0));
  EXPECT_EQ(few.Median, 0);
  EXPECT_EQ(few.Sigma, 1e-6);
  EXPECT_EQ(RobustStats(TDoubleImage(100, 100, 7.0)).Sigma, 1e-6);

  TDoubleImage noise(1000, 800, 50.0);
  test::AddNoise(noise, 4, 2);
  const TRobustStats stats = RobustStats(noise);
  EXPECT_NEAR(stats.Median, 50, 0.05);
  EXPECT_NEAR(stats.Sigma, 4, 0.1);

  // Edge pixels stand in for their missing neighbours.
  TDoubleImage impulse(3, 3, 0.0);
  impulse(0, 0) = 9;
  const TDoubleImage smooth = BoxSmooth3(impulse);
  EXPECT_DOUBLE_EQ(smooth(0, 0), 4);
  EXPECT_DOUBLE_EQ(smooth(0, 1), 2);
  EXPECT_DOUBLE_EQ(smooth(1, 0), 2);
  EXPECT_DOUBLE_EQ(smooth(1, 1), 1);
  EXPECT_DOUBLE_EQ(smooth(2, 2), 0);
}

TEST(SpotsTest, RankSelectionIsExact) {
  std::mt19937 rng(5);
  std::normal_distribution<double> normal(0, 3);
  for (size_t n : {1u, 17u, 255u, 256u, 1000u, 4099u}) {
    std::vector<double> values(n);
    for (size_t k = 0; k < n; ++k) {
      // Ties and a long tail, as in background samples with spots.
      values[k] = k % 7 == 0 ? 2.0 : (k % 11 == 0 ? 1e6 + k : std::round(normal(rng) * 100) / 10);
    }
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k : {size_t{0}, n / 2, n - 1, n / 3}) {
      std::vector<double> work = values;
      EXPECT_EQ(SelectRank(work.data(), n, k), sorted[k]) << n << " " << k;
      std::sort(work.begin(), work.end());
      EXPECT_EQ(work, sorted);  // a permutation of the input
    }
  }
}

TEST(SpotsTest, BackgroundMapFollowsAPlaneBetweenTileCentres) {
  TDoubleImage ramp(400, 300);
  for (int r = 0; r < 300; ++r) {
    for (int c = 0; c < 400; ++c) ramp(r, c) = 10 + 0.5 * c - 0.25 * r;
  }
  const TDoubleImage map = BackgroundMap(ramp, 40);
  // Tiles of 40 px with centres at 19.5, 59.5, ...; between the centres of tiles whose whole
  // 3 x 3 neighbourhood exists the median filter keeps the plane.
  for (int r = 60; r < 240; r += 13) {
    for (int c = 60; c < 340; c += 17) EXPECT_NEAR(map(r, c), ramp(r, c), 0.3) << r << "," << c;
  }
  // Beyond the outer centres (19.5 across; 300 rows make 8 tiles, the first centred on row 18)
  // the map stays flat.
  EXPECT_DOUBLE_EQ(map(0, 0), map(18, 19));
}

}  // namespace
}  // namespace orvo

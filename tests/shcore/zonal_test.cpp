#include "shcore/zonal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "optics/annular_basis.h"
#include "optics/linalg.h"
#include "shcore/modal.h"
#include "shcore/result.h"
#include "sim/sim_zernike.h"
#include "sim_measurement.h"

namespace orvo {
namespace {

using testing::ManualPupilOptions;
using testing::SimGeometry;
using testing::SimImage;
using testing::SimReference;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A wavefront given by its value and gradient in normalised pupil coordinates.
struct TClosedForm {
  double (*Value)(double x, double y);
  double (*Dx)(double x, double y);
  double (*Dy)(double x, double y);
};

// Lenslets at the given grid cells of a lattice of pitch p rotated by rot, with the exact
// gradient at their centres as slopes.
TSHLenslets LatticeLenslets(const std::vector<std::pair<int, int>>& cells, double p, double rot,
                            const TClosedForm& w) {
  TSHLenslets lenslets;
  for (const auto& [i, j] : cells) {
    TSHLenslet l;
    l.I = i;
    l.J = j;
    l.U = p * (i * std::cos(rot) - j * std::sin(rot));
    l.V = p * (i * std::sin(rot) + j * std::cos(rot));
    l.SlopeX = w.Dx(l.U, l.V);
    l.SlopeY = w.Dy(l.U, l.V);
    lenslets.push_back(l);
  }
  return lenslets;
}

std::vector<std::pair<int, int>> DiscCells(int radius) {
  std::vector<std::pair<int, int>> cells;
  for (int i = -radius; i <= radius; ++i) {
    for (int j = -radius; j <= radius; ++j) {
      if (i * i + j * j <= radius * radius) cells.emplace_back(i, j);
    }
  }
  return cells;
}

TSouthwellSolution Solve(const TSHLenslets& lenslets) {
  return SouthwellSolve(lenslets, NeighbourTable(lenslets, LensletGridTable(lenslets)));
}

// For a quadratic wavefront the mean of the end slopes times the separation is the exact
// difference, so the solution is the wavefront itself up to piston.
TEST(SouthwellSolve, QuadraticWavefrontComesBackExactly) {
  const TClosedForm w{
      [](double x, double y) { return 300 * x * x - 120 * x * y + 80 * y * y + 50 * x - 70 * y; },
      [](double x, double y) { return 600 * x - 120 * y + 50; },
      [](double x, double y) { return -120 * x + 160 * y - 70; }};
  struct Case {
    double rot;
    bool holes;
  };
  for (const Case c : {Case{0.0, false}, Case{0.35, true}}) {
    std::vector<std::pair<int, int>> cells = DiscCells(12);
    if (c.holes) {
      // Holes inside and a notch in the rim; the grid stays connected.
      std::erase_if(cells, [](const std::pair<int, int>& k) {
        return (k.first == 3 && k.second == -2) || (k.first == -5 && k.second == 6) ||
               (k.first > 8 && k.second > 2);
      });
    }
    const TSHLenslets lenslets = LatticeLenslets(cells, 1.0 / 12, c.rot, w);
    const TSouthwellSolution s = Solve(lenslets);
    ASSERT_TRUE(s.Ok);
    double mean = 0;
    for (const TSHLenslet& l : lenslets) mean += w.Value(l.U, l.V);
    mean /= static_cast<double>(lenslets.size());
    double worst = 0;
    for (size_t k = 0; k < lenslets.size(); ++k) {
      worst =
          std::max(worst, std::abs(s.Values[k] - (w.Value(lenslets[k].U, lenslets[k].V) - mean)));
    }
    EXPECT_LT(worst, 1e-4) << "rotation " << c.rot;
  }
}

TEST(SouthwellSolve, FailsWithoutConnectedNeighboursAndAlwaysStops) {
  const TClosedForm tilt{[](double, double) { return 0.0; }, [](double, double) { return 10.0; },
                         [](double, double) { return -4.0; }};
  // Scattered lenslets: no two are grid neighbours.
  std::vector<std::pair<int, int>> scattered;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) scattered.emplace_back(2 * i, 2 * j);
  }
  EXPECT_FALSE(Solve(LatticeLenslets(scattered, 0.1, 0, tilt)).Ok);
  // Three lenslets are too few even when connected.
  EXPECT_FALSE(Solve(LatticeLenslets({{0, 0}, {1, 0}, {2, 0}}, 0.1, 0, tilt)).Ok);

  // Two separate blocks have edges enough (n - 1) but no connection: the iteration still ends
  // by its rules and each block keeps its own shape.
  std::vector<std::pair<int, int>> blocks;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      blocks.emplace_back(i, j);
      blocks.emplace_back(i + 10, j);
    }
  }
  const TSHLenslets two = LatticeLenslets(blocks, 0.1, 0, tilt);
  const TSouthwellSolution s = Solve(two);
  ASSERT_TRUE(s.Ok);
  EXPECT_LE(s.Iterations, 5 * static_cast<int>(two.size()) + 200);
  // Along I inside a block the value rises by slope * pitch = 1 nm per cell.
  EXPECT_NEAR(s.Values[8] - s.Values[0], 1.0, 1e-6);  // (1, 0) and (0, 0)

  // A slope that is not a number fails instead of giving a flat wavefront.
  TSHLenslets broken = LatticeLenslets(DiscCells(4), 0.1, 0, tilt);
  broken[5].SlopeY = kNaN;
  EXPECT_FALSE(Solve(broken).Ok);
}

TEST(LensletGridTable, IndicesSpreadTooWideGiveNoTable) {
  TSHLenslets lenslets(4);
  lenslets[1].I = 1;
  lenslets[2].J = 1;
  lenslets[3].I = 2000000000;
  const TLensletGrid table = LensletGridTable(lenslets);
  EXPECT_TRUE(table.Cells.empty());
  EXPECT_EQ(LensletAt(table, 0, 0), -1);

  lenslets[3].I = -1;
  const TLensletGrid small = LensletGridTable(lenslets);
  EXPECT_EQ(small.CountI, 3);
  EXPECT_EQ(small.CountJ, 2);
  EXPECT_EQ(LensletAt(small, -1, 0), 3);
  EXPECT_EQ(LensletAt(small, 1, 1), -1);
  const std::vector<TNeighbours> n = NeighbourTable(lenslets, small);
  EXPECT_EQ(n[0], (TNeighbours{1, 3, 2, -1}));
}

// A 16 x 16 mask whose pixel (row i, column j) lands on image point (j, i) for the pupil below,
// and a grid of pitch 2, so that s = column / 2 and t = row / 2.
struct TSmallMap {
  TSHGrid Grid{true, 0, 0, 2, 0, 0, 2, 2, 0, 0};
  TModalConstants Pupil;
  TByteMask Mask{16, 16, 1};
  TDoubleImage Modal{16, 16, -1.0};
  TSHLenslets Lenslets;
  TDoubleVector Values;
  TSmallMap() {
    Pupil.CentreX = 7.5;
    Pupil.CentreY = 7.5;
    Pupil.RadiusPx = 8;
    for (int i = 0; i <= 2; ++i) {
      for (int j = 0; j <= 2; ++j) {
        TSHLenslet l;
        l.I = i;
        l.J = j;
        Lenslets.push_back(l);
        Values.push_back(100.0 * i + j);
      }
    }
  }
  TDoubleImage Map() const {
    return ZonalMap(Values, LensletGridTable(Lenslets), Grid, Pupil, Modal, Mask);
  }
};

TEST(ZonalMap, BilinearInsideNearestWithinTwoCellsModalBeyond) {
  TSmallMap m;
  const TDoubleImage map = m.Map();
  ASSERT_EQ(map.height(), 16);
  // Bilinear interpolation of 100 I + J is exact inside the lenslets.
  EXPECT_NEAR(map(3, 1), 100 * 0.5 + 1.5, 1e-12);
  EXPECT_NEAR(map(4, 3), 100 * 1.5 + 2, 1e-12);
  // Column 7 (s = 3.5, t = 1.5): no surrounding lenslet; the nearest within two cells of
  // round(3.5) = 4 is (2, 1) or (2, 2) at equal distance, the first scanned wins.
  EXPECT_EQ(map(3, 7), 201);
  // s = 4.5 rounds to 4 (half to even), so I = 2 is still within reach; s = 5.5 rounds to 6.
  EXPECT_EQ(map(4, 9), 202);
  EXPECT_EQ(map(4, 11), -1);
  // Far from every lenslet in both directions the modal value stays.
  EXPECT_EQ(map(15, 15), -1);

  // A flipped pupil shows the same values mirrored.
  m.Pupil.Fx = -1;
  const TDoubleImage flipped_x = m.Map();
  m.Pupil.Fx = 1;
  m.Pupil.Fy = -1;
  const TDoubleImage flipped_y = m.Map();
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(flipped_x(4, 15 - k), map(4, k)) << "column " << k;
    EXPECT_EQ(flipped_y(15 - k, 3), map(k, 3)) << "row " << k;
  }

  // Where the two lenslets in reach weigh 0.03 together (s = 2.97, t = 0.5) the nearest one
  // is taken; at 0.1 (s = 2.9) their weighted mean.
  m.Pupil.Fy = 1;
  m.Grid.X0 = 0.06;
  EXPECT_EQ(m.Map()(1, 6), 200);
  m.Grid.X0 = 0.2;
  EXPECT_NEAR(m.Map()(1, 6), 200.5, 1e-12);

  // A mask of 7 rows does not fit the modal map: no map.
  m.Mask = TByteMask(16, 7, 1);
  EXPECT_TRUE(m.Map().empty());
}

// Everything of a simulated measurement up to the combined slopes.
struct TSimSetup {
  TSimGeometry Geometry;
  TSHReference Reference;
  TModalSetup Setup;
};

TSimSetup SimSetup(const std::vector<double>& zernike_nm, double obstruction, double rotation_deg,
                   const TSHOptions& base_options) {
  TSimSetup s;
  s.Geometry = SimGeometry(obstruction);
  s.Geometry.RotationDeg = rotation_deg;
  s.Reference = SimReference(s.Geometry);
  TSHOptions options = ManualPupilOptions(s.Geometry);
  options.ZernikeOrder = base_options.ZernikeOrder;
  options.RemoveDefocus = base_options.RemoveDefocus;
  options.FlipX = base_options.FlipX;
  TSHSystem system = DefaultSystem();
  system.ObstructionPct = obstruction * 100;
  const TSHImageEvals images = {SimImage(s.Geometry, s.Reference, zernike_nm)};
  s.Setup = SetUpModalAnalysis(s.Geometry.Sensor, system, options, s.Reference, images);
  if (s.Setup.ErrorText.empty()) CombineSlopes(s.Setup, images);
  return s;
}

// The wavefront at the points (x, y) less its least-squares fit by the listed modes, all by
// the simulator's own Zernike evaluation.
TDoubleVector WithoutModes(const TSimWavefront& w, const TDoubleVector& x, const TDoubleVector& y,
                           const TIntArray& modes) {
  const size_t k = modes.size();
  std::vector<TDoubleVector> z(x.size(), TDoubleVector(k));
  TDoubleVector value(x.size());
  TDoubleMatrix a(k, TDoubleVector(k, 0.0));
  TDoubleVector b(k, 0.0);
  for (size_t p = 0; p < x.size(); ++p) {
    value[p] = SimWavefrontValue(w, x[p], y[p]);
    for (size_t r = 0; r < k; ++r) z[p][r] = SimZernikeValue(modes[r], x[p], y[p]);
    for (size_t r = 0; r < k; ++r) {
      b[r] += z[p][r] * value[p];
      for (size_t c = 0; c < k; ++c) a[r][c] += z[p][r] * z[p][c];
    }
  }
  TDoubleVector c;
  EXPECT_TRUE(SolveLinearSystem(a, b, c));
  for (size_t p = 0; p < x.size(); ++p) {
    for (size_t r = 0; r < k; ++r) value[p] -= c[r] * z[p][r];
  }
  return value;
}

double Rms(const TDoubleVector& v) {
  double sum = 0;
  for (const double e : v) sum += e * e;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

// RMS over the pupil mask pixels of the wavefront without the listed modes.
double TrueRms(const TSimWavefront& w, double eps, const TIntArray& modes) {
  TDoubleVector x, y;
  const int n = kMapSize;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double px = (j + 0.5) / n * 2 - 1;
      const double py = 1 - (i + 0.5) / n * 2;
      const double r2 = px * px + py * py;
      if (r2 > 1 || r2 < eps * eps) continue;
      x.push_back(px);
      y.push_back(py);
    }
  }
  return Rms(WithoutModes(w, x, y, modes));
}

TEST(ZonalReconstruction, PureTiltGivesZeroValuesAndMap) {
  const TSimSetup s = SimSetup({0, 120, -80}, 0, 0, DefaultOptions());
  ASSERT_EQ(s.Setup.ErrorText, "");
  const TZonalResult z =
      ZonalReconstruction(s.Setup, s.Reference.Grid, TDoubleImage(kMapSize, kMapSize, 0.0));
  ASSERT_TRUE(z.Ok);
  for (const double v : z.ZonalNm) ASSERT_NEAR(v, 0.0, 1e-5);
  for (const double v : z.Map.values()) ASSERT_NEAR(v, 0.0, 1e-5);
  EXPECT_NEAR(z.RmsNm, 0.0, 1e-5);
}

TEST(ZonalReconstruction, SmoothWavefrontRmsWithinFivePercentOfTruth) {
  // Tilt, defocus, astigmatism, coma, trefoil and spherical aberration.
  const std::vector<double> zernike = {0, 90, -60, 0, 70, 50, 25, 0, 40, 0, 0, 0, 30};
  struct Case {
    double eps;
    double rotation_deg;
    bool flip_x;
    bool remove_defocus;
  };
  for (const Case c :
       {Case{0, 0, false, false}, Case{0.3, 0, false, true}, Case{0, 15, true, false}}) {
    TSHOptions options = DefaultOptions();
    options.RemoveDefocus = c.remove_defocus;
    options.FlipX = c.flip_x;
    const TSimSetup s = SimSetup(zernike, c.eps, c.rotation_deg, options);
    ASSERT_EQ(s.Setup.ErrorText, "");
    const TZonalResult z =
        ZonalReconstruction(s.Setup, s.Reference.Grid, TDoubleImage(kMapSize, kMapSize, 0.0));
    ASSERT_TRUE(z.Ok);
    TIntArray removed = {0, 1, 2};
    if (c.remove_defocus) removed.push_back(4);
    const TSimWavefront w = MakeSimWavefront(zernike);
    const double truth = TrueRms(w, c.eps, removed);
    // The removed modes are gone from the map in the sense of the orthonormal basis.
    const TZAnnularBasis& basis = *s.Setup.BasisA;
    for (const int32_t mode : removed) {
      double projection = 0;
      for (int p = 0; p < basis.PixelCount; ++p) {
        projection += z.Map(basis.PixRow[p], basis.PixCol[p]) * basis.Ortho(mode, p);
      }
      EXPECT_NEAR(projection / basis.PixelCount, 0.0, 1e-9) << "mode " << mode;
    }
    // Every lenslet's value against the wavefront at its centre (the simulator's x is the
    // analysis' x unless flipped), both without the removed modes fitted at the lenslets.
    TDoubleVector u, v, error;
    for (const TSHLenslet& l : s.Setup.Lenslets) {
      u.push_back(c.flip_x ? -l.U : l.U);
      v.push_back(l.V);
    }
    const TDoubleVector at_lenslets = WithoutModes(w, u, v, removed);
    for (size_t k = 0; k < u.size(); ++k) error.push_back(z.ZonalNm[k] - at_lenslets[k]);
    EXPECT_LT(Rms(error), 0.05 * Rms(at_lenslets));

    EXPECT_NEAR(z.RmsNm / truth, 1.0, 0.05)
        << "eps " << c.eps << " rotation " << c.rotation_deg << ": zonal " << z.RmsNm
        << " nm, true " << truth << " nm";
  }
}

// Mean of the map over the mask pixels whose pupil radius lies in [lo, hi).
double RingMean(const TDoubleImage& map, const TByteMask& mask, double lo, double hi) {
  double sum = 0;
  int count = 0;
  const int n = map.height();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = (j + 0.5) / n * 2 - 1;
      const double y = 1 - (i + 0.5) / n * 2;
      const double rho = std::hypot(x, y);
      if (mask(i, j) == 0 || rho < lo || rho >= hi) continue;
      sum += map(i, j);
      ++count;
    }
  }
  return count > 0 ? sum / count : kNaN;
}

// A circular zone: a ring of 30 nm, two lenslet pitches wide at half height, at 0.7 of the
// radius. Slopes are the exact mean slopes over each lenslet's cell: along a chord the mean
// derivative is the difference of the end values divided by the chord length.
TEST(ZonalReconstruction, NarrowZoneShowsAtItsRadius) {
  TSHOptions options = DefaultOptions();
  options.ZernikeOrder = 6;
  TSimSetup s = SimSetup({}, 0, 0, options);
  ASSERT_EQ(s.Setup.ErrorText, "");
  ASSERT_EQ(s.Setup.ModeCount, 28);
  const double pitch = s.Reference.Grid.Pitch / s.Setup.Constants.RadiusPx;
  const double width = 2 * pitch;
  const auto zone = [width](double x, double y) {
    const double d = (std::hypot(x, y) - 0.7) / width;
    return 30 * std::exp(-4 * std::log(2.0) * d * d);
  };
  constexpr int kChords = 64;
  TDoubleVector sx, sy;
  for (TSHLenslet& l : s.Setup.Lenslets) {
    double dx = 0;
    double dy = 0;
    for (int c = 0; c < kChords; ++c) {
      const double off = ((c + 0.5) / kChords - 0.5) * pitch;
      dx += zone(l.U + pitch / 2, l.V + off) - zone(l.U - pitch / 2, l.V + off);
      dy += zone(l.U + off, l.V + pitch / 2) - zone(l.U + off, l.V - pitch / 2);
    }
    l.SlopeX = dx / (kChords * pitch);
    l.SlopeY = dy / (kChords * pitch);
    sx.push_back(l.SlopeX);
    sy.push_back(l.SlopeY);
  }

  // Height of the ring above the mean of its surroundings, in rings of a quarter pitch.
  const auto height = [&](const TDoubleImage& map, double& radius) {
    const double base =
        0.5 * (RingMean(map, s.Setup.Mask, 0.45, 0.55) + RingMean(map, s.Setup.Mask, 0.85, 0.95));
    double peak = -1e300;
    for (double lo = 0.55; lo < 0.85; lo += pitch / 4) {
      const double v = RingMean(map, s.Setup.Mask, lo, lo + pitch / 4);
      if (v > peak) {
        peak = v;
        radius = lo + pitch / 8;
      }
    }
    return peak - base;
  };

  const TZonalResult z =
      ZonalReconstruction(s.Setup, s.Reference.Grid, TDoubleImage(kMapSize, kMapSize, 0.0));
  ASSERT_TRUE(z.Ok);
  double zonal_radius = 0;
  const double zonal_height = height(z.Map, zonal_radius);
  EXPECT_GE(zonal_height, 15.0);
  EXPECT_NEAR(zonal_radius, 0.7, pitch / 2);

  // The modal fit of order 6 smooths the zone away.
  const TSlopeFit fit =
      FitSlopes(s.Setup.Rows, sx, sy, std::vector<bool>(sx.size(), true), s.Setup.ModeCount);
  ASSERT_TRUE(fit.Ok);
  double modal_radius = 0;
  const double modal_height =
      height(ModalMap(s.Setup, ProjectCircleCoefs(*s.Setup.BasisA, fit.Coefs)), modal_radius);
  EXPECT_LT(modal_height, zonal_height / 2)
      << "modal " << modal_height << " nm, zonal " << zonal_height << " nm";
}

TEST(ZonalReconstruction, FailureLeavesTheModalFigures) {
  TSimSetup s = SimSetup({0, 0, 0, 0, 50}, 0, 0, DefaultOptions());
  ASSERT_EQ(s.Setup.ErrorText, "");
  const TDoubleImage modal(kMapSize, kMapSize, 7.0);

  TSHResult result;
  result.Map = modal;
  TSHLenslets lenslets = s.Setup.Lenslets;
  StoreZonalResult(ZonalReconstruction(s.Setup, s.Reference.Grid, modal), true, lenslets, result);
  EXPECT_FALSE(std::isnan(result.ZonalRmsNm));
  EXPECT_FALSE(std::isnan(lenslets[0].ZonalNm));
  EXPECT_NE(result.Map, modal);

  // Every second lenslet only: no two are neighbours.
  TSHLenslets scattered;
  for (const TSHLenslet& l : s.Setup.Lenslets) {
    if (l.I % 2 == 0 && l.J % 2 == 0) scattered.push_back(l);
  }
  s.Setup.Lenslets = scattered;
  const TZonalResult z = ZonalReconstruction(s.Setup, s.Reference.Grid, modal);
  EXPECT_FALSE(z.Ok);
  EXPECT_TRUE(z.Map.empty());
  result = TSHResult{};
  result.Map = modal;
  StoreZonalResult(z, true, scattered, result);
  EXPECT_TRUE(std::isnan(result.ZonalPvNm));
  EXPECT_TRUE(std::isnan(result.ZonalRmsNm));
  EXPECT_TRUE(std::isnan(scattered[0].ZonalNm));
  EXPECT_EQ(result.Map, modal);
}

}  // namespace
}  // namespace orvo

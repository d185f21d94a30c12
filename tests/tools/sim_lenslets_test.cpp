#include "sim/sim_lenslets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvo {
namespace {

// A small sensor with a rotated, offset grid and an obstructed pupil, so that many cells are
// cut by the rims. Pitch 150 um / 5 um = 30 px, lenslet focal length 5.2 mm.
TSimGeometry SmallGeometry() {
  TSimGeometry g;
  g.Sensor = DefaultSensor();
  g.Width = 400;
  g.Height = 300;
  g.PupilX = 200.3;
  g.PupilY = 150.1;
  g.PupilR = 120;
  g.Obstruction = 0.3;
  g.RotationDeg = 17;
  g.OffsetX = 3.1;
  g.OffsetY = -4.2;
  return g;
}

std::vector<double> Coefs(int j, double nm) {
  std::vector<double> c(j + 1, 0.0);
  c[j] = nm;
  return c;
}

// A pure tilt moves every spot, cut by the rim or not, by f x slope / pixel. The slopes are in
// radians along pupil x (right) and pupil y (up); the stated convention is dx = +f sx / pixel
// along the columns and dy = -f sy / pixel down the rows.
TEST(SimSpots, TiltMovesEverySpotByFocalLengthTimesSlope) {
  const TSimGeometry g = SmallGeometry();
  const double f = 5.2, pixel = 0.005, radius_mm = g.PupilR * pixel;
  const double c = 300;  // nm
  struct Case {
    int j;
    double sx, sy;  // rad
  } cases[] = {
      {2, 2 * c * 1e-6 / radius_mm, 0},   // Z2 = 2 u rises to the right
      {1, 0, -2 * c * 1e-6 / radius_mm},  // Z1 = 2 rho sin(theta) = -2 v falls towards the top
  };
  for (const Case& k : cases) {
    const auto spots = SimulateSpots(g, MakeSimWavefront(Coefs(k.j, c)));
    ASSERT_GT(spots.size(), 40u);
    int partial = 0;
    for (const TSimSpot& s : spots) {
      EXPECT_NEAR(s.X - s.CellX, f * k.sx / pixel, 1e-9) << "j " << k.j;
      EXPECT_NEAR(s.Y - s.CellY, -f * k.sy / pixel, 1e-9) << "j " << k.j;
      partial += s.Lit < 0.99;
    }
    EXPECT_GT(partial, 10);
  }
}

// Lit part of a cell and its centroid, counted on a fine point grid.
struct LitRegion {
  double fraction = 0, x = 0, y = 0;
};

LitRegion CountLit(const TSimGeometry& g, const TSimSpot& s) {
  const double p = 30, rot = g.RotationDeg * std::numbers::pi / 180;
  const int n = 600;
  LitRegion lit;
  int count = 0;
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      const double u = ((a + 0.5) / n - 0.5) * p, v = ((b + 0.5) / n - 0.5) * p;
      const double x = s.CellX + u * std::cos(rot) - v * std::sin(rot);
      const double y = s.CellY + u * std::sin(rot) + v * std::cos(rot);
      const double d = std::hypot(x - g.PupilX, y - g.PupilY);
      if (d > g.PupilR || d < g.Obstruction * g.PupilR) continue;
      ++count;
      lit.x += x;
      lit.y += y;
    }
  }
  lit.fraction = static_cast<double>(count) / (n * n);
  if (count) {
    lit.x /= count;
    lit.y /= count;
  }
  return lit;
}

// Defocus has a gradient linear in position: a fully lit cell's spot moves by the grid scale
// that the geometry gives, a cut cell's spot by the gradient at the centroid of its lit part.
TEST(SimSpots, DefocusScalesTheGridAndFollowsTheLitCentroid) {
  const TSimGeometry g = SmallGeometry();
  const double c = 500, f = 5.2, pixel = 0.005;
  // W = c sqrt(3) (2 rho^2 - 1): dW/dx = 4 sqrt(3) c (x - cx) / r^2 nm per px.
  const double scale = f * 4 * std::sqrt(3.0) * c * 1e-6 / (g.PupilR * g.PupilR * pixel * pixel);
  const auto spots = SimulateSpots(g, MakeSimWavefront(Coefs(4, c)));
  int full = 0, cut = 0;
  for (const TSimSpot& s : spots) {
    if (s.Lit == 1) {
      ++full;
      EXPECT_NEAR(s.X - g.PupilX, (1 + scale) * (s.CellX - g.PupilX), 1e-9);
      EXPECT_NEAR(s.Y - g.PupilY, (1 + scale) * (s.CellY - g.PupilY), 1e-9);
      continue;
    }
    const LitRegion lit = CountLit(g, s);
    if (lit.fraction < 0.02) continue;  // too few points for a reliable centroid
    ++cut;
    EXPECT_NEAR(s.Lit, lit.fraction, 0.003) << s.I << "," << s.J;
    EXPECT_NEAR(s.X - s.CellX, scale * (lit.x - g.PupilX), 0.004) << s.I << "," << s.J;
    EXPECT_NEAR(s.Y - s.CellY, scale * (lit.y - g.PupilY), 0.004) << s.I << "," << s.J;
  }
  EXPECT_GT(full, 20);
  EXPECT_GT(cut, 20);
}

// Small pupils inside one cell or around a cell corner give lit parts known exactly (up to the
// quadrature over kSimCellLines chords, whose error is largest for such small circles).
TEST(SimSpots, LitFractionOfSmallPupils) {
  TSimGeometry g = SmallGeometry();
  g.RotationDeg = 0;
  g.PupilR = 10;
  g.Obstruction = 0.5;
  g.OffsetX = g.OffsetY = 0;  // the pupil sits in the middle of one cell
  auto spots = SimulateSpots(g, MakeSimWavefront({}));
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_NEAR(spots[0].Lit, std::numbers::pi * 100 * 0.75 / 900, 1.5e-3);

  g.Obstruction = 0;
  g.OffsetX = g.OffsetY = 15;  // a cell corner at the pupil centre: four quarter discs
  spots = SimulateSpots(g, MakeSimWavefront({}));
  ASSERT_EQ(spots.size(), 4u);
  for (const TSimSpot& s : spots) {
    EXPECT_NEAR(s.Lit, std::numbers::pi * 100 / 4 / 900, 1.5e-3);
    EXPECT_EQ(s.X, s.CellX);  // a flat wavefront leaves every spot on its cell centre
  }
}

// A straight edge blocks its part of the diameter: the lit area is the disc less the segment
// beyond the edge, no cell reaches past it, and a tilt still moves every spot alike.
TEST(SimSpots, StraightEdgeBlocksItsSegment) {
  TSimGeometry g = SmallGeometry();
  g.Obstruction = 0;
  const double r = g.PupilR;
  for (const double cut : {0.3, 0.5}) {
    for (const double degrees : {0.0, 30.0, 200.0}) {
      SCOPED_TRACE(::testing::Message() << cut << " at " << degrees << " deg");
      g.EdgeCut = cut;
      g.EdgeCutDeg = degrees;
      const auto spots = SimulateSpots(g, MakeSimWavefront(Coefs(2, 300)));
      double lit = 0;
      const double a = degrees * std::numbers::pi / 180;
      const double edge = r * (1 - 2 * cut);
      const double pitch = NominalPitchPx(g.Sensor);
      for (const TSimSpot& s : spots) {
        lit += s.Lit;
        // The cell's nearest point to the edge lies at most half a diagonal before the cell
        // centre.
        const double along =
            std::cos(a) * (s.CellX - g.PupilX) + std::sin(a) * (s.CellY - g.PupilY);
        EXPECT_LT(along, edge + pitch / std::numbers::sqrt2);
        EXPECT_NEAR(s.X - s.CellX, spots.front().X - spots.front().CellX, 1e-9);
      }
      const double h = 2 * cut;  // height of the blocked segment in radii
      const double segment = std::acos(1 - h) - (1 - h) * std::sqrt(h * (2 - h));
      EXPECT_NEAR(lit * pitch * pitch, r * r * (std::numbers::pi - segment),
                  0.002 * std::numbers::pi * r * r);
    }
  }
}

TEST(SimSpots, CellsFollowRotationAndOffset) {
  const TSimGeometry g = SmallGeometry();
  const auto spots = SimulateSpots(g, MakeSimWavefront({}));
  const double rot = 17 * std::numbers::pi / 180;
  for (const TSimSpot& s : spots) {
    EXPECT_NEAR(s.CellX, g.PupilX + 3.1 + 30 * (s.I * std::cos(rot) - s.J * std::sin(rot)), 1e-9);
    EXPECT_NEAR(s.CellY, g.PupilY - 4.2 + 30 * (s.I * std::sin(rot) + s.J * std::cos(rot)), 1e-9);
    // Each listed cell reaches into the annulus and none lies wholly inside the obstruction.
    const double d = std::hypot(s.CellX - g.PupilX, s.CellY - g.PupilY);
    EXPECT_LT(d, g.PupilR + 30 * std::numbers::sqrt2 / 2);
    EXPECT_GT(d + 30 * std::numbers::sqrt2 / 2, g.Obstruction * g.PupilR);
  }
  // Every cell whose centre lies well inside the annulus is listed: about the annulus area.
  const double area = std::numbers::pi * 120 * 120 * (1 - 0.09) / 900;
  double lit = 0;
  for (const TSimSpot& s : spots) lit += s.Lit;
  EXPECT_NEAR(lit, area, 0.01 * area);
}

}  // namespace
}  // namespace orvo

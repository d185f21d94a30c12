/*
 * Checks PupilFill against a brute force count on the same lattice. Grid builds the lattice,
 * CountCells gives the expected number of cells, and a block of valid spots gives the expected
 * numbers inside and outside the annulus. The last test covers the inputs for which the result is
 * not known.
 */
#include "shcore/pupil_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvo {
namespace {

// The second axis is the first turned by 90 degrees: at 0 degrees and pitch 30 they are (30, 0)
// and (0, 30).
TSHGrid Grid(double pitch, double degrees, double x0, double y0) {
  const double a = degrees * std::numbers::pi / 180;
  return {true,
          x0,
          y0,
          pitch * std::cos(a),
          pitch * std::sin(a),
          -pitch * std::sin(a),
          pitch * std::cos(a),
          pitch,
          degrees,
          0};
}

// The cells in the annulus counted one by one over a square of indices that holds it.
int CountCells(const TSHGrid& g, const TSHPupil& pupil, double eps) {
  int cells = 0;
  // Indices count from the grid's origin, not the pupil centre, so the margin of 40 has to cover
  // the distance between the two in pitches.
  const int n = static_cast<int>(pupil.RadiusPx / g.Pitch) + 40;
  for (int i = -n; i <= n; ++i) {
    for (int j = -n; j <= n; ++j) {
      const TGridPoint p = GridPoint(g, i, j);
      const double d2 = std::pow(p.X - pupil.CentreX, 2) + std::pow(p.Y - pupil.CentreY, 2);
      const double r2 = pupil.RadiusPx * pupil.RadiusPx;
      // Both rims belong to the annulus, and with eps = 0 even a cell at the very centre counts.
      if (d2 <= r2 && !(d2 < eps * eps * r2)) ++cells;
    }
  }
  return cells;
}

TEST(PupilFill, CountsTheLatticeCellsOfTheAnnulusAndTheValidSpotsInAndOutOfIt) {
  struct Case {
    TSHGrid grid;
    TSHPupil pupil;
    double eps;
  };
  const Case cases[] = {
      {Grid(30, 0, 100, 100), {true, 400.3, 380.7, 226}, 0},
      {Grid(30, 0, 100, 100), {true, 400, 400, 300}, 0},  // points on the rim count
      {Grid(30, 7.5, 13.2, -4.9), {true, 412.5, 391.1, 305}, 0.35},
      {Grid(41.7, -31, 0, 0), {true, -50, 120, 600}, 0.8},
  };
  for (const Case& c : cases) {
    TSHReference reference;
    reference.Grid = c.grid;
    // A square of lenslets around the pupil centre, each valid in the image.
    TSHImageEval eval;
    eval.Valid = true;
    // Indices -12 .. 12 on both axes make 25 x 25 = 625 spots.
    for (int i = -12; i <= 12; ++i) {
      for (int j = -12; j <= 12; ++j) {
        reference.Spots.push_back({0, 0, 1, 1, false, i, j});
        eval.Spots.push_back({true, true, 0, 0, 0, 0, 1, 1, false});
      }
    }
    const TPupilFill fill = PupilFill(reference, c.pupil, c.eps, {eval});
    ASSERT_TRUE(fill.Known);
    EXPECT_EQ(fill.Cells, CountCells(c.grid, c.pupil, c.eps));
    EXPECT_EQ(fill.ValidSpots, 625);
    int inside = 0;
    for (const TSHSpot& s : reference.Spots) {
      const TGridPoint p = GridPoint(c.grid, s.I, s.J);
      const double d = std::hypot(p.X - c.pupil.CentreX, p.Y - c.pupil.CentreY);
      inside += d <= c.pupil.RadiusPx && !(d < c.eps * c.pupil.RadiusPx) ? 1 : 0;
    }
    EXPECT_EQ(fill.ValidCells, std::min(inside, fill.Cells));
    // Valid spots within the central obstruction count as outside too.
    EXPECT_EQ(fill.Outside, 625 - inside);
  }
}

TEST(PupilFill, UnknownWithoutAGridOrAPupil) {
  TSHReference reference;
  reference.Grid = Grid(30, 0, 0, 0);
  const TSHPupil pupil{true, 0, 0, 100};
  // No evaluations are needed for a known result, as the cells follow from grid and pupil.
  EXPECT_TRUE(PupilFill(reference, pupil, 0, {}).Known);
  EXPECT_FALSE(PupilFill(reference, {false, 0, 0, 100}, 0, {}).Known);
  EXPECT_FALSE(PupilFill(reference, {true, 0, 0, 0}, 0, {}).Known);
  // A pupil millions of pitches wide is nobody's measurement; it is not counted.
  EXPECT_FALSE(PupilFill(reference, {true, 0, 0, 1e12}, 0, {}).Known);
  TSHReference no_grid = reference;
  no_grid.Grid.Valid = false;
  EXPECT_FALSE(PupilFill(no_grid, pupil, 0, {}).Known);
}

}  // namespace
}  // namespace orvo

#include "shcore/lattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "common/numbers.h"
#include "spot_render.h"

namespace orvo {
namespace {

using test::LatticeSpots;
using test::RenderFrame;
using test::TLattice;
using test::TTrueSpot;

const TSpotOptions kDefaultOptions{0.15, 0.5};

TSHSpots AsSpots(const std::vector<TTrueSpot>& truth) {
  TSHSpots spots;
  for (const TTrueSpot& t : truth) spots.push_back({t.X, t.Y, 100, 10, false, 0, 0});
  return spots;
}

// A small seeded jitter, so that fits are not exact by construction.
void Jitter(TSHSpots& spots, double amount) {
  unsigned state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) % 2001) / 1000.0 - 1.0;
  };
  for (TSHSpot& s : spots) {
    s.X += amount * next();
    s.Y += amount * next();
  }
}

// Every indexed spot must sit at the true lattice point of its indices, up to one common
// index offset; returns the number of spots checked.
size_t ExpectIndicesFollowTheLattice(const TSHSpots& spots, const std::vector<TTrueSpot>& truth,
                                     double tolerance) {
  std::map<std::pair<int, int>, TTrueSpot> by_position;
  // Tie each indexed spot to the nearest true spot, and check the index offset is common.
  bool have_offset = false;
  int off_i = 0, off_j = 0;
  for (const TSHSpot& s : spots) {
    const TTrueSpot* best = nullptr;
    double best_d = 1e9;
    for (const TTrueSpot& t : truth) {
      const double d = std::hypot(s.X - t.X, s.Y - t.Y);
      if (d < best_d) {
        best_d = d;
        best = &t;
      }
    }
    EXPECT_LT(best_d, tolerance);
    if (!have_offset) {
      off_i = best->I - s.I;
      off_j = best->J - s.J;
      have_offset = true;
    }
    EXPECT_EQ(best->I - s.I, off_i);
    EXPECT_EQ(best->J - s.J, off_j);
  }
  for (size_t k = 1; k < spots.size(); ++k) {
    const bool ordered = spots[k - 1].I < spots[k].I ||
                         (spots[k - 1].I == spots[k].I && spots[k - 1].J < spots[k].J);
    EXPECT_TRUE(ordered) << "at " << k;
  }
  return spots.size();
}

TEST(LatticeTest, IndexingFollowsRotatedGrids) {
  struct Case {
    double angle;     // of the rendered lattice's first axis
    double expected;  // the grid's rotation: the axis folded into +-45 degrees
    double axis_i;    // where the lattice's I axis ends up in the grid's indices
  };
  // A lattice rotated by 50 degrees has an axis at -40 degrees: its J axis.
  for (const Case& c : {Case{0, 0, 0}, Case{30, 30, 0}, Case{50, -40, 1}, Case{-20, -20, 0}}) {
    SCOPED_TRACE(c.angle);
    const TLattice lattice{500.3, 400.6, 24.7, c.angle};
    std::vector<TTrueSpot> truth = LatticeSpots(lattice, 30, 30, 1000, 800, 12);
    TSHSpots spots = AsSpots(truth);
    Jitter(spots, 0.3);
    const TSHGrid grid = IndexLattice(spots, 0);
    ASSERT_TRUE(grid.Valid);
    EXPECT_EQ(spots.size(), truth.size());
    EXPECT_NEAR(grid.RotationDeg, c.expected, 0.05);
    EXPECT_NEAR(grid.Pitch, 24.7, 0.02);
    EXPECT_LT(grid.Residual, 0.3);
    // I runs along the grid's rotation, J 90 degrees further (down the rows).
    EXPECT_NEAR(std::atan2(grid.IY, grid.IX) * 180 / M_PI, c.expected, 0.05);
    EXPECT_NEAR(std::atan2(grid.JY, grid.JX) * 180 / M_PI, c.expected + 90, 0.05);
    if (c.axis_i == 1) {
      for (TTrueSpot& t : truth) t = {t.X, t.Y, -t.J, t.I, t.Peak};
    }
    ExpectIndicesFollowTheLattice(spots, truth, 1.0);
  }
}

TEST(LatticeTest, HolesAndDuplicates) {
  const TLattice lattice{150.2, 150.9, 20, 3};
  std::vector<TTrueSpot> truth = LatticeSpots(lattice, 6, 6, 300, 300, 5);
  // Three neighbouring lenslets are missing; the walk reaches past them.
  std::vector<TTrueSpot> kept;
  for (const TTrueSpot& t : truth) {
    const bool hole = (t.I == 1 && t.J == 1) || (t.I == 0 && t.J == 1) || (t.I == 1 && t.J == 2);
    if (!hole) kept.push_back(t);
  }
  TSHSpots spots = AsSpots(kept);
  // A second, fainter and a second, brighter spot 3 px from two lenslets: one spot each stays.
  TSHSpot faint = spots[10];
  faint.X += 3;
  faint.Flux = 50;
  TSHSpot bright = spots[20];
  bright.X += 3;
  bright.Flux = 500;
  const double kept_faint_x = spots[10].X;
  const double kept_bright_x = bright.X;
  spots.push_back(faint);
  spots.push_back(bright);
  const TSHGrid grid = IndexLattice(spots, 0);
  ASSERT_TRUE(grid.Valid);
  EXPECT_EQ(spots.size(), kept.size());
  ExpectIndicesFollowTheLattice(spots, kept, 3.5);
  bool saw_faint_site = false, saw_bright_site = false;
  for (const TSHSpot& s : spots) {
    if (std::fabs(s.X - kept_faint_x) < 1e-12) saw_faint_site = true;
    if (std::fabs(s.X - kept_bright_x) < 1e-12) saw_bright_site = true;
  }
  EXPECT_TRUE(saw_faint_site);
  EXPECT_TRUE(saw_bright_site);
}

TEST(LatticeTest, DegenerateInputsGiveNoGrid) {
  TSHSpots three = {
      {0, 0, 1, 0, false, 0, 0}, {10, 0, 1, 0, false, 0, 0}, {0, 10, 1, 0, false, 0, 0}};
  EXPECT_FALSE(IndexLattice(three, 0).Valid);
  EXPECT_EQ(three.size(), 3u);
  // Indices on one line leave the fit singular.
  TSHSpots line;
  for (int k = 0; k < 6; ++k) line.push_back({10.0 * k, 5, 1, 0, false, k, 0});
  EXPECT_FALSE(FitGrid(line, 0).Valid);
  // Spots far apart from each other: no neighbours, no grid.
  TSHSpots lonely = {{0, 0, 1, 0, false, 0, 0},
                     {1000, 0, 1, 0, false, 0, 0},
                     {0, 1000, 1, 0, false, 0, 0},
                     {1000, 1000, 1, 0, false, 0, 0},
                     {500, 500, 1, 0, false, 0, 0}};
  EXPECT_FALSE(IndexLattice(lonely, 30).Valid);
  // Overflowing coordinates are no grid either.
  TSHSpots huge;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) huge.push_back({1e308 * (i + 1), 1e308, 1, 0, false, i, j});
  }
  EXPECT_FALSE(FitGrid(huge, 0).Valid);
}

TEST(LatticeTest, FitRecoversAnAffineGridAndThePitchConstraintKeepsOnlyRotationAndPosition) {
  TSHSpots spots;
  const double x0 = 101.25, y0 = 87.5, ix = 29.8, iy = 1.7, jx = -1.6, jy = 30.1;
  for (int i = -4; i <= 5; ++i) {
    for (int j = -3; j <= 3; ++j) {
      spots.push_back({x0 + i * ix + j * jx, y0 + i * iy + j * jy, 1, 0, false, i, j});
    }
  }
  const TSHGrid free = FitGrid(spots, 0);
  ASSERT_TRUE(free.Valid);
  EXPECT_NEAR(free.X0, x0, 1e-9);
  EXPECT_NEAR(free.Y0, y0, 1e-9);
  EXPECT_NEAR(free.IX, ix, 1e-9);
  EXPECT_NEAR(free.IY, iy, 1e-9);
  EXPECT_NEAR(free.JX, jx, 1e-9);
  EXPECT_NEAR(free.JY, jy, 1e-9);
  EXPECT_NEAR(free.Residual, 0, 1e-9);
  EXPECT_NEAR(free.Pitch, std::sqrt(std::hypot(ix, iy) * std::hypot(jx, jy)), 1e-9);
  const double angle = std::atan2(iy - jx, ix + jy);
  EXPECT_NEAR(free.RotationDeg, angle * 180 / M_PI, 1e-9);

  const TSHGrid fixed = FitGrid(spots, 25);
  ASSERT_TRUE(fixed.Valid);
  EXPECT_NEAR(fixed.Pitch, 25, 1e-12);
  EXPECT_NEAR(fixed.RotationDeg, free.RotationDeg, 1e-12);
  // The indices are centred on (0.5, 0), so the mean position is lenslet (0.5, 0).
  const TGridPoint centre = GridPoint(fixed, 0.5, 0);
  EXPECT_NEAR(centre.X, x0 + 0.5 * ix, 1e-9);
  EXPECT_NEAR(centre.Y, y0 + 0.5 * iy, 1e-9);
  EXPECT_GT(fixed.Residual, 1);

  TSHReference ref;
  ref.Grid = free;
  EXPECT_NEAR(CellAreaPx(ref), ix * jy - jx * iy, 1e-9);
  ref.Grid = TSHGrid{};
  ref.Grid.Pitch = 7;
  EXPECT_EQ(CellAreaPx(ref), 49);
}

TEST(LatticeTest, IdealGridSpotsStayInsideTheImage) {
  TSHGrid grid;
  grid.Valid = true;
  grid.X0 = 10;
  grid.Y0 = 4;
  grid.IX = 20;
  grid.JY = 20;
  grid.Pitch = 20;
  // Points at x = 10, 30, ..., 190 lie in [6, 193]; y = 4, 24, ..., 144 in [6, 143]:
  // y = 4 and 144 are outside.
  const TSHSpots spots = IdealGridSpots(grid, 200, 150);
  ASSERT_EQ(spots.size(), 10u * 6u);
  EXPECT_EQ(spots.front().I, 0);
  EXPECT_EQ(spots.front().J, 1);
  EXPECT_DOUBLE_EQ(spots.front().Y, 24);
  EXPECT_EQ(spots.back().I, 9);
  EXPECT_EQ(spots.back().J, 6);
  EXPECT_DOUBLE_EQ(spots.back().X, 190);
  EXPECT_EQ(spots.back().Flux, 1);

  grid.JY = 0;  // singular
  EXPECT_TRUE(IdealGridSpots(grid, 200, 150).empty());
  grid.JY = 1e-6;  // far below a pixel: refused, not millions of points
  EXPECT_TRUE(IdealGridSpots(grid, 5000, 5000).empty());
}

TSHSensor SensorWithPitchPx(double pitch_px) {
  TSHSensor sensor = DefaultSensor();
  sensor.PixelUm = 5;
  sensor.PitchUm = 5 * pitch_px;
  return sensor;
}

TEST(LatticeTest, ReferenceFromImage) {
  const TLattice lattice{400.4, 300.7, 30.6, 1.5};
  const std::vector<TTrueSpot> truth = LatticeSpots(lattice, 20, 20, 800, 600, 15);
  TDoubleImage plane = RenderFrame(800, 600, truth, 1.5, 100, 5, 4);
  // Two spots pushed to full scale.
  plane(300, 400) = plane(301, 400) = 4095;
  const TSHSensor sensor = SensorWithPitchPx(30);
  const TSHReference ref = ReferenceFromImage(plane, 4095, sensor, kDefaultOptions, "ref.fits");
  ASSERT_TRUE(ref.Valid) << ref.ErrorText;
  EXPECT_EQ(ref.Spots.size(), truth.size());
  EXPECT_EQ(ref.Width, 800);
  EXPECT_EQ(ref.Height, 600);
  EXPECT_EQ(ref.SaturatedCount, 1);
  EXPECT_FALSE(ref.Ideal);
  EXPECT_EQ(ref.SourceText, "reference image ref.fits");
  EXPECT_NEAR(ref.Grid.Pitch, 30.6, 0.01);  // measured, not the nominal 30
  EXPECT_NEAR(ref.Grid.RotationDeg, 1.5, 0.01);
  ExpectIndicesFollowTheLattice(ref.Spots, truth, 0.5);  // the saturated spot moves a little

  const std::string info = ReferenceInfoText(sensor, ref);
  EXPECT_EQ(info.substr(0, info.find(", grid residual")),
            "Reference: reference image ref.fits\r\n" + std::to_string(truth.size()) +
                " lenslets, pitch " + FormatFixed(ref.Grid.Pitch, 3) + " px (nominal 30.000 px, " +
                FormatFixed((ref.Grid.Pitch / 30 - 1) * 100, 2) + " %), rotation " +
                FormatFixed(ref.Grid.RotationDeg, 3) + " deg");
  EXPECT_NE(info.find(", grid residual " + FormatFixed(ref.Grid.Residual, 3) +
                      " px\r\n"
                      "1 saturated reference spots!"),
            std::string::npos);
}

TEST(LatticeTest, ReferenceFailures) {
  std::vector<TTrueSpot> eleven, twelve;
  for (int k = 0; k < 12; ++k) {
    const TTrueSpot spot{40.0 + 40 * (k % 4), 40.0 + 40 * (k / 4), 0, 0, 1000};
    if (k < 11) eleven.push_back(spot);
    twelve.push_back(spot);
  }
  const TSHSensor sensor = SensorWithPitchPx(40);
  const TSHReference few =
      ReferenceFromImage(RenderFrame(200, 160, eleven, 1.5), 0, sensor, kDefaultOptions, "a");
  EXPECT_EQ(few.ErrorText, "Only 11 spots found in the reference image (pitch 40.0 px expected).");
  EXPECT_EQ(ReferenceInfoText(sensor, few), "Reference: " + few.ErrorText);
  EXPECT_TRUE(
      ReferenceFromImage(RenderFrame(200, 160, twelve, 1.5), 0, sensor, kDefaultOptions, "a")
          .Valid);
  EXPECT_EQ(ReferenceFromIdealGrid(RenderFrame(200, 160, eleven, 1.5), 0, sensor, kDefaultOptions)
                .ErrorText,
            "Only 11 spots found in the first measurement image.");

  // Twelve spots in one row span no area, so no spot finds a neighbour; a hexagonal lenslet
  // array is regular, but not square. Both say how many spots were found.
  std::vector<TTrueSpot> row;
  for (int k = 0; k < 12; ++k) row.push_back({40.0 + 40 * k, 40, 0, 0, 1000});
  std::vector<TTrueSpot> hexagonal;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 10; ++c) {
      hexagonal.push_back(
          {30.0 + 40 * c + (r % 2) * 20, 30 + r * 40 * std::sqrt(3.0) / 2, 0, 0, 1000});
    }
  }
  const std::string not_square =
      " spots found, but their neighbours do not lie on a square grid (only square lenslet "
      "arrays are supported).";
  EXPECT_EQ(
      ReferenceFromImage(RenderFrame(520, 80, row, 1.5), 0, sensor, kDefaultOptions, "a").ErrorText,
      "The spots of the reference image do not form a regular grid: 12" + not_square);
  const TDoubleImage hex_frame = RenderFrame(460, 300, hexagonal, 1.5, 100, 3);
  EXPECT_EQ(ReferenceFromImage(hex_frame, 0, sensor, kDefaultOptions, "a").ErrorText,
            "The spots of the reference image do not form a regular grid: 80" + not_square);
  EXPECT_EQ(ReferenceFromIdealGrid(hex_frame, 0, sensor, kDefaultOptions).ErrorText,
            "The spots of the first measurement image do not form a regular grid: 80" + not_square);

  TSHSensor bad = sensor;
  bad.PixelUm = 0;
  EXPECT_EQ(ReferenceFromImage(RenderFrame(200, 160, twelve, 1.5), 0, bad, kDefaultOptions, "a")
                .ErrorText,
            ValidateSensor(bad));
  EXPECT_EQ(ReferenceInfoText(sensor, TSHReference{}), "Reference: not set.");
}

TEST(LatticeTest, IdealGridKeepsTheNominalPitchAndFollowsRotationAndPosition) {
  // Spots 2 % farther apart than nominal and rotated by 4 degrees; the second frame holds the
  // same lenslets shifted by (7.3, -4.2) px.
  const TSHSensor sensor = SensorWithPitchPx(30);
  const double dx = 7.3, dy = -4.2;
  TSHReference refs[2];
  for (int k = 0; k < 2; ++k) {
    const TLattice lattice{412.3 + k * dx, 297.1 + k * dy, 30.6, 4};
    const auto truth = LatticeSpots(lattice, 10, 8, 800, 600, 15);
    ASSERT_EQ(truth.size(), 21u * 17u);
    refs[k] = ReferenceFromIdealGrid(RenderFrame(800, 600, truth, 1.5, 100, 5, 8 + k), 0, sensor,
                                     kDefaultOptions);
    ASSERT_TRUE(refs[k].Valid) << refs[k].ErrorText;
  }
  const TSHReference& ref = refs[0];
  EXPECT_TRUE(ref.Ideal);
  EXPECT_EQ(ref.SaturatedCount, 0);
  EXPECT_NEAR(ref.Grid.Pitch, 30, 1e-9);
  EXPECT_NEAR(std::hypot(ref.Grid.IX, ref.Grid.IY), 30, 1e-9);
  EXPECT_NEAR(ref.Grid.RotationDeg, 4, 0.02);
  EXPECT_EQ(ref.SourceText, "ideal grid (nominal pitch 30.000 px)");
  for (const TSHSpot& s : ref.Spots) {
    EXPECT_TRUE(s.X >= 9 && s.X <= 799 - 9 && s.Y >= 9 && s.Y <= 599 - 9) << s.X << "," << s.Y;
    EXPECT_EQ(s.Flux, 1);
  }
  // Every point of the first grid, shifted, is a point of the second one.
  size_t compared = 0;
  for (const TSHSpot& a : refs[0].Spots) {
    const double x = a.X + dx, y = a.Y + dy;
    if (x < 10 || y < 10 || x > 789 || y > 589) continue;
    double best = 1e9;
    for (const TSHSpot& b : refs[1].Spots) best = std::min(best, std::hypot(b.X - x, b.Y - y));
    EXPECT_LT(best, 0.05);
    ++compared;
  }
  EXPECT_GT(compared, 400u);

  const std::string info = ReferenceInfoText(sensor, ref);
  EXPECT_EQ(info.find("grid residual"), std::string::npos);
  EXPECT_NE(info.find("pitch 30.000 px (nominal 30.000 px, 0.00 %)"), std::string::npos);
}

}  // namespace
}  // namespace orvo

// Lattice indexing of spot lists, affine grid fits and ideal grids.
#include "shcore/lattice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numbers>
#include <optional>
#include <vector>

#include "common/numbers.h"
#include "optics/linalg.h"

namespace orvo {

namespace {

// Marks a spot without a lattice index. Indices grow from 0 by single steps, so a real one does
// not come near this value.
constexpr int kNoIndex = INT32_MIN;

// Cell lookup of spot positions; the neighbours of a spot are the other spots in the 3 x 3
// cells around its own.
class TCellGrid {
 public:
  // Empty when the positions are not finite or the grid would be absurdly large.
  static std::optional<TCellGrid> Build(const TSHSpots& spots, double cell, double min_x,
                                        double min_y, double max_x, double max_y) {
    // The extra cell takes in the far edge: an extent of 100 with cells of 30 gives 3 + 1 = 4
    // cells. The counts stay doubles until the limit has been checked, so neither the casts nor
    // the product can overflow.
    const double across = std::trunc((max_x - min_x) / cell) + 1;
    const double down = std::trunc((max_y - min_y) / cell) + 1;
    if (!std::isfinite(across) || !std::isfinite(down) || across * down > 64.0 * 1024 * 1024) {
      return std::nullopt;
    }
    TCellGrid grid;
    grid.cell_ = cell;
    grid.min_x_ = min_x;
    grid.min_y_ = min_y;
    grid.across_ = static_cast<int>(across);
    grid.down_ = static_cast<int>(down);
    grid.head_.assign(static_cast<size_t>(grid.across_) * grid.down_, -1);
    grid.next_.assign(spots.size(), -1);
    // Inserting in reverse keeps each cell's list in list order.
    for (size_t k = spots.size(); k-- > 0;) {
      const size_t slot =
          static_cast<size_t>(grid.RowOf(spots[k].Y)) * grid.across_ + grid.ColOf(spots[k].X);
      grid.next_[k] = grid.head_[slot];
      grid.head_[slot] = static_cast<int>(k);
    }
    return grid;
  }

  // Needs the same spots in the same order as in Build, because the lists hold positions in that
  // vector. The search reaches at least one cell size in each direction; spots further away may be
  // visited too, so callers check the distance themselves.
  template <typename Visit>
  void ForNeighbours(const TSHSpots& spots, int k, Visit visit) const {
    const int cr = RowOf(spots[k].Y);
    const int cc = ColOf(spots[k].X);
    for (int r = std::max(0, cr - 1); r <= std::min(down_ - 1, cr + 1); ++r) {
      for (int c = std::max(0, cc - 1); c <= std::min(across_ - 1, cc + 1); ++c) {
        for (int n = head_[static_cast<size_t>(r) * across_ + c]; n >= 0; n = next_[n]) {
          if (n != k) visit(n);
        }
      }
    }
  }

 private:
  int RowOf(double y) const {
    return std::clamp(static_cast<int>(std::trunc((y - min_y_) / cell_)), 0, down_ - 1);
  }
  int ColOf(double x) const {
    return std::clamp(static_cast<int>(std::trunc((x - min_x_) / cell_)), 0, across_ - 1);
  }

  double cell_ = 1;
  double min_x_ = 0;
  double min_y_ = 0;
  int across_ = 0;
  int down_ = 0;
  // Linked lists without allocation per cell: head_ holds the first spot of each cell, next_ the
  // spot after each spot, and -1 ends a list.
  std::vector<int> head_;
  std::vector<int> next_;
};

bool AllFinite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

std::string CalSourceName(TSHCalSource source) {
  switch (source) {
    case csFile:
      return "Calibration file";
    case csIdealGrid:
      return "Ideal grid (no reference)";
    default:
      return "Reference image";
  }
}

TGridPoint GridPoint(const TSHGrid& grid, double i, double j) {
  return {grid.X0 + i * grid.IX + j * grid.JX, grid.Y0 + i * grid.IY + j * grid.JY};
}

TSHGrid FitGrid(const TSHSpots& spots, double pitch_px) {
  TSHGrid grid;
  const size_t n = spots.size();
  if (n < 4) return grid;
  double si = 0, sj = 0, sii = 0, sij = 0, sjj = 0;
  double sx = 0, six = 0, sjx = 0, sy = 0, siy = 0, sjy = 0;
  for (const TSHSpot& s : spots) {
    const double i = s.I;
    const double j = s.J;
    si += i;
    sj += j;
    sii += i * i;
    sij += i * j;
    sjj += j * j;
    sx += s.X;
    six += i * s.X;
    sjx += j * s.X;
    sy += s.Y;
    siy += i * s.Y;
    sjy += j * s.Y;
  }
  const TDoubleMatrix a = {{static_cast<double>(n), si, sj}, {si, sii, sij}, {sj, sij, sjj}};
  TDoubleVector px, py;
  // Spots on a single lattice line leave one axis undetermined and the matrix singular.
  if (!SolveLinearSystem(a, {sx, six, sjx}, px) || !SolveLinearSystem(a, {sy, siy, sjy}, py)) {
    return grid;
  }
  grid.X0 = px[0];
  grid.IX = px[1];
  grid.JX = px[2];
  grid.Y0 = py[0];
  grid.IY = py[1];
  grid.JY = py[2];
  // Averages the rotation of both axes: for a square grid turned by t, the arguments are 2p sin t
  // and 2p cos t, which gives t whatever the pitch p.
  const double angle = std::atan2(grid.IY - grid.JX, grid.IX + grid.JY);
  // A known pitch replaces the free affine axes by a square grid with the fitted angle. The origin
  // belonged to the old axes, so it is found again as the mean offset of the spots from the new
  // ones.
  if (pitch_px > 0) {
    grid.IX = pitch_px * std::cos(angle);
    grid.IY = pitch_px * std::sin(angle);
    grid.JX = -pitch_px * std::sin(angle);
    grid.JY = pitch_px * std::cos(angle);
    double x0 = 0, y0 = 0;
    for (const TSHSpot& s : spots) {
      x0 += s.X - s.I * grid.IX - s.J * grid.JX;
      y0 += s.Y - s.I * grid.IY - s.J * grid.JY;
    }
    grid.X0 = x0 / n;
    grid.Y0 = y0 / n;
  }
  // Geometric mean of the two axis lengths, so 20 and 20.2 px give about 20.1.
  grid.Pitch = std::sqrt(std::hypot(grid.IX, grid.IY) * std::hypot(grid.JX, grid.JY));
  grid.RotationDeg = angle * 180 / std::numbers::pi;
  double sum2 = 0;
  for (const TSHSpot& s : spots) {
    const TGridPoint p = GridPoint(grid, s.I, s.J);
    sum2 += (s.X - p.X) * (s.X - p.X) + (s.Y - p.Y) * (s.Y - p.Y);
  }
  grid.Residual = std::sqrt(sum2 / n);
  // Spots far outside any image (from a damaged file, say) overflow the sums; such a fit is
  // no grid.
  grid.Valid =
      AllFinite({grid.X0, grid.Y0, grid.IX, grid.IY, grid.JX, grid.JY, grid.Pitch, grid.Residual});
  return grid;
}

// Estimates spacing and direction from neighbouring spots, spreads indices outwards from a central
// spot, settles double claims on a cell and fits the grid. An early return leaves the list
// untouched; after that point it is replaced by the indexed spots sorted by (I, J), and spots that
// were not reached are gone.
TSHGrid IndexLattice(TSHSpots& spots, double pitch_px) {
  const size_t n = spots.size();
  if (n < 4) return {};
  double min_x = spots[0].X, max_x = spots[0].X, min_y = spots[0].Y, max_y = spots[0].Y;
  double mean_x = 0, mean_y = 0;
  for (const TSHSpot& s : spots) {
    min_x = std::min(min_x, s.X);
    max_x = std::max(max_x, s.X);
    min_y = std::min(min_y, s.Y);
    max_y = std::max(max_y, s.Y);
    mean_x += s.X;
    mean_y += s.Y;
  }
  mean_x /= n;
  mean_y /= n;
  if (!AllFinite({min_x, max_x, min_y, max_y, mean_x, mean_y})) return {};
  const double area = (max_x - min_x) * (max_y - min_y);
  // Only sets the cell size; the spacing used for indexing is measured below. For 100 spots over
  // 200 x 200 px the guess is 20 px and the cell 30 px. The floor of 1 keeps the cell size above
  // zero when all spots lie on a horizontal or vertical line.
  const double spacing = pitch_px > 0 ? pitch_px : std::sqrt(std::max(area, 1.0) / n);
  const std::optional<TCellGrid> cells =
      TCellGrid::Build(spots, 1.5 * spacing, min_x, min_y, max_x, max_y);
  if (!cells) return {};

  std::vector<double> nearest;
  for (size_t k = 0; k < n; ++k) {
    double best = INFINITY;
    cells->ForNeighbours(spots, static_cast<int>(k), [&](int m) {
      best = std::min(best, std::hypot(spots[m].X - spots[k].X, spots[m].Y - spots[k].Y));
    });
    if (std::isfinite(best)) nearest.push_back(best);
  }
  if (nearest.size() < 3) return {};
  // The median keeps a few close doubles or isolated spots from shifting the spacing.
  const double g = Median(nearest);

  // The four lattice directions coincide after multiplying the angle by 4.
  double sum_sin = 0, sum_cos = 0;
  for (size_t k = 0; k < n; ++k) {
    cells->ForNeighbours(spots, static_cast<int>(k), [&](int m) {
      const double dx = spots[m].X - spots[k].X;
      const double dy = spots[m].Y - spots[k].Y;
      const double d = std::hypot(dx, dy);
      // Leaves out the diagonals at 1.41 g, whose angle times 4 points the opposite way and would
      // cancel the sum.
      if (d < 0.75 * g || d > 1.3 * g) return;
      const double a = std::atan2(dy, dx);
      sum_sin += std::sin(4 * a);
      sum_cos += std::cos(4 * a);
    });
  }
  // Neighbours at 5, 95, 185 and 275 degrees all become 20 degrees after the multiplication, which
  // gives 5 here. The result lies within 45 degrees either side of zero, and that decides which
  // lattice direction is called I.
  const double theta = std::atan2(sum_sin, sum_cos) / 4;
  const double ct = std::cos(theta);
  const double st = std::sin(theta);

  // The spot nearest the centroid becomes (0, 0), so indices are relative to this list and not to
  // a fixed lenslet. On equal distances the earlier spot wins.
  size_t start = 0;
  double start_d2 = INFINITY;
  for (size_t k = 0; k < n; ++k) {
    const double d2 = (spots[k].X - mean_x) * (spots[k].X - mean_x) +
                      (spots[k].Y - mean_y) * (spots[k].Y - mean_y);
    if (d2 < start_d2) {
      start_d2 = d2;
      start = k;
    }
  }

  std::vector<int> ii(n, kNoIndex), jj(n, kNoIndex);
  ii[start] = 0;
  jj[start] = 0;
  // Breadth-first spread: each spot is indexed from a neighbour that already has its index, so
  // distortion counts only over one step and does not add up across the field.
  std::deque<int> queue{static_cast<int>(start)};
  while (!queue.empty()) {
    const int k = queue.front();
    queue.pop_front();
    cells->ForNeighbours(spots, k, [&](int m) {
      if (ii[m] != kNoIndex) return;
      const double dx = spots[m].X - spots[k].X;
      const double dy = spots[m].Y - spots[k].Y;
      // The offset in lattice axes and units of the spacing. With g = 20 and no rotation, (21, 1)
      // gives (1.05, 0.05) and becomes the step (1, 0).
      const double u = (dx * ct + dy * st) / g;
      const double v = (-dx * st + dy * ct) / g;
      const double di = std::nearbyint(u);
      const double dj = std::nearbyint(v);
      // Too far from a lattice point as seen from this spot. The index stays unset, so another
      // neighbour may still claim it: 28 px at g = 20 is 1.4, which is 0.4 off.
      if (std::fabs(u - di) > 0.3 || std::fabs(v - dj) > 0.3) return;
      // Accepts the eight surrounding cells only. A zero step is a second spot on the same lattice
      // point; it gets no index from here, but may get the same one through another neighbour,
      // which the merge below settles.
      if (std::fabs(di) > 1 || std::fabs(dj) > 1 || (di == 0 && dj == 0)) return;
      ii[m] = ii[k] + static_cast<int>(di);
      jj[m] = jj[k] + static_cast<int>(dj);
      queue.push_back(m);
    });
  }

  // Spots that share a lattice cell: the strictly brighter one keeps it, on equal flux the
  // earlier one. Sorting by (I, J) gives the final order at the same time.
  std::vector<int> order;
  for (size_t k = 0; k < n; ++k) {
    if (ii[k] != kNoIndex) order.push_back(static_cast<int>(k));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return ii[a] != ii[b] ? ii[a] < ii[b] : jj[a] < jj[b]; });
  TSHSpots indexed;
  for (size_t first = 0; first < order.size();) {
    size_t last = first + 1;
    int keep = order[first];
    // Equal indices are adjacent after the sort. Comparing with keep is sound even when it
    // changes, because every candidate in the group has the same pair.
    while (last < order.size() && ii[order[last]] == ii[keep] && jj[order[last]] == jj[keep]) {
      if (spots[order[last]].Flux > spots[keep].Flux) keep = order[last];
      ++last;
    }
    TSHSpot spot = spots[keep];
    spot.I = ii[keep];
    spot.J = jj[keep];
    indexed.push_back(spot);
    first = last;
  }
  spots = std::move(indexed);
  return FitGrid(spots, pitch_px);
}

TSHSpots IdealGridSpots(const TSHGrid& grid, int width, int height) {
  const double det = grid.IX * grid.JY - grid.JX * grid.IY;
  // The negated test also refuses a NaN determinant; the inverse mapping below divides by it.
  if (!grid.Valid || !(std::fabs(det) >= 1e-9)) return {};
  double lo_i = INFINITY, hi_i = -INFINITY, lo_j = INFINITY, hi_j = -INFINITY;
  const double corners[4][2] = {
      {0, 0}, {1.0 * width, 0}, {0, 1.0 * height}, {1.0 * width, 1.0 * height}};
  // Maps the image corners back to lattice coordinates. The mapping is affine, so its extremes
  // over the image lie at the corners, and one spare index on each side covers rounding.
  for (const auto& corner : corners) {
    const double dx = corner[0] - grid.X0;
    const double dy = corner[1] - grid.Y0;
    const double i = (dx * grid.JY - dy * grid.JX) / det;
    const double j = (dy * grid.IX - dx * grid.IY) / det;
    lo_i = std::min(lo_i, std::floor(i) - 1);
    hi_i = std::max(hi_i, std::ceil(i) + 1);
    lo_j = std::min(lo_j, std::floor(j) - 1);
    hi_j = std::max(hi_j, std::ceil(j) + 1);
  }
  // A grid of lenslets far below a pixel cannot come from a sensor; refuse it rather than
  // generate millions of points.
  if (!AllFinite({lo_i, hi_i, lo_j, hi_j}) || (hi_i - lo_i + 1) * (hi_j - lo_j + 1) > 1e7) {
    return {};
  }
  // Keeps points at least 0.3 pitch inside the image: a pitch of 20 px and a width of 640 allow X
  // from 6 to 633.
  const double margin = 0.3 * grid.Pitch;
  TSHSpots spots;
  for (int i = static_cast<int>(lo_i); i <= static_cast<int>(hi_i); ++i) {
    for (int j = static_cast<int>(lo_j); j <= static_cast<int>(hi_j); ++j) {
      const TGridPoint p = GridPoint(grid, i, j);
      if (p.X < margin || p.X > width - 1 - margin || p.Y < margin || p.Y > height - 1 - margin) {
        continue;
      }
      // Filled by position, so this line depends on the order of the fields in TSHSpot.
      spots.push_back({p.X, p.Y, 1, 0, false, i, j});
    }
  }
  return spots;
}

// Area of the parallelogram spanned by the two axes, which also holds for a sheared grid. Axes
// that are zero, parallel or NaN fail the test and the squared pitch is used instead.
double CellAreaPx(const TSHReference& reference) {
  const TSHGrid& g = reference.Grid;
  const double area = std::fabs(g.IX * g.JY - g.JX * g.IY);
  return area > 0 ? area : g.Pitch * g.Pitch;
}

}  // namespace orvo

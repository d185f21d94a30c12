#include "sim/sim_lenslets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvo {
namespace {

struct Frame {
  double ax, ay;  // unit vector of the I axis (image coordinates)
  double bx, by;  // unit vector of the J axis
  double pitch;   // [px]
};

Frame GridFrame(const TSimGeometry& g) {
  const double r = g.RotationDeg * std::numbers::pi / 180;
  return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), NominalPitchPx(g.Sensor)};
}

// Lit parts [s0, s1] of the chord s in [-half, half] whose closest point to the pupil centre
// lies at s = -ds, at distance h from it; at most two parts (split by the obstruction).
int LitIntervals(double ds, double h, double half, double r, double ri, double seg[4]) {
  if (h * h >= r * r) return 0;
  const double w = std::sqrt(r * r - h * h);
  const double lo = std::max(-half, -ds - w);
  const double hi = std::min(half, -ds + w);
  if (lo >= hi) return 0;
  if (ri <= 0 || h * h >= ri * ri) {
    seg[0] = lo;
    seg[1] = hi;
    return 1;
  }
  const double wi = std::sqrt(ri * ri - h * h);
  int count = 0;
  if (lo < std::min(hi, -ds - wi)) {
    seg[2 * count] = lo;
    seg[2 * count + 1] = std::min(hi, -ds - wi);
    ++count;
  }
  if (std::max(lo, -ds + wi) < hi) {
    seg[2 * count] = std::max(lo, -ds + wi);
    seg[2 * count + 1] = hi;
    ++count;
  }
  return count;
}

// Cuts the lit parts [s0, s1] of the chord base + s along to the side of the straight edge that
// the beam passes, n . (p - pupil centre) <= d, with n the unit vector towards the blocked side
// and d = r (1 - 2 cut); returns how many parts are left.
int ClipToEdge(const TSimGeometry& g, double base_x, double base_y, double along_x, double along_y,
               double seg[4], int count) {
  const double a = g.EdgeCutDeg * std::numbers::pi / 180;
  const double nx = std::cos(a), ny = std::sin(a);
  const double d = g.PupilR * (1 - 2 * g.EdgeCut);
  const double k = nx * along_x + ny * along_y;
  const double q = d - (nx * (base_x - g.PupilX) + ny * (base_y - g.PupilY));
  int kept = 0;
  for (int p = 0; p < count; ++p) {
    double s0 = seg[2 * p], s1 = seg[2 * p + 1];
    if (std::fabs(k) < 1e-12) {
      if (q < 0) continue;
    } else if (k > 0) {
      s1 = std::min(s1, q / k);
    } else {
      s0 = std::max(s0, q / k);
    }
    if (s0 >= s1) continue;
    seg[2 * kept] = s0;
    seg[2 * kept + 1] = s1;
    ++kept;
  }
  return kept;
}

struct AxisMean {
  double length = 0;  // summed lit chord length [px]
  double rise = 0;    // summed wavefront difference along the chords [nm]
};

// Chords parallel to `along` across the cell at `centre`, stacked along `across`.
AxisMean IntegrateAxis(const TSimGeometry& g, const TSimWavefront& w, double cx, double cy,
                       double along_x, double along_y, double across_x, double across_y,
                       double pitch) {
  const double half = pitch / 2;
  const double r = g.PupilR;
  const double ri = g.Obstruction * g.PupilR;
  const double dx = cx - g.PupilX, dy = cy - g.PupilY;
  const double ds = dx * along_x + dy * along_y;
  const double dt = dx * across_x + dy * across_y;
  AxisMean mean;
  double seg[4];
  for (int k = 0; k < kSimCellLines; ++k) {
    const double t = ((k + 0.5) / kSimCellLines - 0.5) * pitch;
    int n = LitIntervals(ds, dt + t, half, r, ri, seg);
    if (g.EdgeCut > 0) {
      n = ClipToEdge(g, cx + t * across_x, cy + t * across_y, along_x, along_y, seg, n);
    }
    for (int p = 0; p < n; ++p) {
      const double s0 = seg[2 * p], s1 = seg[2 * p + 1];
      const double x0 = cx + s0 * along_x + t * across_x, y0 = cy + s0 * along_y + t * across_y;
      const double x1 = cx + s1 * along_x + t * across_x, y1 = cy + s1 * along_y + t * across_y;
      mean.length += s1 - s0;
      mean.rise += SimWavefrontAtPixel(g, w, x1, y1) - SimWavefrontAtPixel(g, w, x0, y0);
    }
  }
  return mean;
}

}  // namespace

double SimWavefrontAtPixel(const TSimGeometry& g, const TSimWavefront& w, double x, double y) {
  return SimWavefrontValue(w, (x - g.PupilX) / g.PupilR, -(y - g.PupilY) / g.PupilR);
}

std::vector<TSimSpot> SimulateSpots(const TSimGeometry& g, const TSimWavefront& w) {
  const Frame f = GridFrame(g);
  const double p = f.pitch;
  // Pupil centre in grid units of lenslet (0, 0), which sits at the pupil centre plus the offset.
  const double gi = -(g.OffsetX * f.ax + g.OffsetY * f.ay) / p;
  const double gj = -(g.OffsetX * f.bx + g.OffsetY * f.by) / p;
  const double reach = g.PupilR / p + 1;
  const int i0 = static_cast<int>(std::floor(gi - reach)),
            i1 = static_cast<int>(std::ceil(gi + reach));
  const int j0 = static_cast<int>(std::floor(gj - reach)),
            j1 = static_cast<int>(std::ceil(gj + reach));
  const double pixel_mm = g.Sensor.PixelUm / 1000;
  // nm of wavefront per px of camera -> px of spot displacement
  const double gain = g.Sensor.LensletFocalMm * 1e-6 / (pixel_mm * pixel_mm);
  const double line_width = p / kSimCellLines;

  std::vector<TSimSpot> spots;
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      const double cx = g.PupilX + g.OffsetX + i * p * f.ax + j * p * f.bx;
      const double cy = g.PupilY + g.OffsetY + i * p * f.ay + j * p * f.by;
      const AxisMean a = IntegrateAxis(g, w, cx, cy, f.ax, f.ay, f.bx, f.by, p);
      const AxisMean b = IntegrateAxis(g, w, cx, cy, f.bx, f.by, f.ax, f.ay, p);
      if (a.length <= 0 || b.length <= 0) continue;
      const double slope_a = a.rise / a.length;  // nm per px along the I axis
      const double slope_b = b.rise / b.length;
      TSimSpot s;
      s.I = i;
      s.J = j;
      s.CellX = cx;
      s.CellY = cy;
      s.Lit = std::min(1.0, (a.length + b.length) * line_width / (2 * p * p));
      s.X = cx + gain * (slope_a * f.ax + slope_b * f.bx);
      s.Y = cy + gain * (slope_a * f.ay + slope_b * f.by);
      spots.push_back(s);
    }
  }
  return spots;
}

}  // namespace orvo

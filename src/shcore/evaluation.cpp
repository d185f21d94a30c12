// Measuring every reference lenslet's spot in one image: overall shift, guided walk,
// duplicate check and statistics.
#include "shcore/evaluation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/numbers.h"
#include "shcore/lenslet_index.h"

namespace orvo {

namespace {

constexpr int kMinValidSpots = 12;
// Windows of the measurement, in lenslet pitches: a detected spot pairs with a reference spot
// within kShiftReach for the overall shift; each lenslet's spot is searched within kSearchRadius
// of its prediction and kept within kMaxPredictionOffset of it; two neighbours whose centroids
// lie within kCoincidentDistance took the same spot.
constexpr double kShiftReach = 0.6;
constexpr double kSearchRadius = 0.45;
constexpr double kMaxPredictionOffset = 0.35;
constexpr double kCoincidentDistance = 0.4;

using TNeighbours = std::vector<std::array<int32_t, 4>>;

// Reference spots sorted into square cells at least `reach` wide, so that every spot within
// `reach` of a point lies in the 3 x 3 cells around the point's cell.
struct TSpotBuckets {
  double X0 = 0;
  double Y0 = 0;
  double Cell = 1;
  int Cols = 0;
  int Rows = 0;
  std::vector<int32_t> Start;  // Cols x Rows + 1 offsets into Items
  std::vector<int32_t> Items;  // spot indices, ascending within a cell
};

bool Finite(const TSHSpot& s) { return std::isfinite(s.X) && std::isfinite(s.Y); }

TSpotBuckets BucketSpots(const TSHSpots& spots, double reach) {
  TSpotBuckets b;
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = x1;
  b.X0 = b.Y0 = std::numeric_limits<double>::infinity();
  for (const TSHSpot& s : spots) {
    if (!Finite(s)) continue;
    b.X0 = std::min(b.X0, s.X);
    b.Y0 = std::min(b.Y0, s.Y);
    x1 = std::max(x1, s.X);
    y1 = std::max(y1, s.Y);
  }
  if (!(x1 >= b.X0)) return b;
  // Spots spread far apart (a damaged file) get wider cells instead of a huge table.
  const double limit = 4.0 * static_cast<double>(spots.size()) + 16;
  b.Cell = reach;
  while ((std::floor((x1 - b.X0) / b.Cell) + 1) * (std::floor((y1 - b.Y0) / b.Cell) + 1) > limit)
    b.Cell *= 2;
  b.Cols = static_cast<int>(std::floor((x1 - b.X0) / b.Cell)) + 1;
  b.Rows = static_cast<int>(std::floor((y1 - b.Y0) / b.Cell)) + 1;
  const size_t cells = static_cast<size_t>(b.Cols) * static_cast<size_t>(b.Rows);
  std::vector<int32_t> cell_of(spots.size(), -1);
  b.Start.assign(cells + 1, 0);
  for (size_t k = 0; k < spots.size(); ++k) {
    if (!Finite(spots[k])) continue;
    const int c = std::min(b.Cols - 1, static_cast<int>((spots[k].X - b.X0) / b.Cell));
    const int r = std::min(b.Rows - 1, static_cast<int>((spots[k].Y - b.Y0) / b.Cell));
    cell_of[k] = r * b.Cols + c;
    ++b.Start[static_cast<size_t>(cell_of[k]) + 1];
  }
  for (size_t c = 0; c < cells; ++c) b.Start[c + 1] += b.Start[c];
  b.Items.resize(static_cast<size_t>(b.Start[cells]));
  std::vector<int32_t> fill(b.Start.begin(), b.Start.end() - 1);
  for (size_t k = 0; k < spots.size(); ++k) {
    if (cell_of[k] >= 0) b.Items[static_cast<size_t>(fill[cell_of[k]]++)] = static_cast<int32_t>(k);
  }
  return b;
}

// The spot nearest to (x, y) with a squared distance below reach2 (the first in list order on
// equal distance), or -1.
int NearestSpot(const TSpotBuckets& b, const TSHSpots& spots, double x, double y, double reach2) {
  if (b.Cols == 0) return -1;
  const double fc = std::floor((x - b.X0) / b.Cell);
  const double fr = std::floor((y - b.Y0) / b.Cell);
  if (!(fc >= -1 && fc <= b.Cols && fr >= -1 && fr <= b.Rows)) return -1;
  const int cc = static_cast<int>(fc);
  const int cr = static_cast<int>(fr);
  int best = -1;
  double best_d2 = reach2;
  for (int r = std::max(0, cr - 1); r <= std::min(b.Rows - 1, cr + 1); ++r) {
    for (int c = std::max(0, cc - 1); c <= std::min(b.Cols - 1, cc + 1); ++c) {
      const size_t cell = static_cast<size_t>(r) * b.Cols + c;
      for (int32_t p = b.Start[cell]; p < b.Start[cell + 1]; ++p) {
        const int k = b.Items[static_cast<size_t>(p)];
        const double dx = spots[k].X - x;
        const double dy = spots[k].Y - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 < best_d2 || (d2 == best_d2 && best >= 0 && k < best)) {
          best = k;
          best_d2 = d2;
        }
      }
    }
  }
  return best;
}

// The four neighbours (I + 1, J), (I - 1, J), (I, J + 1), (I, J - 1) of every lenslet, -1
// where there is none.
TNeighbours NeighbourTable(const TSHSpots& spots, const TLensletIndex& index) {
  TNeighbours table(spots.size());
  for (size_t k = 0; k < spots.size(); ++k) {
    const int64_t i = spots[k].I;
    const int64_t j = spots[k].J;
    table[k] = {FindLenslet(index, i + 1, j), FindLenslet(index, i - 1, j),
                FindLenslet(index, i, j + 1), FindLenslet(index, i, j - 1)};
  }
  return table;
}

// The detected spots by their distance from the mean position of all of them, nearest first
// (list order on ties): the walk starts at the lenslet of the first one.
std::vector<int> StartOrder(const TSHSpots& detected) {
  double mx = 0;
  double my = 0;
  for (const TSHSpot& s : detected) {
    mx += s.X;
    my += s.Y;
  }
  mx /= static_cast<double>(detected.size());
  my /= static_cast<double>(detected.size());
  std::vector<double> d2(detected.size());
  std::vector<int> order(detected.size());
  for (size_t d = 0; d < detected.size(); ++d) {
    d2[d] = std::pow(detected[d].X - mx, 2) + std::pow(detected[d].Y - my, 2);
    order[d] = static_cast<int>(d);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return d2[a] < d2[b]; });
  return order;
}

// The lenslet whose shifted reference position is nearest to (x, y), the first on ties.
int LensletNear(const TSHSpots& reference, double x, double y) {
  int best_k = 0;
  double best = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < reference.size(); ++k) {
    const double dx = reference[k].X - x;
    const double dy = reference[k].Y - y;
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      best_k = static_cast<int>(k);
    }
  }
  return best_k;
}

// The step from a reference spot to the next along I and along J: the median difference of the
// neighbouring pairs. Not Ok without a pair along either axis.
struct TLatticeSteps {
  bool Ok = false;
  double IX = 0;
  double IY = 0;
  double JX = 0;
  double JY = 0;
};

TLatticeSteps LatticeSteps(const TSHSpots& ref, const TNeighbours& neighbours) {
  std::vector<double> ix, iy, jx, jy;
  for (size_t k = 0; k < ref.size(); ++k) {
    if (const int32_t n = neighbours[k][0]; n >= 0) {
      ix.push_back(ref[n].X - ref[k].X);
      iy.push_back(ref[n].Y - ref[k].Y);
    }
    if (const int32_t n = neighbours[k][2]; n >= 0) {
      jx.push_back(ref[n].X - ref[k].X);
      jy.push_back(ref[n].Y - ref[k].Y);
    }
  }
  TLatticeSteps steps;
  if (ix.empty() || jx.empty()) return steps;
  steps = {true, Median(std::move(ix)), Median(std::move(iy)), Median(std::move(jx)),
           Median(std::move(jy))};
  return steps;
}

// The light of the lattice cells around the valid lenslets that have no found spot of their
// own. Each cell sits where its reference spot is, or, for a cell the reference left out, one
// lattice step from each of its reference neighbours (their mean); its spot is predicted there
// plus the mean displacement of its valid neighbours, and its flux is taken with the spot
// aperture at that place, just as the flux of a found spot. A cell whose spot would lie off the
// plane is left out.
TSHRimCells MeasureRimCells(const TSpotField& field, const TSHSpots& ref,
                            const TLensletIndex& index, const TLatticeSteps& steps,
                            const TSHMeasSpots& out, double pitch) {
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  std::vector<std::pair<int32_t, int32_t>> cells;
  for (size_t k = 0; k < ref.size(); ++k) {
    if (!out[k].Valid) continue;
    for (int di = -1; di <= 1; ++di) {
      for (int dj = -1; dj <= 1; ++dj) {
        const int64_t i = int64_t{ref[k].I} + di;
        const int64_t j = int64_t{ref[k].J} + dj;
        if (i < kLow || i > kHigh || j < kLow || j > kHigh) continue;
        const int q = FindLenslet(index, i, j);
        if (q >= 0 && out[q].Found) continue;
        cells.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(j));
      }
    }
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());

  TSHRimCells rim;
  for (const auto& [i, j] : cells) {
    const int q = FindLenslet(index, i, j);
    if (q < 0 && !steps.Ok) continue;
    double rx = 0, ry = 0, dx = 0, dy = 0;
    int placed = 0, valid = 0;
    for (int di = -1; di <= 1; ++di) {
      for (int dj = -1; dj <= 1; ++dj) {
        const int n = FindLenslet(index, int64_t{i} + di, int64_t{j} + dj);
        if (n < 0 || n == q) continue;
        rx += ref[n].X - di * steps.IX - dj * steps.JX;
        ry += ref[n].Y - di * steps.IY - dj * steps.JY;
        ++placed;
        if (!out[n].Valid) continue;
        dx += out[n].DX;
        dy += out[n].DY;
        ++valid;
      }
    }
    TSHRimCell cell;
    cell.I = i;
    cell.J = j;
    cell.X = q >= 0 ? ref[q].X : rx / placed;
    cell.Y = q >= 0 ? ref[q].Y : ry / placed;
    cell.Flux =
        ApertureFlux(field, cell.X + dx / valid, cell.Y + dy / valid, kSearchRadius * pitch);
    if (std::isfinite(cell.Flux)) rim.push_back(cell);
  }
  return rim;
}

// Overall shift: the median displacement of the detected spots from their nearest reference
// spots within kShiftReach; zero without such a pair.
void FindOverallShift(const TSHSpots& ref, const TSHSpots& detected, double p,
                      TSHImageStats& stats) {
  const double reach = kShiftReach * p;
  const TSpotBuckets buckets = BucketSpots(ref, reach);
  std::vector<double> shift_x;
  std::vector<double> shift_y;
  for (const TSHSpot& s : detected) {
    const int k = NearestSpot(buckets, ref, s.X, s.Y, reach * reach);
    if (k < 0) continue;
    shift_x.push_back(s.X - ref[k].X);
    shift_y.push_back(s.Y - ref[k].Y);
  }
  if (!shift_x.empty()) {
    stats.ShiftX = Median(std::move(shift_x));
    stats.ShiftY = Median(std::move(shift_y));
  }
}

bool OnPlane(const TDoubleImage& plane, double x, double y) {
  return x >= 0 && y >= 0 && x <= plane.width() - 1 && y <= plane.height() - 1;
}

// Measures lenslet k at its prediction: the mean displacement of its valid neighbours, or the
// overall shift when none is valid. Writes what was found and returns why the spot is lost, or
// slNone for a valid spot.
TSHSpotLoss MeasureLenslet(const TSpotField& field, const TSHSpots& ref,
                           const TNeighbours& neighbours, const TSHImageStats& stats,
                           double min_flux, double p, int k, TSHMeasSpots& out) {
  double sx = 0;
  double sy = 0;
  int count = 0;
  for (const int32_t nb : neighbours[k]) {
    if (nb < 0 || !out[nb].Valid) continue;
    sx += out[nb].DX;
    sy += out[nb].DY;
    ++count;
  }
  const double px = ref[k].X + (count > 0 ? sx / count : stats.ShiftX);
  const double py = ref[k].Y + (count > 0 ? sy / count : stats.ShiftY);
  const TSpotMeasure m = MeasureSpot(field, px, py, kSearchRadius * p, 3);
  if (!m.Ok) return OnPlane(field.Signal, px, py) ? slNoSpot : slOutside;
  TSHMeasSpot& spot = out[k];
  spot.Found = true;
  spot.X = m.X;
  spot.Y = m.Y;
  spot.Flux = m.Flux;
  if (m.Flux < min_flux) return slFaint;
  if (std::hypot(m.X - px, m.Y - py) > kMaxPredictionOffset * p) return slFar;
  spot.Valid = true;
  spot.DX = m.X - ref[k].X;
  spot.DY = m.Y - ref[k].Y;
  spot.Peak = m.Peak;
  spot.Saturated = m.Saturated;
  return slNone;
}

// Guided walk: breadth first from a start lenslet, growing only through valid spots. The spot
// nearest to the middle may belong to a partly lit lenslet at the rim of a central obstruction
// that fails the flux test; a start that measures nothing would lose the whole image, so the
// walk then starts again from the lenslet of the next detected spot.
void WalkTheGrid(const TSpotField& field, const TSHSpots& ref, const TSHSpots& detected,
                 const TNeighbours& neighbours, const TSHImageStats& stats, double min_flux,
                 double p, TSHMeasSpots& out) {
  std::vector<uint8_t> seen(ref.size(), 0);
  std::vector<int32_t> queue;
  queue.reserve(ref.size());
  int valid = 0;
  for (const int d : StartOrder(detected)) {
    const int start = LensletNear(ref, detected[d].X - stats.ShiftX, detected[d].Y - stats.ShiftY);
    if (seen[start]) continue;
    queue.assign(1, start);
    seen[start] = 1;
    for (size_t head = 0; head < queue.size(); ++head) {
      const int k = queue[head];
      out[k].Loss = MeasureLenslet(field, ref, neighbours, stats, min_flux, p, k, out);
      if (out[k].Loss != slNone) continue;
      ++valid;
      for (const int32_t nb : neighbours[k]) {
        if (nb < 0 || seen[nb]) continue;
        seen[nb] = 1;
        queue.push_back(nb);
      }
    }
    if (valid > 0) break;
  }
}

// Two neighbours whose centroids nearly coincide locked onto the same spot: drop both. A
// lenslet chosen as valid is compared with all its neighbours, even after a first match.
void DropCoincidentNeighbours(const TNeighbours& neighbours, double p, TSHMeasSpots& out) {
  const double close2 = kCoincidentDistance * p * kCoincidentDistance * p;
  for (size_t q = 0; q < out.size(); ++q) {
    if (!out[q].Valid) continue;
    for (const int32_t r : neighbours[q]) {
      if (r <= static_cast<int32_t>(q) || !out[r].Valid) continue;
      const double dx = out[q].X - out[r].X;
      const double dy = out[q].Y - out[r].Y;
      if (dx * dx + dy * dy < close2) {
        for (TSHMeasSpot* spot : {&out[q], &out[r]}) {
          spot->Valid = false;
          spot->Loss = slDuplicate;
        }
      }
    }
  }
}

// The counts of valid and saturated spots and the largest deviation of a valid displacement
// from their median, in pitches.
void SpotStatistics(const TSHMeasSpots& out, double p, TSHImageStats& stats) {
  std::vector<double> dxs;
  std::vector<double> dys;
  for (const TSHMeasSpot& s : out) {
    if (!s.Valid) continue;
    dxs.push_back(s.DX);
    dys.push_back(s.DY);
    if (s.Saturated) ++stats.SaturatedCount;
  }
  stats.ValidCount = static_cast<int32_t>(dxs.size());
  if (dxs.empty()) return;
  const double mdx = Median(dxs);
  const double mdy = Median(dys);
  double largest = 0;
  for (size_t v = 0; v < dxs.size(); ++v) {
    largest = std::max(largest, std::hypot(dxs[v] - mdx, dys[v] - mdy));
  }
  stats.MaxDeviation = largest / p;
}

}  // namespace

std::string SpotLossText(TSHSpotLoss loss) {
  switch (loss) {
    case slNone:
      return "valid";
    case slNotReached:
      return "not reached";
    case slOutside:
      return "outside the image";
    case slNoSpot:
      return "no spot found";
    case slFaint:
      return "too faint";
    case slFar:
      return "too far from its prediction";
    case slDuplicate:
      return "duplicate of a neighbour";
  }
  return "unknown";
}

TSHMeasured MeasureAgainstReference(const TDoubleImage& plane, double saturation_level,
                                    const TSHSpots& reference_spots, double pitch_px,
                                    const TSpotOptions& options) {
  TSpotField field;
  return MeasureAgainstReference(plane, saturation_level, reference_spots, pitch_px, options,
                                 field);
}

namespace {

// MeasureAgainstReference, with prepare() preparing `field` on the image.
template <typename Prepare>
TSHMeasured MeasureWith(const Prepare& prepare, const TSHSpots& reference_spots, double pitch_px,
                        const TSpotOptions& options, TSpotField& field, int threads) {
  const TSHSpots& ref = reference_spots;
  const double p = pitch_px;
  TSHMeasured result;
  result.Spots.assign(ref.size(), TSHMeasSpot{});
  TSHImageStats& stats = result.Stats;
  if (!(p >= 4)) return result;

  prepare();
  stats.Background = field.Background;
  stats.Noise = field.Noise;
  const TSHSpots detected = DetectSpots(field, options, threads);
  stats.Detected = static_cast<int32_t>(detected.size());
  if (detected.empty()) return result;
  std::vector<double> values;
  values.reserve(detected.size());
  for (const TSHSpot& s : detected) values.push_back(s.Flux);
  stats.MedianFlux = Median(values);
  if (ref.empty()) return result;

  FindOverallShift(ref, detected, p, stats);
  const TLensletIndex index = BuildLensletIndex(ref);
  const TNeighbours neighbours = NeighbourTable(ref, index);
  WalkTheGrid(field, ref, detected, neighbours, stats, options.MinFluxFrac * stats.MedianFlux, p,
              result.Spots);
  DropCoincidentNeighbours(neighbours, p, result.Spots);
  SpotStatistics(result.Spots, p, stats);
  result.Rim = MeasureRimCells(field, ref, index, LatticeSteps(ref, neighbours), result.Spots, p);
  return result;
}

// EvaluateImage of a width x height image, with measure() giving its TSHMeasured.
template <typename Measure>
TSHImageEval EvaluateWith(int width, int height, const TSHReference& reference,
                          const Measure& measure) {
  TSHImageEval eval;
  if (!reference.Valid) {
    eval.ErrorText = "no reference";
    return eval;
  }
  if (reference.Width >= 1 && (width != reference.Width || height != reference.Height)) {
    eval.ErrorText = "image " + std::to_string(width) + "x" + std::to_string(height) +
                     " differs from the reference " + std::to_string(reference.Width) + "x" +
                     std::to_string(reference.Height);
    return eval;
  }
  TSHMeasured measured = measure();
  eval.Spots = std::move(measured.Spots);
  eval.Stats = measured.Stats;
  eval.Rim = std::move(measured.Rim);
  eval.Valid = eval.Stats.ValidCount >= kMinValidSpots;
  if (!eval.Valid)
    eval.ErrorText = "only " + std::to_string(eval.Stats.ValidCount) + " valid spots";
  return eval;
}

}  // namespace

TSHMeasured MeasureAgainstReference(const TDoubleImage& plane, double saturation_level,
                                    const TSHSpots& reference_spots, double pitch_px,
                                    const TSpotOptions& options, TSpotField& field, int threads) {
  return MeasureWith([&] { PrepareSpotField(field, plane, pitch_px, saturation_level, threads); },
                     reference_spots, pitch_px, options, field, threads);
}

TSHImageEval EvaluateImage(const TDoubleImage& plane, double saturation_level,
                           const TSHReference& reference, const TSHOptions& options) {
  TSpotField field;
  return EvaluateImage(plane, saturation_level, reference, options, field);
}

TSHImageEval EvaluateImage(const TDoubleImage& plane, double saturation_level,
                           const TSHReference& reference, const TSHOptions& options,
                           TSpotField& field, int threads) {
  return EvaluateWith(plane.width(), plane.height(), reference, [&] {
    return MeasureAgainstReference(plane, saturation_level, reference.Spots, reference.Grid.Pitch,
                                   SpotOptionsFrom(options), field, threads);
  });
}

TSHImageEval EvaluateImageInPlace(TDoubleImage&& plane, double saturation_level,
                                  const TSHReference& reference, const TSHOptions& options,
                                  TSpotField& field, int threads) {
  const int width = plane.width();
  const int height = plane.height();
  // Taken over first, so that the plane's storage is the field's Signal whatever the outcome.
  field.Signal = std::move(plane);
  return EvaluateWith(width, height, reference, [&] {
    const double pitch = reference.Grid.Pitch;
    return MeasureWith(
        [&] {
          PrepareSpotFieldInPlace(field, std::move(field.Signal), pitch, saturation_level, threads);
        },
        reference.Spots, pitch, SpotOptionsFrom(options), field, threads);
  });
}

}  // namespace orvo

// Spot detection and centroiding on a prepared TSpotField.
#include "shcore/spots.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/numbers.h"
#include "imageio/image_stats.h"

namespace orvo {

namespace {

// The narrowest Gaussian weight of the refinement: a narrower one samples a small spot too
// coarsely and pulls it towards the pixel centres itself (a spot of sigma 0.8 px by 0.004 px RMS
// under a weight of its own measured width, by 0.0004 px under one of 1.2 px).
constexpr double kMinWeightSigmaPx = 1.2;

// Rows or columns of a window [centre - radius, centre + radius] clipped to [lo, hi].
struct TSpan {
  int First = 0;
  int Last = -1;
};

TSpan SpanAround(double centre, double radius, int lo, int hi) {
  const double first = std::max(static_cast<double>(lo), std::ceil(centre - radius));
  const double last = std::min(static_cast<double>(hi), std::floor(centre + radius));
  if (!(first <= last)) return {};
  return {static_cast<int>(first), static_cast<int>(last)};
}

// Calls row(j, first, last) for every row j of the disc of radius r around (cx, cy), clipped
// to the plane, with the column run of pixels (k - cx)^2 + (j - cy)^2 <= r^2. The run comes
// from a square root and is then checked against that exact test at both ends.
template <typename Row>
void ForDisc(const TDoubleImage& plane, double cx, double cy, double r, Row row) {
  const TSpan rows = SpanAround(cy, r, 0, plane.height() - 1);
  const TSpan cols = SpanAround(cx, r, 0, plane.width() - 1);
  const double r2 = r * r;
  for (int j = rows.First; j <= rows.Last; ++j) {
    const double dy2 = (j - cy) * (j - cy);
    auto inside = [&](int k) { return (k - cx) * (k - cx) + dy2 <= r2; };
    const double half = std::sqrt(std::max(0.0, r2 - dy2));
    int first = static_cast<int>(std::clamp(std::ceil(cx - half), static_cast<double>(cols.First),
                                            static_cast<double>(cols.Last) + 1));
    int last =
        static_cast<int>(std::clamp(std::floor(cx + half), static_cast<double>(cols.First) - 1,
                                    static_cast<double>(cols.Last)));
    while (first > cols.First && inside(first - 1)) --first;
    while (first <= last && !inside(first)) ++first;
    while (last < cols.Last && inside(last + 1)) ++last;
    while (last >= first && !inside(last)) --last;
    if (first <= last) row(j, first, last);
  }
}

struct TMoments {
  double Sum = 0;
  double SumX = 0;
  double SumY = 0;
  double SumXX = 0;  // of (x - centre)^2, by GaussianMoments only
  double SumYY = 0;
};

// Signal - threshold, where positive, over the disc of radius r around (cx, cy). Pixels at or
// below the threshold would add exact zeros to sums of non-negative terms, which leaves them
// unchanged; so runs of four such pixels (most of a disc around a spot) are skipped, and the
// sums still take the remaining terms in the same order.
TMoments ThresholdedMoments(const TDoubleImage& signal, double cx, double cy, double r,
                            double threshold) {
  TMoments m;
  ForDisc(signal, cx, cy, r, [&](int j, int first, int last) {
    const double* s = signal.row(j);
    double sum = 0, sum_x = 0;
    auto add = [&](int k) {
      const double weight = std::max(s[k] - threshold, 0.0);
      sum += weight;
      sum_x += weight * k;
    };
    int k = first;
    for (; k + 3 <= last; k += 4) {
      if (!((s[k] > threshold) | (s[k + 1] > threshold) | (s[k + 2] > threshold) |
            (s[k + 3] > threshold))) {
        continue;
      }
      add(k);
      add(k + 1);
      add(k + 2);
      add(k + 3);
    }
    for (; k <= last; ++k) add(k);
    if (!(sum > 0)) return;
    m.Sum += sum;
    m.SumX += sum_x;
    m.SumY += sum * j;
  });
  return m;
}

// Signal weighted by a Gaussian of the given sigma over the disc of radius rho. The weight is
// the product of a column and a row factor, so each round takes one exponential per column and
// row of the window instead of one per pixel; `column_weights` is scratch space for them.
TMoments GaussianMoments(const TDoubleImage& signal, double cx, double cy, double rho, double sigma,
                         std::vector<double>& column_weights) {
  TMoments m;
  const double scale = -1 / (2 * sigma * sigma);
  const TSpan cols = SpanAround(cx, rho, 0, signal.width() - 1);
  if (cols.Last < cols.First) return m;
  column_weights.resize(static_cast<size_t>(cols.Last - cols.First + 1));
  for (int k = cols.First; k <= cols.Last; ++k) {
    column_weights[static_cast<size_t>(k - cols.First)] = std::exp((k - cx) * (k - cx) * scale);
  }
  const double* wx = column_weights.data() - cols.First;
  ForDisc(signal, cx, cy, rho, [&](int j, int first, int last) {
    const double* s = signal.row(j);
    const double wy = std::exp((j - cy) * (j - cy) * scale);
    double sum = 0, sum_x = 0, sum_xx = 0;
    for (int k = first; k <= last; ++k) {
      const double weight = wx[k] * s[k];
      sum += weight;
      sum_x += weight * k;
      sum_xx += weight * (k - cx) * (k - cx);
    }
    m.Sum += wy * sum;
    m.SumX += wy * sum_x;
    m.SumY += wy * sum * j;
    m.SumXX += wy * sum_xx;
    m.SumYY += wy * sum * (j - cy) * (j - cy);
  });
  return m;
}

// The next centre after `centre`, where the weighted mean is `mean` and the weighted second
// moment about the centre `second`. The mean follows a shift of the weight by the share
// r = weighted variance / sigma^2 of it (one half for a Gaussian spot under a weight of its own
// width), so the step is stretched by 1 / (1 - r): it then lands on the fixed point at once for
// a Gaussian spot. The share is held to 0 .. 0.5, which keeps every round closer than the last
// whatever the spot's shape.
double NextCentre(double centre, double mean, double second, double sigma) {
  const double variance = second - (mean - centre) * (mean - centre);
  const double share = std::clamp(variance / (sigma * sigma), 0.0, 0.5);
  return centre + (mean - centre) / (1 - share);
}

// Moves the thresholded centroid (tx, ty) by Gaussian-weighted iterations; keeps it when the
// iteration breaks down or drifts too far. The weight is symmetric about the centre it is
// placed on, so the iteration settles where the spot itself is symmetric, whatever the pixel
// phase; the threshold alone pulls a spot towards the pixel centres. The window reaches four
// sigmas: at three, the pixels that enter and leave its edge as the centre moves still pull it
// by some 0.0003 px. The rounds go on until the weighted mean lies within 1e-6 px of the
// centre: stopping at 1e-4 px kept a share of the threshold's pull, which scaled small
// displacements by up to 0.3 %.
void RefineGaussian(const TDoubleImage& signal, double c, double sigma, double& tx, double& ty) {
  const double rho = std::min(c, 4 * sigma);
  const double drift = std::max(2.0, 2 * sigma);
  thread_local std::vector<double> column_weights;
  double x = tx;
  double y = ty;
  for (int round = 1; round <= 30; ++round) {
    const TMoments m = GaussianMoments(signal, x, y, rho, sigma, column_weights);
    if (!(m.Sum > 0)) return;
    const double nx = m.SumX / m.Sum;
    const double ny = m.SumY / m.Sum;
    if (std::hypot(nx - tx, ny - ty) > drift) return;
    if (std::hypot(nx - x, ny - y) < 1e-6 || round == 30) {
      tx = nx;
      ty = ny;
      return;
    }
    x = NextCentre(x, nx, m.SumXX / m.Sum, sigma);
    y = NextCentre(y, ny, m.SumYY / m.Sum, sigma);
  }
}

// Candidates of Smoothed above the threshold: strictly above the four neighbours that come
// earlier in row-major order and not below the four later ones, so a plateau gives one pixel.
// Each thread looks through a band of rows; the bands are joined in row order.
std::vector<TCand> Candidates(const TDoubleImage& smoothed, double threshold, int threads) {
  const int w = smoothed.width();
  const int h = smoothed.height();
  const int bands = std::max(1, std::min(threads, h));
  std::vector<std::vector<TCand>> found(static_cast<size_t>(bands));
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
  for (int band = 0; band < bands; ++band) {
    std::vector<TCand>& cands = found[static_cast<size_t>(band)];
    const int first = std::max(1, static_cast<int>(static_cast<int64_t>(band) * h / bands));
    const int last = std::min(h - 1, static_cast<int>(static_cast<int64_t>(band + 1) * h / bands));
    for (int y = first; y < last; ++y) {
      const double* up = smoothed.row(y - 1);
      const double* mid = smoothed.row(y);
      const double* down = smoothed.row(y + 1);
      for (int x = 1; x < w - 1; ++x) {
        const double v = mid[x];
        if (!(v > threshold)) continue;
        if (v > up[x - 1] && v > up[x] && v > up[x + 1] && v > mid[x - 1] && v >= mid[x + 1] &&
            v >= down[x - 1] && v >= down[x] && v >= down[x + 1]) {
          cands.push_back({x, y, v});
        }
      }
    }
  }
  std::vector<TCand> cands;
  for (const std::vector<TCand>& part : found) cands.insert(cands.end(), part.begin(), part.end());
  return cands;
}

// Accepts candidates brightest first unless an accepted one lies closer than half a pitch.
std::vector<TCand> SuppressClose(std::vector<TCand> cands, double pitch, int w, int h) {
  // Equal values keep their row-major order, so the earlier pixel wins a tie.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const TCand& a, const TCand& b) { return a.Value > b.Value; });
  const double cell = 0.5 * pitch;
  const int across = static_cast<int>(std::trunc(w / cell)) + 1;
  const int down = static_cast<int>(std::trunc(h / cell)) + 1;
  std::vector<int> head(static_cast<size_t>(across) * down, -1);
  std::vector<int> next;
  std::vector<TCand> accepted;
  const double limit = cell * cell;
  for (const TCand& cand : cands) {
    const int cr = static_cast<int>(std::trunc(cand.Y / cell));
    const int cc = static_cast<int>(std::trunc(cand.X / cell));
    bool close = false;
    for (int r = std::max(0, cr - 1); r <= std::min(down - 1, cr + 1) && !close; ++r) {
      for (int c = std::max(0, cc - 1); c <= std::min(across - 1, cc + 1) && !close; ++c) {
        for (int k = head[static_cast<size_t>(r) * across + c]; k >= 0; k = next[k]) {
          const double dx = accepted[k].X - cand.X;
          const double dy = accepted[k].Y - cand.Y;
          if (dx * dx + dy * dy < limit) {
            close = true;
            break;
          }
        }
      }
    }
    if (close) continue;
    const size_t slot = static_cast<size_t>(cr) * across + cc;
    next.push_back(head[slot]);
    head[slot] = static_cast<int>(accepted.size());
    accepted.push_back(cand);
  }
  return accepted;
}

// Indices of the points ordered by bands of one pitch down the plane and along x within a
// band. Visiting spots in this order keeps the rows they touch in cache and in the TLB; the
// measurements themselves do not depend on the order.
template <typename Point>
std::vector<size_t> SpatialOrder(const std::vector<Point>& points, double pitch) {
  std::vector<size_t> order(points.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  const double band = std::max(pitch, 1.0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const double ba = std::floor(points[a].Y / band), bb = std::floor(points[b].Y / band);
    if (ba != bb) return ba < bb;
    if (points[a].X != points[b].X) return points[a].X < points[b].X;
    return a < b;
  });
  return order;
}

// The pixel of the largest Smoothed value in the search box and the peak around it. It does
// not depend on the aperture, so both passes of DetectSpots share it.
struct TLocated {
  bool Ok = false;
  int X = 0;
  int Y = 0;
  double Peak = 0;
};

TLocated LocateSpot(const TSpotField& field, double x, double y, double c) {
  const TDoubleImage& signal = field.Signal;
  const TDoubleImage& smoothed = field.Smoothed;
  const int w = signal.width();
  const int h = signal.height();
  TLocated result;
  const TSpan cols = SpanAround(x, c, 1, w - 2);
  const TSpan rows = SpanAround(y, c, 1, h - 2);
  if (cols.Last - cols.First < 2 || rows.Last - rows.First < 2) return result;

  // The first maximum in row-major order is the first pixel equal to the largest value; the
  // largest value is found in four independent lanes (NaN never wins a comparison).
  double lanes[4];
  std::fill(lanes, lanes + 4, -std::numeric_limits<double>::infinity());
  for (int j = rows.First; j <= rows.Last; ++j) {
    const double* s = smoothed.row(j);
    int k = cols.First;
    for (; k + 3 <= cols.Last; k += 4) {
      for (int l = 0; l < 4; ++l) lanes[l] = s[k + l] > lanes[l] ? s[k + l] : lanes[l];
    }
    for (; k <= cols.Last; ++k) lanes[0] = s[k] > lanes[0] ? s[k] : lanes[0];
  }
  double best = lanes[0];
  for (int l = 1; l < 4; ++l) best = lanes[l] > best ? lanes[l] : best;
  int mx = cols.First;
  int my = rows.First;
  for (int j = rows.First; j <= rows.Last && best > -std::numeric_limits<double>::infinity(); ++j) {
    const double* s = smoothed.row(j);
    const int k = static_cast<int>(std::find(s + cols.First, s + cols.Last + 1, best) - s);
    if (k <= cols.Last) {
      mx = k;
      my = j;
      break;
    }
  }
  if (!(best >= 4.5 * field.SmoothNoise)) return result;

  double peak = -std::numeric_limits<double>::infinity();
  for (int j = my - 1; j <= my + 1; ++j) {
    for (int k = mx - 1; k <= mx + 1; ++k) peak = std::max(peak, signal(j, k));
  }
  if (!(peak > 0)) return result;
  return {true, mx, my, peak};
}

// The centroid, flux and saturation of a located spot. With half_count, also the number of
// aperture pixels above half the peak.
TSpotMeasure CentroidSpot(const TSpotField& field, const TLocated& at, double c, int iterations,
                          int* half_count = nullptr) {
  const TDoubleImage& signal = field.Signal;
  const int w = signal.width();
  const int h = signal.height();
  TSpotMeasure result;
  if (!at.Ok) return result;
  const double peak = at.Peak;
  const double r = field.RadiusPx > 0 && field.RadiusPx <= c ? field.RadiusPx : c;
  const double threshold = std::max(0.12 * peak, 2 * field.Noise);
  double cx = at.X;
  double cy = at.Y;
  for (int it = 0; it < std::max(iterations, 1); ++it) {
    const TMoments m = ThresholdedMoments(signal, cx, cy, r, threshold);
    if (!(m.Sum > 0)) return result;
    cx = m.SumX / m.Sum;
    cy = m.SumY / m.Sum;
  }
  if (field.GaussSigmaPx > 0) RefineGaussian(signal, c, field.GaussSigmaPx, cx, cy);

  double flux = 0;
  int saturated = 0;
  int above_half = 0;
  const double half = 0.5 * peak;
  const std::vector<int32_t>& full_in_row = field.FullPixelsInRow;
  const size_t words = static_cast<size_t>(field.FullWordsPerRow);
  const bool test_saturation = field.SaturationLevel > 0 &&
                               full_in_row.size() == static_cast<size_t>(h) &&
                               field.FullPixels.size() == words * static_cast<size_t>(h) &&
                               words * 64 >= static_cast<size_t>(w);
  ForDisc(signal, cx, cy, r, [&](int j, int first, int last) {
    const double* s = signal.row(j);
    for (int k = first; k <= last; ++k) flux += s[k];
    if (half_count) {
      for (int k = first; k <= last; ++k) above_half += s[k] > half ? 1 : 0;
    }
    if (!test_saturation || full_in_row[static_cast<size_t>(j)] == 0) return;
    const uint64_t* bits = field.FullPixels.data() + static_cast<size_t>(j) * words;
    for (int k = first; k <= last; ++k)
      saturated += static_cast<int>((bits[k / 64] >> (k % 64)) & 1);
  });
  result.Ok = true;
  result.X = cx;
  result.Y = cy;
  result.Flux = std::max(flux, 1e-9);
  result.Peak = peak;
  result.Saturated = saturated >= 2;
  if (half_count) *half_count = above_half;
  return result;
}

// The aperture radius from the number of pixels above half the peak within 0.45 pitch of
// every spot; sets field.SpotSigmaPx when widths exist.
double RadiusFromHalfCounts(TSpotField& field, const TSHSpots& spots,
                            const std::vector<int>& counts) {
  const double c = 0.45 * field.PitchPx;
  auto widths_of = [&](bool bright_only) {
    std::vector<double> widths;
    for (size_t k = 0; k < spots.size(); ++k) {
      if (bright_only && !(spots[k].Peak >= 8 * field.Noise)) continue;
      widths.push_back(std::sqrt(counts[k] / 4.355172180607204));
    }
    return widths;
  };
  std::vector<double> widths = widths_of(true);
  if (widths.size() < 10) widths = widths_of(false);
  if (widths.empty()) return c;
  field.SpotSigmaPx = std::max(0.5, Median(widths));
  return std::min(c, std::max(3.0, 3 * field.SpotSigmaPx + 2));
}

// Centroids of the located candidates that succeed, in candidate order; with half_counts,
// also each spot's count of aperture pixels above half its peak.
TSHSpots MeasureAll(const TSpotField& field, const std::vector<TLocated>& located,
                    const std::vector<size_t>& order, std::vector<int>* half_counts, int threads) {
  const double c = 0.45 * field.PitchPx;
  std::vector<TSpotMeasure> measured(located.size());
  std::vector<int> counts(half_counts ? located.size() : 0);
  const int64_t n = static_cast<int64_t>(order.size());
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 64)
  for (int64_t i = 0; i < n; ++i) {
    const size_t k = order[static_cast<size_t>(i)];
    measured[k] = CentroidSpot(field, located[k], c, 3, half_counts ? &counts[k] : nullptr);
  }
  TSHSpots spots;
  spots.reserve(located.size());
  if (half_counts) half_counts->clear();
  for (size_t k = 0; k < measured.size(); ++k) {
    const TSpotMeasure& m = measured[k];
    if (!m.Ok) continue;
    spots.push_back({m.X, m.Y, m.Flux, m.Peak, m.Saturated, 0, 0});
    if (half_counts) half_counts->push_back(counts[k]);
  }
  return spots;
}

}  // namespace

TSpotMeasure MeasureSpot(const TSpotField& field, double x, double y, double search_radius,
                         int iterations) {
  return CentroidSpot(field, LocateSpot(field, x, y, search_radius), search_radius, iterations);
}

double ApertureFlux(const TSpotField& field, double x, double y, double search_radius) {
  const TDoubleImage& signal = field.Signal;
  const double c = search_radius;
  const double r = field.RadiusPx > 0 && field.RadiusPx <= c ? field.RadiusPx : c;
  if (!(x >= 0 && y >= 0 && x <= signal.width() - 1 && y <= signal.height() - 1)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double flux = 0;
  ForDisc(signal, x, y, r, [&](int j, int first, int last) {
    const double* s = signal.row(j);
    for (int k = first; k <= last; ++k) flux += s[k];
  });
  return flux;
}

double EstimateSpotRadius(TSpotField& field, const TSHSpots& spots) {
  const double c = 0.45 * field.PitchPx;
  const TDoubleImage& signal = field.Signal;
  std::vector<int> counts(spots.size());
  // Visited in bands down the plane, which keeps the rows in cache; the count of each spot
  // does not depend on the order.
  for (const size_t k : SpatialOrder(spots, field.PitchPx)) {
    const double half = 0.5 * spots[k].Peak;
    int count = 0;
    ForDisc(signal, spots[k].X, spots[k].Y, c, [&](int j, int first, int last) {
      const double* s = signal.row(j);
      for (int i = first; i <= last; ++i) count += s[i] > half ? 1 : 0;
    });
    counts[k] = count;
  }
  return RadiusFromHalfCounts(field, spots, counts);
}

TSHSpots DetectSpots(TSpotField& field, const TSpotOptions& options, int threads) {
  // More threads than cores would only cost their start; the results do not depend on it.
  threads = std::clamp(threads, 1, std::max(1, omp_get_num_procs()));
  field.RadiusPx = 0;
  field.GaussSigmaPx = 0;
  const int w = field.Signal.width();
  const int h = field.Signal.height();
  if (h < 8 || !(field.PitchPx >= 4) || field.Smoothed.width() != w ||
      field.Smoothed.height() != h) {
    return {};
  }

  const double p = ImagePercentile(field.Smoothed, 99.95);
  const double d = 5 * field.SmoothNoise;
  if (!(p > d)) return {};
  const double threshold = std::max(d, options.ThresholdFrac * p);

  const std::vector<TCand> accepted =
      SuppressClose(Candidates(field.Smoothed, threshold, threads), field.PitchPx, w, h);
  // Both passes measure at the same pixels with the same search radius, so they share the
  // search for each maximum. The first pass measures with the search radius as aperture, the
  // disc on which the spot size is estimated, and counts the pixels for it on the way.
  const double c = 0.45 * field.PitchPx;
  const std::vector<size_t> order = SpatialOrder(accepted, field.PitchPx);
  std::vector<TLocated> located(accepted.size());
  const int64_t n = static_cast<int64_t>(order.size());
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(dynamic, 64)
  for (int64_t i = 0; i < n; ++i) {
    const size_t k = order[static_cast<size_t>(i)];
    located[k] = LocateSpot(field, accepted[k].X, accepted[k].Y, c);
  }
  std::vector<int> half_counts;
  const TSHSpots first = MeasureAll(field, located, order, &half_counts, threads);
  field.RadiusPx = RadiusFromHalfCounts(field, first, half_counts);
  // From here on every spot is refined with a Gaussian weight of the measured spot width, bright
  // or faint: the thresholded centroid alone pulls spots towards the pixel centres by up to a
  // hundredth of a pixel.
  if (!first.empty()) field.GaussSigmaPx = std::max(kMinWeightSigmaPx, field.SpotSigmaPx);

  TSHSpots second = MeasureAll(field, located, order, nullptr, threads);
  std::vector<double> fluxes;
  fluxes.reserve(second.size());
  for (const TSHSpot& s : second) fluxes.push_back(s.Flux);
  const double median_flux = fluxes.empty() ? 0 : Median(fluxes);
  std::erase_if(second,
                [&](const TSHSpot& s) { return !(s.Flux >= options.MinFluxFrac * median_flux); });
  return second;
}

TSHSpots FindSpots(const TDoubleImage& plane, double pitch_px, double saturation_level,
                   const TSpotOptions& options, int threads) {
  if (plane.height() < 8 || !(pitch_px >= 4)) return {};
  TSpotField field = BuildSpotField(plane, pitch_px, saturation_level, threads);
  return DetectSpots(field, options, threads);
}

TSHSpots FindSpots(TDoubleImage&& plane, double pitch_px, double saturation_level,
                   const TSpotOptions& options, int threads) {
  if (plane.height() < 8 || !(pitch_px >= 4)) return {};
  TSpotField field;
  PrepareSpotFieldInPlace(field, std::move(plane), pitch_px, saturation_level, threads);
  return DetectSpots(field, options, threads);
}

}  // namespace orvo

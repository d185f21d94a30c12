#include "optics/annular_basis.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "optics/zernike.h"

namespace orvo {
namespace {

// The inner products run with eight partial sums: independent chains that the compiler can
// keep in vector registers, where one running sum would wait on every addition.
constexpr size_t kLanes = 8;

double SumLanes(const double* lanes) {
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
         ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

double Dot(const double* a, const double* b, size_t n) {
  double lanes[kLanes] = {};
  size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    for (size_t l = 0; l < kLanes; ++l) lanes[l] += a[k + l] * b[k + l];
  }
  for (size_t l = 0; k < n; ++k, ++l) lanes[l] += a[k] * b[k];
  return SumLanes(lanes);
}

// Rows reduced together by one finished row: few enough that their chunks and the finished rows'
// chunks stay in the nearest caches, so each finished row is read once for the whole block.
constexpr int kTargetBlock = 8;

// Pixels per chunk of ReduceRowsThenDot: a multiple of kLanes, so that every pixel keeps its
// partial sum, and small enough that the chunks of q, w and the targets stay in cache.
constexpr size_t kChunk = 512;

// v -= s * q over n pixels, adding the products of the reduced v with w to the partial sums (n a
// multiple of kLanes unless the chunk ends the row, so each pixel keeps its partial sum).
void ReduceChunk(double* v, const double* q, double s, const double* w, size_t n, double* lanes) {
  size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    for (size_t l = 0; l < kLanes; ++l) {
      const double reduced = v[k + l] - s * q[k + l];
      v[k + l] = reduced;
      lanes[l] += reduced * w[k + l];
    }
  }
  for (size_t l = 0; k < n; ++k, ++l) {
    const double reduced = v[k] - s * q[k];
    v[k] = reduced;
    lanes[l] += reduced * w[k];
  }
}

void SubtractChunk(double* v, const double* q, double s, size_t n) {
  for (size_t k = 0; k < n; ++k) v[k] -= s * q[k];
}

// For every target t: v[t] -= s[t] * q, then dots[t] = inner product of the reduced v[t] with w
// (0 when w is null: the last step needs no inner product). Each target's arithmetic is that of
// Dot on its reduced row, whatever the other targets; the pixels go by chunks so that q and w
// are read once for all targets.
void ReduceRowsThenDot(double* const* v, int count, const double* q, const double* s,
                       const double* w, size_t n, double* dots) {
  double lanes[kTargetBlock][kLanes] = {};
  for (size_t start = 0; start < n; start += kChunk) {
    const size_t length = std::min(kChunk, n - start);
    for (int t = 0; t < count; ++t) {
      if (w != nullptr) {
        ReduceChunk(v[t] + start, q + start, s[t], w + start, length, lanes[t]);
      } else {
        SubtractChunk(v[t] + start, q + start, s[t], length);
      }
    }
  }
  for (int t = 0; t < count; ++t) dots[t] = SumLanes(lanes[t]);
}

// The Gram-Schmidt factors: Factor(i, j) is the mean over the mask of orthonormal row i times
// generator row j, which the reduction of row j computes on the way (the coefficient taken
// against row i for i < j, the norm g for i = j, 0 for i > j).
struct TFactors {
  int modes = 0;
  std::vector<double> values;
  double& operator()(int i, int j) { return values[static_cast<size_t>(i * modes + j)]; }
  double operator()(int i, int j) const { return values[static_cast<size_t>(i * modes + j)]; }
};

// Reduces the target rows targets .. targets + count - 1 by the finished rows from .. to - 1, one
// finished row after the other, each coefficient taken on the targets as already reduced and
// kept in `factors`. Every target sees the same steps as when it is reduced alone.
void ReduceTargets(TPlane<double>& values, int targets, int count, int from, int to,
                   TFactors& factors) {
  const size_t pixels = static_cast<size_t>(values.width());
  const double inv_pixels = 1.0 / static_cast<double>(pixels);
  double* block[kTargetBlock];
  double s[kTargetBlock];
  double dots[kTargetBlock];
  for (int t = 0; t < count; ++t) {
    block[t] = values.row(targets + t);
    s[t] = Dot(block[t], values.row(from), pixels) * inv_pixels;
  }
  for (int e = from; e < to; ++e) {
    const double* next = e + 1 < to ? values.row(e + 1) : nullptr;
    ReduceRowsThenDot(block, count, values.row(e), s, next, pixels, dots);
    for (int t = 0; t < count; ++t) {
      factors(e, targets + t) = s[t];
      s[t] = dots[t] * inv_pixels;
    }
  }
}

// Products below which a reduction stays on one thread: a thread's start would cost more.
constexpr double kParallelProducts = 1 << 18;

// ReduceTargets on groups of targets at once, one group per thread: the targets do not depend on
// each other, so that each gets the same bits on any number of threads. The team is the default
// one even for fewer groups, since libgomp ends the threads that a smaller team leaves out.
void ReduceBlock(TPlane<double>& values, int targets, int count, int from, int to,
                 TFactors& factors) {
  if (from == to) return;
  const double products = static_cast<double>(values.width()) * (to - from) * count;
  const int groups = products < kParallelProducts ? 1 : std::min(count, omp_get_max_threads());
#pragma omp parallel for schedule(static) if (groups > 1)
  for (int g = 0; g < groups; ++g) {
    const int first = count * g / groups;
    const int last = count * (g + 1) / groups;
    ReduceTargets(values, targets + first, last - first, from, to, factors);
  }
}

// Finishes the rows first .. first + count - 1, already reduced by every row before them: the
// first half is finished, the second half reduced by it and finished in turn, down to single
// rows, which are scaled to unit RMS. False when a row vanishes (g < 1e-14).
bool FinishBlock(TPlane<double>& values, int first, int count, TFactors& factors) {
  if (count == 1) {
    const size_t pixels = static_cast<size_t>(values.width());
    double* v = values.row(first);
    const double inv_pixels = 1.0 / static_cast<double>(pixels);
    const double g = std::sqrt(Dot(v, v, pixels) * inv_pixels);
    if (!(g >= 1e-14)) return false;
    factors(first, first) = g;
    const double inv_g = 1.0 / g;
    for (size_t k = 0; k < pixels; ++k) v[k] *= inv_g;
    return true;
  }
  const int half = count / 2;
  if (!FinishBlock(values, first, half, factors)) return false;
  ReduceBlock(values, first + half, count - half, first, first + half, factors);
  return FinishBlock(values, first + half, count - half, factors);
}

// Modified Gram-Schmidt over the rows of `values`: each row is reduced by the finished rows in
// order, each coefficient taken on the row as already reduced, and scaled to unit RMS over its
// columns. Rows are taken in blocks that are reduced together by the rows finished before them,
// which changes only the order in which rows are visited, not any row's own sequence of steps.
bool OrthonormaliseRows(TPlane<double>& values, TFactors& factors) {
  const int modes = values.height();
  factors.modes = modes;
  factors.values.assign(static_cast<size_t>(modes) * static_cast<size_t>(modes), 0.0);
  for (int first = 0; first < modes; first += kTargetBlock) {
    const int count = std::min(kTargetBlock, modes - first);
    ReduceBlock(values, first, count, 0, first, factors);
    if (!FinishBlock(values, first, count, factors)) return false;
  }
  return true;
}

// CircleProj(i, j): mean over the mask of Ortho(i) times circle mode j on the disc inscribed in
// the rows x cols array. The circle modes are evaluated one block of pixels at a time, small
// enough that the block and the matching part of Ortho stay in cache while all pairs use them.
TDoubleMatrix CircleProjection(const TZAnnularBasis& basis, int rows, int cols) {
  constexpr int kBlock = 256;
  const int modes = basis.ModeCount;
  const size_t pair_count = static_cast<size_t>(modes) * static_cast<size_t>(modes);
  std::vector<double> sums(pair_count, 0.0);
  TPlane<double> circle(kBlock, modes);
  double values[kZernikeModeLimit];
  for (int start = 0; start < basis.PixelCount; start += kBlock) {
    const int length = std::min(kBlock, basis.PixelCount - start);
    for (int b = 0; b < length; ++b) {
      const int k = start + b;
      const double x = (basis.PixCol[k] + 0.5) / cols * 2.0 - 1.0;
      const double y = 1.0 - (basis.PixRow[k] + 0.5) / rows * 2.0;
      ZernikeValues(x, y, modes, values);
      for (int j = 0; j < modes; ++j) circle(j, b) = values[j];
    }
    for (int i = 0; i < modes; ++i) {
      const double* ortho = basis.Ortho.row(i) + start;
      double* sums_i = sums.data() + static_cast<size_t>(i) * static_cast<size_t>(modes);
      for (int j = 0; j < modes; ++j) {
        sums_i[j] += Dot(ortho, circle.row(j), static_cast<size_t>(length));
      }
    }
  }
  const double inv_pixels = 1.0 / basis.PixelCount;
  TDoubleMatrix projection(static_cast<size_t>(modes), TDoubleVector(static_cast<size_t>(modes)));
  for (int i = 0; i < modes; ++i) {
    for (int j = 0; j < modes; ++j) {
      projection[i][j] = sums[static_cast<size_t>(i) * static_cast<size_t>(modes) + j] * inv_pixels;
    }
  }
  return projection;
}

constexpr int kMaxOrder = 14;

// R_n^p(r) for every order n <= 14 and every p <= n of the same parity, by the recurrence
// R_n^p = r (R_(n-1)^|p-1| + R_(n-1)^(p+1)) - R_(n-2)^p from R_n^n = r^n. Its terms stay of the
// size of the result, where the power sums of the mode table cancel digits near r = 1.
using TRadialTable = std::array<std::array<double, kMaxOrder + 3>, kMaxOrder + 1>;

TRadialTable RadialTable(double r) {
  TRadialTable table{};  // R_n^p = 0 for p > n
  for (int n = 0; n <= kMaxOrder; ++n) {
    table[n][n] = n == 0 ? 1.0 : table[n - 1][n - 1] * r;
    for (int p = n - 2; p >= 0; p -= 2) {
      table[n][p] = r * (table[n - 1][std::abs(p - 1)] + table[n - 1][p + 1]) - table[n - 2][p];
    }
  }
  return table;
}

// CircleProj for a square mask, where the circle modes are the generators scaled by
// alpha = 2 d / cols: Z_j(alpha x) = sum over the modes e of the same m and order n' <= n of
// sqrt((n + 1) / (n' + 1)) (R_n^n'(alpha) - R_n^(n'+2)(alpha)) Z_e(x) (the scaled-pupil formula
// of Janssen and Dirksen, 2006), so the mean of Ortho(i) times circle mode j
// is the same combination of the factors (i, e). No pass over the pixels is needed.
TDoubleMatrix ScaledCircleProjection(const TFactors& factors, double alpha) {
  const int modes = factors.modes;
  const TRadialTable radial = RadialTable(alpha);
  TDoubleMatrix projection(static_cast<size_t>(modes), TDoubleVector(static_cast<size_t>(modes)));
  for (int j = 0; j < modes; ++j) {
    const TZernikeMode& mode = ZernikeMode(j);
    for (int order = mode.abs_m; order <= mode.n; order += 2) {
      const int e = ZernikeIndex(order, mode.m);
      const double weight = std::sqrt((mode.n + 1.0) / (order + 1.0)) *
                            (radial[mode.n][order] - radial[mode.n][order + 2]);
      for (int i = 0; i <= e; ++i) projection[i][j] += factors(i, e) * weight;
    }
  }
  return projection;
}

bool MapHoldsBasis(const TZAnnularBasis& basis, const TDoubleImage& map) {
  if (!basis.Valid || basis.PixelCount <= 0) return false;
  const int last_row = basis.PixRow.back();  // the scan is row-major
  const int last_col = *std::max_element(basis.PixCol.begin(), basis.PixCol.end());
  return last_row < map.height() && last_col < map.width();
}

bool IsRemoved(const std::vector<bool>& removed, int mode) {
  return static_cast<size_t>(mode) < removed.size() && removed[mode];
}

}  // namespace

bool BuildAnnularBasis(const TByteMask& mask, int mode_count, TZAnnularBasis& basis) {
  basis = TZAnnularBasis{};
  if (mask.empty()) return false;
  const int modes = std::clamp(mode_count, 1, kZernikeModeLimit);
  basis.ModeCount = modes;
  const int rows = mask.height();
  const int cols = mask.width();
  const double cx = (cols - 1) / 2.0;
  const double cy = (rows - 1) / 2.0;

  size_t pixels = 0;
  double largest_squared = 0.0;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* mask_row = mask.row(r);
    for (int c = 0; c < cols; ++c) {
      if (mask_row[c] == 0) continue;
      ++pixels;
      largest_squared = std::max(largest_squared, (r - cy) * (r - cy) + (c - cx) * (c - cx));
    }
  }
  if (pixels > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  basis.PixelCount = static_cast<int32_t>(pixels);
  const double d = std::sqrt(largest_squared);
  if (basis.PixelCount < modes || !(d > 0.0)) return false;

  basis.PixCol.reserve(pixels);
  basis.PixRow.reserve(pixels);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* mask_row = mask.row(r);
    for (int c = 0; c < cols; ++c) {
      if (mask_row[c] == 0) continue;
      basis.PixCol.push_back(c);
      basis.PixRow.push_back(r);
    }
  }

  // Generators on the disc through the outermost mask pixel, one mode per row of Ortho. The
  // circle modes of the projection use the disc inscribed in the array instead; both span the
  // same space, because every lower-order term of a mode belongs to an earlier mode.
  basis.Ortho = TPlane<double>(basis.PixelCount, modes);
  constexpr int kPointBlock = 256;
  const int blocks = (basis.PixelCount + kPointBlock - 1) / kPointBlock;
#pragma omp parallel for schedule(static) if (blocks > 4)
  for (int block = 0; block < blocks; ++block) {
    const int start = block * kPointBlock;
    const int length = std::min(kPointBlock, basis.PixelCount - start);
    double x[kPointBlock];
    double y[kPointBlock];
    for (int b = 0; b < length; ++b) {
      x[b] = (basis.PixCol[start + b] - cx) / d;
      y[b] = -(basis.PixRow[start + b] - cy) / d;
    }
    ZernikeValueRows(x, y, static_cast<size_t>(length), modes, basis.Ortho.row(0) + start,
                     static_cast<size_t>(basis.PixelCount));
  }
  TFactors factors;
  if (!OrthonormaliseRows(basis.Ortho, factors)) {
    basis.Ortho = TPlane<double>();
    return false;
  }
  // On a square mask the circle coordinates are the generator coordinates times 2 d / cols;
  // otherwise the two axes scale differently and the circle modes leave the generators' span.
  basis.CircleProj = rows == cols ? ScaledCircleProjection(factors, 2.0 * d / cols)
                                  : CircleProjection(basis, rows, cols);
  basis.Valid = true;
  return true;
}

TDoubleVector ProjectCircleCoefs(const TZAnnularBasis& basis, const TDoubleVector& circle_coefs) {
  const size_t modes = static_cast<size_t>(std::max(basis.ModeCount, 0));
  if (!basis.Valid) return TDoubleVector(modes, std::numeric_limits<double>::quiet_NaN());
  const size_t used = std::min(circle_coefs.size(), modes);
  TDoubleVector coefs(modes, 0.0);
  for (size_t i = 0; i < modes; ++i) {
    double sum = 0.0;
    for (size_t j = 0; j < used; ++j) sum += basis.CircleProj[i][j] * circle_coefs[j];
    coefs[i] = sum;
  }
  return coefs;
}

void SynthesizeBasisMap(const TZAnnularBasis& basis, const TDoubleVector& coefs,
                        const std::vector<bool>& removed, TDoubleImage& map) {
  if (!MapHoldsBasis(basis, map)) return;
  const size_t pixels = static_cast<size_t>(basis.PixelCount);
  std::vector<double> sums(pixels, 0.0);
  const int used = static_cast<int>(std::min(coefs.size(), static_cast<size_t>(basis.ModeCount)));
  for (int j = 0; j < used; ++j) {
    if (IsRemoved(removed, j) || coefs[j] == 0.0) continue;
    const double a = coefs[j];
    const double* mode = basis.Ortho.row(j);
    for (size_t k = 0; k < pixels; ++k) sums[k] += a * mode[k];
  }
  for (size_t k = 0; k < pixels; ++k) map(basis.PixRow[k], basis.PixCol[k]) = sums[k];
}

void RemoveBasisModes(const TZAnnularBasis& basis, TDoubleImage& map,
                      const std::vector<bool>& removed) {
  if (!MapHoldsBasis(basis, map)) return;
  const size_t pixels = static_cast<size_t>(basis.PixelCount);
  std::vector<double> values(pixels);
  for (size_t k = 0; k < pixels; ++k) values[k] = map(basis.PixRow[k], basis.PixCol[k]);
  const double inv_pixels = 1.0 / static_cast<double>(pixels);
  for (int i = 0; i < basis.ModeCount; ++i) {
    if (!IsRemoved(removed, i)) continue;
    const double* mode = basis.Ortho.row(i);
    const double s = Dot(values.data(), mode, pixels) * inv_pixels;
    for (size_t k = 0; k < pixels; ++k) values[k] -= s * mode[k];
  }
  for (size_t k = 0; k < pixels; ++k) map(basis.PixRow[k], basis.PixCol[k]) = values[k];
}

}  // namespace orvo

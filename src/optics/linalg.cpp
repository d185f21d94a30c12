#include "optics/linalg.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace orvo {
namespace {

// A dense row-major work matrix of n rows and `width` columns, copied from A and widened by
// `extra` columns, with the largest absolute element of A. Empty when A is not square or holds
// a non-finite value.
struct TWorkMatrix {
  size_t n = 0;
  size_t width = 0;
  std::vector<double> values;
  double scale = 0.0;

  double* row(size_t r) { return values.data() + r * width; }
};

TWorkMatrix CopyWidened(const TDoubleMatrix& a, size_t extra) {
  TWorkMatrix work;
  const size_t n = a.size();
  for (const auto& row : a) {
    if (row.size() != n) return work;
  }
  work.n = n;
  work.width = n + extra;
  work.values.assign(n * work.width, 0.0);
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) {
      const double value = a[r][c];
      if (!std::isfinite(value)) return TWorkMatrix{};
      work.values[r * work.width + c] = value;
      work.scale = std::max(work.scale, std::abs(value));
    }
  }
  return work;
}

// Picks the row r >= p with the largest |A[r][p]| (the first on ties) and swaps it into row p.
// Returns false when that pivot is not above the threshold.
bool PivotInto(TWorkMatrix& work, size_t p, double threshold) {
  size_t best_row = p;
  double best = std::abs(work.row(p)[p]);
  for (size_t r = p + 1; r < work.n; ++r) {
    const double value = std::abs(work.row(r)[p]);
    if (value > best) {
      best = value;
      best_row = r;
    }
  }
  if (!(best > threshold)) return false;
  if (best_row != p) {
    std::swap_ranges(work.row(p), work.row(p) + work.width, work.row(best_row));
  }
  return true;
}

constexpr double kPivotTolerance = 1e-14;

}  // namespace

bool SolveLinearSystem(const TDoubleMatrix& a, const TDoubleVector& b, TDoubleVector& x) {
  x.clear();
  const size_t n = b.size();
  if (n == 0 || a.size() != n) return false;
  TWorkMatrix work = CopyWidened(a, 1);
  if (work.n != n || !(work.scale > 0.0)) return false;
  for (size_t r = 0; r < n; ++r) {
    if (!std::isfinite(b[r])) return false;
    work.row(r)[n] = b[r];
  }

  const double threshold = kPivotTolerance * work.scale;
  for (size_t p = 0; p < n; ++p) {
    if (!PivotInto(work, p, threshold)) return false;
    const double* pivot_row = work.row(p);
    for (size_t i = p + 1; i < n; ++i) {
      double* row = work.row(i);
      const double f = row[p] / pivot_row[p];
      if (f == 0.0) continue;
      for (size_t c = p; c <= n; ++c) row[c] -= f * pivot_row[c];
    }
  }

  TDoubleVector solution(n, 0.0);
  for (size_t i = n; i-- > 0;) {
    const double* row = work.row(i);
    double sum = row[n];
    for (size_t c = i + 1; c < n; ++c) sum -= row[c] * solution[c];
    solution[i] = sum / row[i];
  }
  x = std::move(solution);
  return true;
}

bool InvertMatrix(const TDoubleMatrix& a, TDoubleMatrix& inverse) {
  inverse.clear();
  const size_t n = a.size();
  if (n == 0) return false;
  TWorkMatrix work = CopyWidened(a, n);
  if (work.n != n || !(work.scale > 0.0)) return false;
  for (size_t r = 0; r < n; ++r) work.row(r)[n + r] = 1.0;

  const double threshold = kPivotTolerance * work.scale;
  for (size_t p = 0; p < n; ++p) {
    if (!PivotInto(work, p, threshold)) return false;
    double* pivot_row = work.row(p);
    const double pivot = pivot_row[p];
    for (size_t c = 0; c < work.width; ++c) pivot_row[c] /= pivot;
    for (size_t i = 0; i < n; ++i) {
      if (i == p) continue;
      double* row = work.row(i);
      const double f = row[p];
      if (f == 0.0) continue;
      for (size_t c = 0; c < work.width; ++c) row[c] -= f * pivot_row[c];
    }
  }

  inverse.assign(n, TDoubleVector(n, 0.0));
  for (size_t r = 0; r < n; ++r) {
    const double* row = work.row(r);
    inverse[r].assign(row + n, row + 2 * n);
  }
  return true;
}

}  // namespace orvo

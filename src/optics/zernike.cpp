/*
 * Evaluates circle Zernike modes and their gradients at points of the pupil and fits a sum of
 * modes to samples by least squares. The evaluation reads one table of norms, powers and
 * coefficients, built through ZernikeNM on first use and constant afterwards. The single-mode
 * functions call the trigonometric functions, while the many-mode ones take powers and angular
 * factors from recurrences and share one radial sum between the modes (n, -m) and (n, m). That
 * sharing rests on the index order, in which -m comes before m. FitZernikeModes builds its
 * equations from ZernikeValue and hands them to SolveLinearSystem.
 */
#include "optics/zernike.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "optics/linalg.h"

namespace orvo {
namespace {

// Radial order of the last mode, 119, since orders 0 .. 14 hold 15 * 16 / 2 = 120 modes. It sizes
// the power arrays, so a longer table needs it and kZernikeMaxTerms raised too: order 14 with m =
// 0 already fills all 8 terms.
constexpr int kMaxOrder = 14;

// Works in double because the largest argument, 14, gives 87178291200, which exceeds 32 bits but
// is still exact here. 0 and 1 give 1.
double Factorial(int k) {
  double product = 1.0;
  for (int i = 2; i <= k; ++i) product *= i;
  return product;
}

// Fills each mode from the factorial formula of the radial polynomial. For j = 12, (n, m) is (4,
// 0), both halves are 2 and there are 3 terms: 24 / (1 * 2 * 2) = 6, then -6, then 1, so R = 6
// rho^4 - 6 rho^2 + 1.
std::array<TZernikeMode, kZernikeModeLimit> BuildModeTable() {
  std::array<TZernikeMode, kZernikeModeLimit> table{};
  for (int j = 0; j < kZernikeModeLimit; ++j) {
    const TZernikeNM nm = ZernikeNM(j);
    TZernikeMode& mode = table[j];
    mode.n = nm.n;
    mode.m = nm.m;
    mode.abs_m = std::abs(nm.m);
    // With this factor the mean square of each mode over the unit disc is 1, so a coefficient is
    // the RMS contribution of its mode.
    mode.norm = nm.m == 0 ? std::sqrt(nm.n + 1.0) : std::sqrt(2.0 * (nm.n + 1.0));
    mode.term_count = (nm.n - mode.abs_m) / 2 + 1;
    const int half_sum = (nm.n + mode.abs_m) / 2;
    const int half_difference = (nm.n - mode.abs_m) / 2;
    // The last k equals half_difference, the smaller of the two halves, so no factorial gets a
    // negative argument.
    for (int k = 0; k < mode.term_count; ++k) {
      const double sign = k % 2 == 0 ? 1.0 : -1.0;
      mode.powers[k] = nm.n - 2 * k;
      mode.coefficients[k] =
          sign * Factorial(nm.n - k) /
          (Factorial(k) * Factorial(half_sum - k) * Factorial(half_difference - k));
    }
  }
  return table;
}

// The local static is built on the first call, and the language makes that initialisation
// thread-safe.
const std::array<TZernikeMode, kZernikeModeLimit>& ModeTable() {
  static const std::array<TZernikeMode, kZernikeModeLimit> table = BuildModeTable();
  return table;
}

double IntPower(double base, int power) {
  double result = 1.0;
  for (int i = 0; i < power; ++i) result *= base;
  return result;
}

// R(rho), R'(rho) and R(rho) / rho of one mode; 0^0 counts as 1, so all three are finite at 0.
struct TRadial {
  double value = 0.0;
  double derivative = 0.0;
  double over_rho = 0.0;
};

// Terms of power 0 add nothing to the derivative and are left out of over_rho. They occur only for
// m = 0, where the gradient has no angular part and over_rho goes unused. For R = 2 rho^2 - 1 at
// rho = 0.5 the results are value -0.5, derivative 2 and over_rho 1.
TRadial EvaluateRadial(const TZernikeMode& mode, double rho) {
  TRadial radial;
  for (int k = 0; k < mode.term_count; ++k) {
    const int power = mode.powers[k];
    const double coefficient = mode.coefficients[k];
    radial.value += coefficient * IntPower(rho, power);
    if (power >= 1) {
      const double lower = IntPower(rho, power - 1);
      radial.derivative += power * coefficient * lower;
      radial.over_rho += coefficient * lower;
    }
  }
  return radial;
}

// The centre gets angle 0 explicitly, matching the defaults c = 1 and s = 0 in TPointPowers, so
// both ways of evaluation agree there.
double Theta(double x, double y, double rho) { return rho > 0.0 ? std::atan2(-y, x) : 0.0; }

}  // namespace

const TZernikeMode& ZernikeMode(int j) { return ModeTable()[j]; }

int ZernikeModeCount(int order) { return order < 0 ? 0 : (order + 1) * (order + 2) / 2; }

// An even n - m makes n (n + 2) + m even, so the division is exact: (3, -1) gives (15 - 1) / 2 =
// 7. There is no upper limit on n, so the result may lie beyond the mode table.
int ZernikeIndex(int n, int m) {
  if (n < 0 || n < std::abs(m) || (n - m) % 2 != 0) return -1;
  return (n * (n + 2) + m) / 2;
}

// Finds the first order whose cumulative mode count exceeds j. For j = 7 the counts 1, 3 and 6 are
// passed and 10 is not, so n = 3 and m = 14 - 15 = -1.
TZernikeNM ZernikeNM(int j) {
  if (j < 0) return {-1, 0};
  // 64-bit counts, so that no j overflows the search.
  int64_t n = 0;
  while (j >= (n + 1) * (n + 2) / 2) ++n;
  return {static_cast<int32_t>(n), static_cast<int32_t>(2 * j - n * (n + 2))};
}

std::string ZernikeName(int n, int m) {
  struct TNamed {
    int n;
    int m;
    const char* name;
  };
  static constexpr TNamed kNames[] = {
      {0, 0, "Piston"},
      {1, -1, "Tilt Y"},
      {1, 1, "Tilt X"},
      {2, -2, "Astigmatism 45 deg"},
      {2, 0, "Defocus"},
      {2, 2, "Astigmatism 0 deg"},
      {3, -3, "Trefoil Y"},
      {3, -1, "Coma Y"},
      {3, 1, "Coma X"},
      {3, 3, "Trefoil X"},
      {4, 0, "Spherical aberration"},
  };
  for (const TNamed& named : kNames) {
    if (named.n == n && named.m == m) return named.name;
  }
  return "Z(" + std::to_string(n) + "," + std::to_string(m) + ")";
}

// Points with rho > 1 are not cut off: the polynomial is simply continued outside the pupil.
double ZernikeValue(int j, double x, double y) {
  if (j < 0 || j >= kZernikeModeLimit) return 0.0;
  const TZernikeMode& mode = ModeTable()[j];
  const double rho = std::sqrt(x * x + y * y);
  const double theta = Theta(x, y, rho);
  const double radial = EvaluateRadial(mode, rho).value;
  if (mode.m == 0) return mode.norm * radial;
  if (mode.m > 0) return mode.norm * radial * std::cos(mode.m * theta);
  return mode.norm * radial * std::sin(mode.abs_m * theta);
}

namespace {

// rho^k, cos(k theta) and sin(k theta) for k = 0 .. 14 at one point, the angular factors by the
// angle-addition recurrence; theta = atan2(-y, x), and theta = 0 at the centre.
struct TPointPowers {
  double rho_power[kMaxOrder + 1];
  double cos_m[kMaxOrder + 1];
  double sin_m[kMaxOrder + 1];
  double c = 1.0;  // cos theta
  double s = 0.0;  // sin theta
};

// Takes cos theta and sin theta as ratios of the coordinates, so no trigonometric call is needed.
// At the centre the division is skipped and the defaults stand for theta = 0.
TPointPowers PointPowers(double x, double y) {
  TPointPowers p;
  const double rho = std::sqrt(x * x + y * y);
  if (rho > 0.0) {
    p.c = x / rho;
    p.s = -y / rho;
  }
  p.rho_power[0] = 1.0;
  p.cos_m[0] = 1.0;
  p.sin_m[0] = 0.0;
  for (int k = 1; k <= kMaxOrder; ++k) {
    p.rho_power[k] = p.rho_power[k - 1] * rho;
    p.cos_m[k] = p.cos_m[k - 1] * p.c - p.sin_m[k - 1] * p.s;
    p.sin_m[k] = p.sin_m[k - 1] * p.c + p.cos_m[k - 1] * p.s;
  }
  return p;
}

}  // namespace

void ZernikeValues(double x, double y, int count, double* values) {
  count = std::clamp(count, 0, kZernikeModeLimit);
  const TPointPowers p = PointPowers(x, y);
  const auto& table = ModeTable();
  double radial[kZernikeModeLimit];
  for (int j = 0; j < count; ++j) {
    const TZernikeMode& mode = table[j];
    if (mode.m > 0) {
      // (n, -m) comes m places earlier and has the same radial polynomial.
      radial[j] = radial[j - mode.m];
    } else {
      double sum = 0.0;
      for (int k = 0; k < mode.term_count; ++k) {
        sum += mode.coefficients[k] * p.rho_power[mode.powers[k]];
      }
      radial[j] = sum;
    }
    const double angular = mode.m == 0 ? 1.0 : (mode.m > 0 ? p.cos_m[mode.m] : p.sin_m[mode.abs_m]);
    values[j] = mode.norm * radial[j] * angular;
  }
}

// The stride must be at least the number of points, or the rows overlap. Rows from the clamped
// count onwards are left untouched.
void ZernikeValueRows(const double* x, const double* y, size_t points, int count, double* rows,
                      size_t stride) {
  count = std::clamp(count, 0, kZernikeModeLimit);
  if (count == 0) return;
  const auto& table = ModeTable();
  // Powers and angles are computed only up to the order of the last requested mode: count 10 ends
  // at j = 9, so order 3 suffices.
  const int order = table[count - 1].n;
  // The points go by chunks small enough that their powers stay in the first-level cache; each
  // point's arithmetic is that of ZernikeValues, one loop over the chunk per step.
  constexpr size_t kChunk = 64;
  double c[kChunk];
  double s[kChunk];
  double rho_power[kMaxOrder + 1][kChunk];
  double cos_m[kMaxOrder + 1][kChunk];
  double sin_m[kMaxOrder + 1][kChunk];
  double radial[kChunk];
  for (size_t start = 0; start < points; start += kChunk) {
    const size_t n = std::min(kChunk, points - start);
    for (size_t i = 0; i < n; ++i) {
      const double px = x[start + i];
      const double py = y[start + i];
      const double rho = std::sqrt(px * px + py * py);
      c[i] = rho > 0.0 ? px / rho : 1.0;
      s[i] = rho > 0.0 ? -py / rho : 0.0;
      rho_power[0][i] = 1.0;
      rho_power[1][i] = rho;
      cos_m[0][i] = 1.0;
      sin_m[0][i] = 0.0;
    }
    // Multiplies by rho one step at a time, as PointPowers does. Another grouping, such as
    // squaring, could round differently and break the bit-for-bit agreement with ZernikeValues.
    for (int k = 2; k <= order; ++k) {
      for (size_t i = 0; i < n; ++i) rho_power[k][i] = rho_power[k - 1][i] * rho_power[1][i];
    }
    for (int k = 1; k <= order; ++k) {
      for (size_t i = 0; i < n; ++i) {
        cos_m[k][i] = cos_m[k - 1][i] * c[i] - sin_m[k - 1][i] * s[i];
        sin_m[k][i] = sin_m[k - 1][i] * c[i] + cos_m[k - 1][i] * s[i];
      }
    }
    for (int j = 0; j < count; ++j) {
      const TZernikeMode& mode = table[j];
      if (mode.m > 0) continue;  // written with its sine partner (n, -m), which has its radial
      for (size_t i = 0; i < n; ++i) radial[i] = 0.0;
      for (int k = 0; k < mode.term_count; ++k) {
        const double coefficient = mode.coefficients[k];
        const double* power = rho_power[mode.powers[k]];
        for (size_t i = 0; i < n; ++i) radial[i] += coefficient * power[i];
      }
      double* row = rows + static_cast<size_t>(j) * stride + start;
      if (mode.m == 0) {
        for (size_t i = 0; i < n; ++i) row[i] = mode.norm * radial[i];
        continue;
      }
      const double* sine = sin_m[mode.abs_m];
      for (size_t i = 0; i < n; ++i) row[i] = mode.norm * radial[i] * sine[i];
      const int partner = j + mode.abs_m;
      // The count may end inside an order. With count 4, mode 3 (2, -2) is written but its partner
      // 5 has no row.
      if (partner >= count) continue;
      const double* cosine = cos_m[mode.abs_m];
      double* partner_row = rows + static_cast<size_t>(partner) * stride + start;
      for (size_t i = 0; i < n; ++i) partner_row[i] = mode.norm * radial[i] * cosine[i];
    }
  }
}

// Applies the chain rule in polar form, with R(rho) / rho taken from the lowered powers instead of
// a division, so the centre needs no special case. There mode 1, which is 2 rho sin theta = -2 y,
// has over_rho 1 and angular derivative 1, giving the gradient (0, -2).
void ZernikeGradients(double x, double y, int count, double* dx, double* dy) {
  count = std::clamp(count, 0, kZernikeModeLimit);
  if (count == 0) return;
  const TPointPowers p = PointPowers(x, y);
  const auto& table = ModeTable();
  // R'(rho) and R(rho) / rho of every mode, shared by (n, -m) and (n, m).
  double derivative[kZernikeModeLimit];
  double over_rho[kZernikeModeLimit];
  dx[0] = 0.0;
  dy[0] = 0.0;
  for (int j = 1; j < count; ++j) {
    const TZernikeMode& mode = table[j];
    if (mode.m > 0) {
      derivative[j] = derivative[j - mode.m];
      over_rho[j] = over_rho[j - mode.m];
    } else {
      double d = 0.0;
      double o = 0.0;
      for (int k = 0; k < mode.term_count; ++k) {
        const int power = mode.powers[k];
        // A constant term exists only for m = 0, whose gradient below does not use over_rho.
        if (power < 1) continue;
        const double coefficient = mode.coefficients[k];
        const double lower = p.rho_power[power - 1];
        d += power * coefficient * lower;
        o += coefficient * lower;
      }
      derivative[j] = d;
      over_rho[j] = o;
    }
    // The minus signs on d/dy follow from theta running towards -y.
    if (mode.m == 0) {
      dx[j] = mode.norm * derivative[j] * p.c;
      dy[j] = -mode.norm * derivative[j] * p.s;
      continue;
    }
    double angular = 0.0;
    double angular_derivative = 0.0;
    if (mode.m > 0) {
      angular = p.cos_m[mode.m];
      angular_derivative = -mode.m * p.sin_m[mode.m];
    } else {
      angular = p.sin_m[mode.abs_m];
      angular_derivative = mode.abs_m * p.cos_m[mode.abs_m];
    }
    const double radial_part = derivative[j] * angular;
    const double angular_part = over_rho[j] * angular_derivative;
    dx[j] = mode.norm * (radial_part * p.c - angular_part * p.s);
    dy[j] = -mode.norm * (angular_part * p.c + radial_part * p.s);
  }
}

TZernikeGradient ZernikeGradient(int j, double x, double y) {
  TZernikeGradient gradient;
  if (j < 1 || j >= kZernikeModeLimit) return gradient;
  const TZernikeMode& mode = ModeTable()[j];
  const double rho = std::sqrt(x * x + y * y);
  const double theta = Theta(x, y, rho);
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const TRadial radial = EvaluateRadial(mode, rho);
  // The minus signs on d/dy follow from theta running towards -y.
  if (mode.m == 0) {
    gradient.dx = mode.norm * radial.derivative * c;
    gradient.dy = -mode.norm * radial.derivative * s;
    return gradient;
  }
  double angular = 0.0;
  double angular_derivative = 0.0;
  if (mode.m > 0) {
    angular = std::cos(mode.m * theta);
    angular_derivative = -mode.m * std::sin(mode.m * theta);
  } else {
    angular = std::sin(mode.abs_m * theta);
    angular_derivative = mode.abs_m * std::cos(mode.abs_m * theta);
  }
  gradient.dx =
      mode.norm * (radial.derivative * angular * c - radial.over_rho * angular_derivative * s);
  gradient.dy =
      -mode.norm * (radial.over_rho * angular_derivative * c + radial.derivative * angular * s);
  return gradient;
}

// Solves the normal equations, so the matrix grows with the number of modes and not of points. The
// coefficients are cleared before the inputs are read, so they must not be the same vector as x, y
// or values. A repeated index makes two rows equal and the system singular.
bool FitZernikeModes(const TDoubleVector& x, const TDoubleVector& y, const TDoubleVector& values,
                     const TIntArray& modes, TDoubleVector& coefficients) {
  coefficients.clear();
  if (modes.empty()) return false;
  for (const int32_t j : modes) {
    if (j < 0 || j >= kZernikeModeLimit) return false;
  }
  const size_t k_count = modes.size();
  const size_t points = values.size();
  if (x.size() != points || y.size() != points || points < k_count + 1) return false;

  TDoubleMatrix a(k_count, TDoubleVector(k_count, 0.0));
  TDoubleVector b(k_count, 0.0);
  TDoubleVector z(k_count, 0.0);
  for (size_t i = 0; i < points; ++i) {
    for (size_t k = 0; k < k_count; ++k) z[k] = ZernikeValue(modes[k], x[i], y[i]);
    for (size_t k = 0; k < k_count; ++k) {
      for (size_t l = k; l < k_count; ++l) a[k][l] += z[k] * z[l];
      b[k] += z[k] * values[i];
    }
  }
  // Only the upper triangle was summed; the symmetric matrix is completed before it is solved.
  for (size_t k = 0; k < k_count; ++k) {
    for (size_t l = 0; l < k; ++l) a[k][l] = a[l][k];
  }

  TDoubleVector solution;
  if (!SolveLinearSystem(a, b, solution)) return false;
  const int32_t largest = *std::max_element(modes.begin(), modes.end());
  // The result is indexed by mode, not by list position: modes {1, 2, 4} give 5 elements with 0 at
  // indices 0 and 3.
  coefficients.assign(static_cast<size_t>(largest) + 1, 0.0);
  for (size_t k = 0; k < k_count; ++k) coefficients[modes[k]] = solution[k];
  return true;
}

}  // namespace orvo

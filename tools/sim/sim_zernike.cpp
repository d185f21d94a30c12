/*
 * Evaluates sums of Zernike modes at points of the pupil. MakeSimWavefront does the costly part
 * once, turning non-zero coefficients into scaled radial polynomials through SimZernikeNM and
 * MakeMode. SimWavefrontValue then builds one table of complex powers per point, which ModeValue
 * reads for every mode.
 */
#include "sim/sim_zernike.h"

#include <cmath>
#include <complex>
#include <cstdlib>

namespace orvo {
namespace {

// Works in double because 13! already exceeds a 32-bit int, while n reaches 20 here.
double Factorial(int k) {
  double f = 1;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

TSimWavefront::Mode MakeMode(int n, int m, double coef) {
  TSimWavefront::Mode mode;
  const int am = std::abs(m);
  mode.AbsM = am;
  mode.Sine = m < 0;
  mode.Scale = coef * std::sqrt(m == 0 ? n + 1.0 : 2.0 * (n + 1));
  const int terms = (n - am) / 2 + 1;
  mode.RadialCoefs.assign(terms, 0.0);
  // For n = 2, m = 0 this stores 2 at index 1 and -1 at index 0, giving 2 rho^2 - 1.
  for (int k = 0; k < terms; ++k) {
    const double c = (k % 2 ? -1.0 : 1.0) * Factorial(n - k) /
                     (Factorial(k) * Factorial((n + am) / 2 - k) * Factorial((n - am) / 2 - k));
    // rho^(n - 2k) = rho^|m| * (rho^2)^((n - |m|) / 2 - k)
    mode.RadialCoefs[(n - am) / 2 - k] = c;
  }
  return mode;
}

// (x - i y)^|m| = rho^|m| (cos |m| theta + i sin |m| theta) for theta = atan2(-y, x).
double ModeValue(const TSimWavefront::Mode& mode, const std::complex<double>* powers, double rho2) {
  double poly = 0;
  // Horner's scheme from the highest power down; the test before the decrement lets the unsigned
  // index stop after 0.
  for (size_t k = mode.RadialCoefs.size(); k-- > 0;) poly = poly * rho2 + mode.RadialCoefs[k];
  const std::complex<double>& p = powers[mode.AbsM];
  const double angular = mode.AbsM == 0 ? 1.0 : (mode.Sine ? p.imag() : p.real());
  return mode.Scale * poly * angular;
}

}  // namespace

bool SimZernikeNM(int j, int& n, int& m) {
  if (j < 0 || j >= kSimModeLimit) return false;
  n = 0;
  while (j >= (n + 1) * (n + 2) / 2) ++n;
  // For j = 3 the loop stops at n = 2, and m = 6 - 8 = -2; j = 4 and 5 give 0 and 2.
  m = 2 * j - n * (n + 2);
  return true;
}

double SimZernikeValue(int j, double x, double y) {
  std::vector<double> coefs(j >= 0 && j < kSimModeLimit ? j + 1 : 0, 0.0);
  if (coefs.empty()) return 0;
  coefs[j] = 1;
  return SimWavefrontValue(MakeSimWavefront(coefs), x, y);
}

TSimWavefront MakeSimWavefront(const std::vector<double>& coefs_nm) {
  TSimWavefront w;
  for (int j = 0; j < static_cast<int>(coefs_nm.size()); ++j) {
    int n = 0, m = 0;
    if (coefs_nm[j] == 0 || !SimZernikeNM(j, n, m)) continue;
    w.Modes.push_back(MakeMode(n, m, coefs_nm[j]));
    // MaxAbsM must cover each stored mode, since powers above it are not computed.
    if (std::abs(m) > w.MaxAbsM) w.MaxAbsM = std::abs(m);
  }
  return w;
}

double SimWavefrontValue(const TSimWavefront& wavefront, double x, double y) {
  std::complex<double> powers[kSimMaxOrder + 1];
  powers[0] = 1;
  const std::complex<double> z(x, -y);
  for (int k = 1; k <= wavefront.MaxAbsM; ++k) powers[k] = powers[k - 1] * z;
  const double rho2 = x * x + y * y;
  double sum = 0;
  for (const auto& mode : wavefront.Modes) sum += ModeValue(mode, powers, rho2);
  return sum;
}

}  // namespace orvo

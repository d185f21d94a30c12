#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/image_types.h"

namespace orvo {

// Modes in the table: single indices 0 .. 119, radial orders 0 .. 14.
inline constexpr int kZernikeModeLimit = 120;
inline constexpr int kZernikeMaxTerms = 8;

// One circle Zernike mode: norm * R(rho) * cos(m theta) (m > 0), sin(|m| theta) (m < 0) or 1,
// with R(rho) = sum of coefficients[k] * rho^powers[k] over term_count terms.
struct TZernikeMode {
  int32_t n = 0;
  int32_t m = 0;
  int32_t abs_m = 0;
  double norm = 0.0;
  int32_t term_count = 0;
  int32_t powers[kZernikeMaxTerms] = {};
  double coefficients[kZernikeMaxTerms] = {};
};

struct TZernikeNM {
  int32_t n = 0;
  int32_t m = 0;
};

struct TZernikeGradient {
  double dx = 0.0;
  double dy = 0.0;
};

// The read-only mode table; j must lie in 0 .. 119.
const TZernikeMode& ZernikeMode(int j);

// Number of modes up to and including order n: (n + 1)(n + 2) / 2, 0 below order 0.
int ZernikeModeCount(int order);
// ANSI single index j = (n (n + 2) + m) / 2, or -1 when (n, m) is no valid pair.
int ZernikeIndex(int n, int m);
// Order and azimuthal frequency of index j; (-1, 0) for a negative j.
TZernikeNM ZernikeNM(int j);
// "Piston", "Tilt Y", ... for the low modes, "Z(n,m)" for the others.
std::string ZernikeName(int n, int m);

// Points are in units of the pupil radius, x to the right and y upwards; the angle runs from
// +x towards -y (the lower edge of the image), theta = atan2(-y, x).
// Value of circle mode j at (x, y); 0 for j outside 0 .. 119.
double ZernikeValue(int j, double x, double y);
// Values of modes 0 .. count - 1 at (x, y) in one pass (count clamped to 0 .. 120): the angular
// factors come from a recurrence, so they agree with ZernikeValue to rounding.
void ZernikeValues(double x, double y, int count, double* values);
// The same values at many points, one row per mode: rows[j * stride + i] = value of mode j at
// (x[i], y[i]) for i < points, bit for bit what ZernikeValues gives, but written along
// contiguous rows and computed a chunk of points at a time.
void ZernikeValueRows(const double* x, const double* y, size_t points, int count, double* rows,
                      size_t stride);
// True gradient (d/dx, d/dy) of circle mode j; (0, 0) for j outside 1 .. 119.
TZernikeGradient ZernikeGradient(int j, double x, double y);
// Gradients of modes 0 .. count - 1 at (x, y) in one pass (count clamped to 0 .. 120; piston's
// is (0, 0)), agreeing with ZernikeGradient to rounding like ZernikeValues with ZernikeValue.
void ZernikeGradients(double x, double y, int count, double* dx, double* dy);

// Least-squares fit of values[i] at (x[i], y[i]) by the listed modes. On success the
// coefficients have (largest listed index + 1) elements, zero except at the listed indices.
// Fails (coefficients empty) on an empty list, an index outside 0 .. 119, point arrays of
// different lengths, fewer than (list length + 1) points, or a singular system.
bool FitZernikeModes(const TDoubleVector& x, const TDoubleVector& y, const TDoubleVector& values,
                     const TIntArray& modes, TDoubleVector& coefficients);

}  // namespace orvo

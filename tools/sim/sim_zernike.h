#pragma once

#include <vector>

namespace orvo {

// The simulator's own Zernike evaluation, kept apart from the analysis so that a fault in one
// cannot cancel in the other. Conventions: ANSI single index j = (n (n + 2) + m) / 2, unit RMS
// over the unit disc, cos(m theta) for m > 0 and sin(|m| theta) for m < 0, theta measured from
// +x towards -y (towards the lower edge of the image), x to the right and y upwards.

constexpr int kSimMaxOrder = 20;
constexpr int kSimModeLimit = (kSimMaxOrder + 1) * (kSimMaxOrder + 2) / 2;  // j < 231

// n and m of index j; false when j is outside 0 .. kSimModeLimit - 1.
bool SimZernikeNM(int j, int& n, int& m);

// Value of mode j at (x, y); 0 for an index outside the table.
double SimZernikeValue(int j, double x, double y);

// A wavefront sum c_j Z_j (nm) prepared for fast evaluation: only the non-zero modes are kept.
struct TSimWavefront {
  struct Mode {
    int AbsM = 0;
    bool Sine = false;
    double Scale = 0;                 // coefficient times normalisation
    std::vector<double> RadialCoefs;  // R(rho) = rho^|m| * sum RadialCoefs[k] rho^(2k)
  };
  std::vector<Mode> Modes;
  int MaxAbsM = 0;
};

// Coefficients indexed by j (nm); indices beyond the table are ignored.
TSimWavefront MakeSimWavefront(const std::vector<double>& coefs_nm);

// Wavefront value (nm) at normalised pupil coordinates (x to the right, y upwards).
double SimWavefrontValue(const TSimWavefront& wavefront, double x, double y);

}  // namespace orvo

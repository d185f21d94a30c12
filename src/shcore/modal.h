#pragma once

// The modal half of a wavefront analysis: which lenslets take part, their slopes, the least-
// squares fit of the slopes by Zernike gradients, and the modal map on the pupil mask.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/image_types.h"
#include "optics/annular_basis.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/parameters.h"

namespace orvo {

// A point in normalised pupil coordinates (x to the right, y upwards, unit = pupil radius).
struct TSample {
  double X = 0;
  double Y = 0;
};

using TSampleSet = std::vector<TSample>;

// One lenslet taking part in the analysis.
struct TSHLenslet {
  int32_t RefIndex = 0;  // index of its spot in the reference list
  int32_t I = 0;
  int32_t J = 0;
  double RefX = 0;  // reference spot position [px]
  double RefY = 0;
  double U = 0;  // normalised pupil position of the reference spot
  double V = 0;
  double Coverage = 0;  // fraction of the 25 sample points inside the pupil
  int32_t ImageCount = 0;
  double MeanDX = 0;  // mean displacement over the images where its spot is valid [px]
  double MeanDY = 0;
  double SlopeX = 0;  // combined slope used for the fit [nm per pupil radius]
  double SlopeY = 0;
  double ExpSlopeX = 0;  // slope of the target conic at the centre of curvature
  double ExpSlopeY = 0;
  double ResX = 0;  // slope minus the fitted model's slope
  double ResY = 0;
  double ZonalNm = 0;
};

using TSHLenslets = std::vector<TSHLenslet>;

// One row per lenslet, one column per mode 1 .. N - 1: the mean over the lenslet's sample points
// of the x (y) gradient of the circle mode. Piston has no column.
struct TFitRows {
  TDoubleMatrix GX;
  TDoubleMatrix GY;
};

// The constants that turn pixels into normalised pupil coordinates and slopes.
struct TModalConstants {
  double Eps = 0;  // obstruction ratio, 0 .. 0.9
  double PixelMm = 0;
  double LensletFocalMm = 0;
  double Fx = 1;       // -1 with FlipX
  double Fy = 1;       // -1 with FlipY
  double Sgn = 1;      // -1 with InvertSign
  double CentreX = 0;  // pupil centre [px]
  double CentreY = 0;
  double RadiusPx = 0;
  double PupilMm = 0;  // pupil radius on the sensor
  double KSlope = 1;   // 0.5 in double pass
  TSample A;           // grid axis per unit of I, normalised
  TSample B;           // grid axis per unit of J, normalised
};

TModalConstants ModalConstants(const TSHSensor& sensor, const TSHSystem& system,
                               const TSHOptions& options, const TSHGrid& grid,
                               const TSHPupil& pupil);

// Normalised pupil position of an image point.
TSample PupilPoint(const TModalConstants& constants, double x, double y);

// The 5 x 5 points of the lenslet cell around (u, v) spanned by the axes a and b, those inside
// the annulus eps <= radius <= 1, outer loop along a.
TSampleSet SubApertureSamples(double u, double v, const TSample& a, const TSample& b, double eps);

struct TSlope {
  double X = 0;
  double Y = 0;
};

// Wavefront slope of a measured displacement [nm per pupil radius], with flips and sign.
TSlope LensletSlope(const TSHMeasSpot& spot, const TModalConstants& constants);

// The wavefront [nm] that a conic of radius R and conic constant K, tested with a point source at
// its centre of curvature, returns at normalised radius rho of a semi-aperture; 0 for a sphere.
double ExpectedCocWavefront(double conic, double radius_mm, double semi_aperture_mm, double rho);

// Mean over the samples of the gradient of ExpectedCocWavefront [nm per pupil radius].
TSlope ExpectedCocSlopes(double conic, double radius_mm, double semi_aperture_mm,
                         const TSampleSet& samples);

struct TSlopeFit {
  bool Ok = false;
  TDoubleVector Coefs;       // N circle coefficients, element 0 (piston) = 0
  TDoubleMatrix Covariance;  // N x N, row and column 0 zero; empty when A cannot be inverted
  double ResidualNm = 0;     // RMS slope residual; NaN on failure
};

// Least-squares fit of the slopes of the used lenslets by the gradients of modes 1 .. N - 1.
TSlopeFit FitSlopes(const TFitRows& rows, const TDoubleVector& sx, const TDoubleVector& sy,
                    const std::vector<bool>& use, int mode_count);

// n x n annulus eps <= radius <= 1, row 0 at the top of the pupil.
TByteMask PupilMask(int n, double eps);

struct TMapStats {
  double PvNm = 0;
  double RmsNm = 0;  // about the mean
};

// PV and RMS over the mask pixels; NaN for both when the mask is empty.
TMapStats MapStatistics(const TDoubleImage& map, const TByteMask& mask);

// Zernike bases depend only on the mask size, the obstruction and the mode count, so a caller
// that analyses again and again may keep them here between analyses. It holds the few most
// recent bases; the owner decides how long it lives.
struct TZBasisCache {
  struct Entry {
    int MaskSize = 0;
    double Eps = 0;
    int ModeCount = 0;
    std::shared_ptr<const TZAnnularBasis> Basis;
  };
  std::vector<Entry> Entries;  // the most recently used first
};

// The basis for PupilMask(mask_size, eps) with mode_count modes, from the cache when it holds it
// (a null cache builds it afresh). Null when the basis cannot be built.
std::shared_ptr<const TZAnnularBasis> AnnularBasisFor(TZBasisCache* cache, int mask_size,
                                                      double eps, int mode_count);

inline constexpr int kMapSize = 256;
inline constexpr int kMonteCarloMaskSize = 64;

// Builds into the cache, on the calling thread alone, the two bases that an analysis with these
// options and this system asks for unless too few lenslets reduce its order: done while the
// images are measured, the analysis then finds them there.
void PrepareAnnularBases(TZBasisCache& cache, const TSHOptions& options, const TSHSystem& system);

// Everything the modal analysis sets up before the fits: the checks, the pupil, the lenslets, the
// order, the fit rows, the removed modes and the two bases.
struct TModalSetup {
  std::string ErrorText;  // empty when the setup succeeded
  TSHPupil Pupil;
  bool PupilAuto = false;
  TModalConstants Constants;
  double LensletsAcross = 0;
  TSHLenslets Lenslets;
  int ImageCount = 0;  // valid images
  int ZernikeOrder = 0;
  int ModeCount = 0;
  bool OrderReduced = false;
  TFitRows Rows;
  std::vector<bool> Removed;
  TByteMask Mask;                                // kMapSize x kMapSize
  std::shared_ptr<const TZAnnularBasis> BasisA;  // on Mask
  std::shared_ptr<const TZAnnularBasis> BasisB;  // on the kMonteCarloMaskSize mask
};

// Checks the inputs, finds the pupil (the manual one, or AutoPupil), selects the lenslets,
// chooses the order and builds the rows, the removed flags and the bases. Stops at the first
// failed step with its message in ErrorText.
TModalSetup SetUpModalAnalysis(const TSHSensor& sensor, const TSHSystem& system,
                               const TSHOptions& options, const TSHReference& reference,
                               const TSHImageEvals& images, TZBasisCache* cache = nullptr);

// Sample points of a lenslet of the setup.
TSampleSet LensletSamples(const TModalSetup& setup, const TSHLenslet& lenslet);

// The combined slopes of every lenslet: mean displacement and mean slope over the valid images
// where its spot is valid, less the expected slope, times the double-pass factor.
void CombineSlopes(TModalSetup& setup, const TSHImageEvals& images);

// The slopes of the lenslets' spots in one image and the flags of the valid ones.
struct TImageSlopes {
  TDoubleVector SX;
  TDoubleVector SY;
  std::vector<bool> Use;
  int Valid = 0;
  int Saturated = 0;
  int Missing = 0;
};

TImageSlopes ImageSlopes(const TModalSetup& setup, const TSHImageEval& image);

// Slope residual of every lenslet against the fitted circle coefficients.
void SetResiduals(const TFitRows& rows, const TDoubleVector& circle_coefs, TSHLenslets& lenslets);

// The circle coefficients as the sensor saw them: with the target's own aberration at the centre
// of curvature, or twice the single-pass wavefront in double pass.
TDoubleVector MeasuredCoefficients(const TSHSystem& system, const TModalSetup& setup,
                                   const TDoubleVector& circle_coefs);

// The modal map of the orthonormal coefficients without the removed modes, on Mask.
TDoubleImage ModalMap(const TModalSetup& setup, const TDoubleVector& coefs);

// PV of the modal wavefront over the map's mask pixels and the pupil's rims: the pixel centres
// stop up to half a map pixel short of the rim, where the astigmatism and coma of a mirror
// have their extremes, which puts the PV of the pixels alone some 0.5 % short. `map` is
// ModalMap of the orthonormal projections of `circle_coefs`; the map's own PV when the rims
// cannot be drawn.
double ModalPvWithRims(const TModalSetup& setup, const TDoubleVector& circle_coefs,
                       const TDoubleImage& map);

}  // namespace orvo

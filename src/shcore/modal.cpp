/*
 * Turns spot displacements measured on a lenslet array into wavefront slopes, fits Zernike modes
 * to them by least squares, and makes maps and statistics on an annular pupil mask.
 * SetUpModalAnalysis comes first: it settles the pupil, the lenslets taking part, the order, the
 * fit rows and the bases in one TModalSetup that the later steps read. CombineSlopes (mean over
 * the images) or ImageSlopes (one image) then supplies slopes in the order of setup.Lenslets,
 * which FitSlopes matches to the rows by index. SetResiduals, MeasuredCoefficients, ModalMap and
 * ModalPvWithRims work on fitted coefficients. Bases can be kept between setups in a cache owned
 * by the caller.
 */
#include "shcore/modal.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "optics/linalg.h"
#include "optics/zernike.h"

namespace orvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sample points per side of a lenslet cell, so 25 per cell. Coverage is counted in units of 1/25.
constexpr int kCellSamples = 5;
// Fewest of the 25 sample points that must lie in the pupil, which is a coverage of 0.12.
constexpr int kMinSamples = 3;
constexpr int kMinLenslets = 12;
constexpr int kMaxOrder = 10;
// One setup asks for two bases, map and Monte Carlo, so four entries hold two different setups.
constexpr size_t kBasisCacheEntries = 4;
// More lenslets than any order needs.
constexpr int kLensletsEnough = 1 << 20;

// The size check also turns away a negative index, which becomes a huge size_t. An image whose
// spot list is shorter than the reference's merely lacks the remaining spots.
bool SpotValid(const TSHImageEval& image, int index) {
  return image.Valid && static_cast<size_t>(index) < image.Spots.size() &&
         image.Spots[static_cast<size_t>(index)].Valid;
}

int ValidImageCount(const TSHImageEvals& images) {
  return static_cast<int>(
      std::count_if(images.begin(), images.end(), [](const TSHImageEval& e) { return e.Valid; }));
}

// The obstruction as a fraction of the pupil diameter, which the bases are keyed by.
double ObstructionEps(const TSHSystem& system) {
  // ModalConstants computes Eps with the same expression. Keep the two alike, as lenslet samples
  // and masks must share one inner rim. The limit of 0.9 always leaves a ring to work on.
  return std::clamp(system.ObstructionPct / 100.0, 0.0, 0.9);
}

// Each lenslet gives two slopes, so allowing modes up to two thirds of the lenslet count leaves
// about three slopes per mode: 12 lenslets allow 8 modes, 30 allow 20. The floor of 3 keeps order
// 1 possible. `reduced` reports only a cut made for want of lenslets, not the clamp of the option
// to 1..kMaxOrder.
int ChooseOrder(const TSHOptions& options, const TSHSystem& system, int lenslets, bool& reduced) {
  int n = std::clamp(options.ZernikeOrder, 1, kMaxOrder);
  const int limit = std::max(2 * lenslets / 3, 3);
  reduced = false;
  if (limit < ZernikeModeCount(n)) {
    while (n >= 2 && limit < ZernikeModeCount(n)) --n;
    // The rise to order 4 below cannot undo this cut: the loop stops at the highest order that
    // fits, so an order below 4 here means that order 4 does not fit either.
    reduced = true;
  }
  // Spherical aberration is always fitted at the centre of curvature when there are lenslets
  // enough for it.
  if (system.TestMode == tmCentreOfCurvature && n < 4 && limit >= ZernikeModeCount(4)) n = 4;
  return n;
}

// Rows of the fit and, at the centre of curvature, the expected slopes of every lenslet.
void BuildFitRows(const TSHSystem& system, TModalSetup& setup) {
  // Piston has no gradient and would make the fit singular, so it gets no column: column k - 1
  // belongs to mode k throughout.
  const size_t columns = static_cast<size_t>(setup.ModeCount - 1);
  setup.Rows.GX.assign(setup.Lenslets.size(), TDoubleVector(columns, 0.0));
  setup.Rows.GY.assign(setup.Lenslets.size(), TDoubleVector(columns, 0.0));
  double dx[kZernikeModeLimit];
  double dy[kZernikeModeLimit];
  for (size_t l = 0; l < setup.Lenslets.size(); ++l) {
    TSHLenslet& lenslet = setup.Lenslets[l];
    const TSampleSet samples = LensletSamples(setup, lenslet);
    // Not a division by zero, because SetUpModalAnalysis keeps only lenslets with at least
    // kMinSamples samples.
    const double inv_count = 1.0 / static_cast<double>(samples.size());
    TDoubleVector& gx = setup.Rows.GX[l];
    TDoubleVector& gy = setup.Rows.GY[l];
    for (const TSample& s : samples) {
      ZernikeGradients(s.X, s.Y, setup.ModeCount, dx, dy);
      for (size_t k = 1; k <= columns; ++k) {
        gx[k - 1] += dx[k];
        gy[k - 1] += dy[k];
      }
    }
    // A spot shows the mean tilt over its cell, so the row is the mean gradient over the samples
    // inside the pupil rather than the gradient at the cell's centre.
    for (size_t k = 0; k < columns; ++k) {
      gx[k] *= inv_count;
      gy[k] *= inv_count;
    }
    if (system.TestMode == tmCentreOfCurvature) {
      const TSlope expected =
          ExpectedCocSlopes(system.ConicTarget, system.FocalMm, system.DiameterMm / 2, samples);
      lenslet.ExpSlopeX = expected.X;
      lenslet.ExpSlopeY = expected.Y;
    }
  }
}

}  // namespace

// Gathers the scales and signs that turn pixels into pupil coordinates and displacements into
// slopes. Image rows run downwards and pupil y upwards, hence the minus with Fy wherever a y is
// converted. KSlope halves the slopes in double pass, where the surface acts on the light twice.
TModalConstants ModalConstants(const TSHSensor& sensor, const TSHSystem& system,
                               const TSHOptions& options, const TSHGrid& grid,
                               const TSHPupil& pupil) {
  TModalConstants c;
  c.Eps = std::clamp(system.ObstructionPct / 100.0, 0.0, 0.9);
  c.PixelMm = sensor.PixelUm / 1000.0;
  c.LensletFocalMm = sensor.LensletFocalMm;
  c.Fx = options.FlipX ? -1.0 : 1.0;
  c.Fy = options.FlipY ? -1.0 : 1.0;
  c.Sgn = options.InvertSign ? -1.0 : 1.0;
  c.CentreX = pupil.CentreX;
  c.CentreY = pupil.CentreY;
  c.RadiusPx = pupil.RadiusPx;
  // The pupil's radius on the sensor in mm: 200 pixels of 10 um give 2 mm.
  c.PupilMm = pupil.RadiusPx * c.PixelMm;
  c.KSlope = system.TestMode == tmDoublePass ? 0.5 : 1.0;
  // A and B are the grid's two steps in units of the pupil radius. Being differences of positions,
  // they take the scale and the flips but not the centre.
  if (pupil.RadiusPx > 0) {
    c.A = {c.Fx * grid.IX / pupil.RadiusPx, -c.Fy * grid.IY / pupil.RadiusPx};
    c.B = {c.Fx * grid.JX / pupil.RadiusPx, -c.Fy * grid.JY / pupil.RadiusPx};
  }
  return c;
}

// With the centre at (100, 100), a radius of 50 and no flips, pixel (125, 75) becomes (0.5, 0.5).
// The radius must not be zero; SetUpModalAnalysis checks that before it gets here.
TSample PupilPoint(const TModalConstants& c, double x, double y) {
  return {c.Fx * (x - c.CentreX) / c.RadiusPx, -c.Fy * (y - c.CentreY) / c.RadiusPx};
}

// Spreads a 5 x 5 grid over the cell spanned by a and b around (u, v) and keeps the points within
// the annulus. A cell across a rim is thus represented by its part inside the pupil, and one
// wholly outside gives an empty set.
TSampleSet SubApertureSamples(double u, double v, const TSample& a, const TSample& b, double eps) {
  TSampleSet samples;
  samples.reserve(kCellSamples * kCellSamples);
  const double inner = eps * eps;
  for (int i = 0; i < kCellSamples; ++i) {
    // Takes the values -0.4, -0.2, 0, 0.2 and 0.4: the middles of five equal strips, so that
    // neighbouring cells do not share points.
    const double h = (i + 0.5) / kCellSamples - 0.5;
    for (int k = 0; k < kCellSamples; ++k) {
      const double g = (k + 0.5) / kCellSamples - 0.5;
      const TSample p{u + h * a.X + g * b.X, v + h * a.Y + g * b.Y};
      const double r2 = p.X * p.X + p.Y * p.Y;
      if (r2 >= inner && r2 <= 1.0) samples.push_back(p);
    }
  }
  return samples;
}

// KSlope and the expected slope are left to the callers, which apply them in CombineSlopes and
// ImageSlopes. With 0.01 mm pixels, 5 mm focal length and a 2 mm pupil radius the scale is 0.01 /
// 5 * 2 * 1e6 = 4000, so a shift of half a pixel is 2000 nm per unit radius.
TSlope LensletSlope(const TSHMeasSpot& spot, const TModalConstants& c) {
  // Displacement times pixel over focal length is the local tilt in radians; times the pupil
  // radius in mm and 1e6 it is nm of wavefront per unit of normalised radius.
  const double scale = c.PixelMm / c.LensletFocalMm * c.PupilMm * 1e6;
  // The signs follow PupilPoint, so that slopes and positions refer to the same axes; Sgn then
  // turns both components together.
  return {spot.DX * scale * (c.Sgn * c.Fx), spot.DY * scale * (-c.Sgn * c.Fy)};
}

// Compares the distance from the centre of curvature to the conic surface at height h with the
// vertex radius, doubled for the way there and back, in nm. A sphere (conic 0) gives 0 at every
// height. A paraboloid (conic -1) with a radius of 2000 mm gives about -3125 nm at h = 100 mm.
double ExpectedCocWavefront(double conic, double radius_mm, double semi_aperture_mm, double rho) {
  const double h = rho * semi_aperture_mm;
  // Beyond the height where the conic ends the root would be of a negative number, so it is held
  // at 0.
  const double q = std::max(1.0 - (1.0 + conic) * h * h / (radius_mm * radius_mm), 0.0);
  // This form of the sag avoids subtracting two nearly equal numbers, which would lose digits for
  // shallow surfaces, and it also holds for conic -1, where q is 1.
  const double z = h * h / (radius_mm * (1.0 + std::sqrt(q)));
  return -2.0 * (std::sqrt((radius_mm - z) * (radius_mm - z) + h * h) - radius_mm) * 1e6;
}

// The wavefront depends on the radius alone, so its slope is the radial derivative, taken
// numerically, along the direction (X, Y) / e. The mean over the samples is comparable with the
// averaged rows of the fit.
TSlope ExpectedCocSlopes(double conic, double radius_mm, double semi_aperture_mm,
                         const TSampleSet& samples) {
  TSlope sum;
  if (samples.empty()) return sum;
  for (const TSample& s : samples) {
    const double e = std::sqrt(s.X * s.X + s.Y * s.Y);
    // The direction is undefined at the centre, where the slope of a rotationally symmetric
    // wavefront is zero. The sample adds nothing to the sum but still counts in the mean.
    if (e < 1e-9) continue;
    // Near the centre the lower point stops at 0, so the difference is divided by the actual width
    // instead of a fixed 2e-4.
    const double lower = std::max(e - 1e-4, 0.0);
    const double upper = e + 1e-4;
    const double g = (ExpectedCocWavefront(conic, radius_mm, semi_aperture_mm, upper) -
                      ExpectedCocWavefront(conic, radius_mm, semi_aperture_mm, lower)) /
                     (upper - lower);
    sum.X += g * s.X / e;
    sum.Y += g * s.Y / e;
  }
  const double count = static_cast<double>(samples.size());
  return {sum.X / count, sum.Y / count};
}

// Least squares over both slopes of each lenslet in use. On failure Ok is not set and the residual
// stays NaN. Coefs is indexed by mode, with 0 for piston, which slopes cannot determine.
TSlopeFit FitSlopes(const TFitRows& rows, const TDoubleVector& sx, const TDoubleVector& sy,
                    const std::vector<bool>& use, int mode_count) {
  TSlopeFit fit;
  fit.ResidualNm = kNaN;
  const int k_free = mode_count - 1;
  if (k_free < 1) return fit;
  const size_t kf = static_cast<size_t>(k_free);
  const size_t count = std::min({rows.GX.size(), rows.GY.size(), sx.size(), sy.size(), use.size()});

  // Normal equations; the upper triangle is summed and mirrored.
  TDoubleMatrix a(kf, TDoubleVector(kf, 0.0));
  TDoubleVector b(kf, 0.0);
  int used = 0;
  for (size_t j = 0; j < count; ++j) {
    if (!use[j]) continue;
    const TDoubleVector& gx = rows.GX[j];
    const TDoubleVector& gy = rows.GY[j];
    // Rows built for fewer modes than asked for end the whole fit, as skipping them would quietly
    // change the set of lenslets.
    if (gx.size() < kf || gy.size() < kf) return fit;
    ++used;
    for (size_t p = 0; p < kf; ++p) {
      double* a_row = a[p].data();
      const double gxp = gx[p];
      const double gyp = gy[p];
      for (size_t q = p; q < kf; ++q) a_row[q] += gxp * gx[q] + gyp * gy[q];
      b[p] += gxp * sx[j] + gyp * sy[j];
    }
  }
  for (size_t p = 0; p < kf; ++p) {
    for (size_t q = 0; q < p; ++q) a[p][q] = a[q][p];
  }
  // Asks for at least two equations more than unknowns: 14 free modes need 16 slopes, hence 8
  // lenslets.
  if (2 * used < k_free + 2) return fit;
  TDoubleVector solution;
  if (!SolveLinearSystem(a, b, solution)) return fit;

  fit.Coefs.assign(kf + 1, 0.0);
  for (size_t p = 0; p < kf; ++p) fit.Coefs[p + 1] = solution[p];
  double squares = 0.0;
  for (size_t j = 0; j < count; ++j) {
    if (!use[j]) continue;
    double model_x = 0.0;
    double model_y = 0.0;
    for (size_t p = 0; p < kf; ++p) {
      model_x += rows.GX[j][p] * solution[p];
      model_y += rows.GY[j][p] * solution[p];
    }
    squares += (sx[j] - model_x) * (sx[j] - model_x) + (sy[j] - model_y) * (sy[j] - model_y);
  }
  // This is the plain RMS over all slopes used, whereas the covariance below divides by the
  // degrees of freedom. With 20 lenslets and 14 free modes the divisors are 40 and 26.
  fit.ResidualNm = std::sqrt(squares / std::max(2 * used, 1));

  TDoubleMatrix inverse;
  // A failed inversion leaves Covariance empty while the fit still counts as Ok, so look at its
  // size before using it. Row and column 0 stay zero for piston.
  if (InvertMatrix(a, inverse)) {
    const double scale = squares / std::max(2 * used - k_free, 1);
    fit.Covariance.assign(kf + 1, TDoubleVector(kf + 1, 0.0));
    for (size_t p = 0; p < kf; ++p) {
      for (size_t q = 0; q < kf; ++q) fit.Covariance[p + 1][q + 1] = scale * inverse[p][q];
    }
  }
  fit.Ok = true;
  return fit;
}

// Tests pixel centres, with row 0 at the top (y near +1). For n = 4 the centres lie at +-0.25 and
// +-0.75, so without an obstruction only the four corners (r2 = 1.125) drop out. The mask is
// symmetric in both axes, which ModalPvWithRims builds on.
TByteMask PupilMask(int n, double eps) {
  TByteMask mask(n, n, 0);
  const double inner = eps * eps;
  for (int i = 0; i < mask.height(); ++i) {
    const double y = 1.0 - (i + 0.5) / n * 2.0;
    uint8_t* row = mask.row(i);
    for (int j = 0; j < mask.width(); ++j) {
      const double x = (j + 0.5) / n * 2.0 - 1.0;
      const double r2 = x * x + y * y;
      row[j] = (r2 >= inner && r2 <= 1.0) ? 1 : 0;
    }
  }
  return mask;
}

// Peak to valley and RMS about the mean over the part that map and mask share, so a constant
// offset of the map changes neither: values 1 and 3 give 2 and 1.
TMapStats MapStatistics(const TDoubleImage& map, const TByteMask& mask) {
  const int rows = std::min(map.height(), mask.height());
  const int cols = std::min(map.width(), mask.width());
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  double sum = 0.0;
  size_t count = 0;
  for (int i = 0; i < rows; ++i) {
    const double* values = map.row(i);
    const uint8_t* inside = mask.row(i);
    for (int j = 0; j < cols; ++j) {
      if (inside[j] == 0) continue;
      lowest = std::min(lowest, values[j]);
      highest = std::max(highest, values[j]);
      sum += values[j];
      ++count;
    }
  }
  // NaN marks an empty mask; ModalPvWithRims passes it on unchanged.
  if (count == 0) return {kNaN, kNaN};
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (int i = 0; i < rows; ++i) {
    const double* values = map.row(i);
    const uint8_t* inside = mask.row(i);
    for (int j = 0; j < cols; ++j) {
      if (inside[j] != 0) squares += (values[j] - mean) * (values[j] - mean);
    }
  }
  return {highest - lowest, std::sqrt(squares / static_cast<double>(count))};
}

// Looks up a basis, the most recently used first, or builds it. The match on eps is exact, so keys
// must come from the same expression. Even a hit reorders the entries and no lock is taken here,
// so calls that share a cache must not overlap. A failed build returns null and is not stored.
std::shared_ptr<const TZAnnularBasis> AnnularBasisFor(TZBasisCache* cache, int mask_size,
                                                      double eps, int mode_count) {
  if (cache != nullptr) {
    auto& entries = cache->Entries;
    for (size_t e = 0; e < entries.size(); ++e) {
      if (entries[e].MaskSize == mask_size && entries[e].Eps == eps &&
          entries[e].ModeCount == mode_count) {
        // Moves entry e to the front and shifts those before it back by one, which leaves the
        // least recently used at the end, where it is dropped first. Afterwards index e names
        // another entry, hence front().
        std::rotate(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(e),
                    entries.begin() + static_cast<std::ptrdiff_t>(e) + 1);
        return entries.front().Basis;
      }
    }
  }
  auto basis = std::make_shared<TZAnnularBasis>();
  if (!BuildAnnularBasis(PupilMask(mask_size, eps), mode_count, *basis)) return nullptr;
  if (cache != nullptr) {
    cache->Entries.insert(cache->Entries.begin(), {mask_size, eps, mode_count, basis});
    // Dropping an entry does not disturb setups that still use its basis, as they share ownership
    // of it.
    if (cache->Entries.size() > kBasisCacheEntries) cache->Entries.pop_back();
  }
  return basis;
}

// Fills the cache ahead of SetUpModalAnalysis with the order chosen as if lenslets were plentiful.
// If the real count forces a lower order, the mode count differs and the setup builds its own
// bases. Parallel regions started from this thread meanwhile default to one thread.
void PrepareAnnularBases(TZBasisCache& cache, const TSHOptions& options, const TSHSystem& system) {
  bool reduced = false;
  const int modes = ZernikeModeCount(ChooseOrder(options, system, kLensletsEnough, reduced));
  const double eps = ObstructionEps(system);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  try {
    if (AnnularBasisFor(&cache, kMapSize, eps, modes)) {
      AnnularBasisFor(&cache, kMonteCarloMaskSize, eps, modes);
    }
  } catch (...) {
    // The thread setting outlasts the function, so it has to be put back before the exception goes
    // on as well.
    omp_set_num_threads(threads);
    throw;
  }
  omp_set_num_threads(threads);
}

TSampleSet LensletSamples(const TModalSetup& setup, const TSHLenslet& lenslet) {
  return SubApertureSamples(lenslet.U, lenslet.V, setup.Constants.A, setup.Constants.B,
                            setup.Constants.Eps);
}

// Each step relies on the ones before it, and the first failure returns with ErrorText set and the
// rest not filled in. Callers must therefore look at ErrorText before using anything else. Without
// a cache both bases are built anew on each call.
TModalSetup SetUpModalAnalysis(const TSHSensor& sensor, const TSHSystem& system,
                               const TSHOptions& options, const TSHReference& reference,
                               const TSHImageEvals& images, TZBasisCache* cache) {
  TModalSetup setup;
  setup.ErrorText = ValidateSensor(sensor);
  if (setup.ErrorText.empty()) setup.ErrorText = ValidateSystem(system);
  if (!setup.ErrorText.empty()) return setup;
  if (!reference.Valid) {
    setup.ErrorText = "No reference (calibration image, file or ideal grid).";
    return setup;
  }
  setup.ImageCount = ValidImageCount(images);
  if (setup.ImageCount == 0) {
    setup.ErrorText = "No evaluated measurement image.";
    return setup;
  }

  const double eps = ObstructionEps(system);
  // A manual pupil with a radius of 2 pixels or less is ignored and the pupil is found
  // automatically.
  if (options.PupilManual && options.PupilR > 2) {
    setup.Pupil = {true, options.PupilX, options.PupilY, options.PupilR};
  } else {
    setup.Pupil = AutoPupil(reference, images, eps);
    setup.PupilAuto = true;
  }
  if (!setup.Pupil.Valid || !(setup.Pupil.RadiusPx > 0)) {
    setup.ErrorText = "The pupil could not be determined (too few valid spots).";
    return setup;
  }
  setup.LensletsAcross = 2 * setup.Pupil.RadiusPx / std::max(reference.Grid.Pitch, 1e-9);
  setup.Constants = ModalConstants(sensor, system, options, reference.Grid, setup.Pupil);

  // A lenslet takes part when its spot is valid in a majority of the images and enough of its
  // cell lies inside the pupil.
  const int majority = std::max((setup.ImageCount + 1) / 2, 1);
  for (size_t k = 0; k < reference.Spots.size(); ++k) {
    const int index = static_cast<int>(k);
    const int count = static_cast<int>(std::count_if(
        images.begin(), images.end(), [&](const TSHImageEval& e) { return SpotValid(e, index); }));
    // With 5 images the spot must be valid in 3; with 4 images 2 are enough.
    if (count < majority) continue;
    const TSHSpot& spot = reference.Spots[k];
    TSHLenslet lenslet;
    // The same index addresses the spot in the reference and in every image's Spots, so these
    // lists must keep a common order.
    lenslet.RefIndex = index;
    lenslet.I = spot.I;
    lenslet.J = spot.J;
    lenslet.RefX = spot.X;
    lenslet.RefY = spot.Y;
    const TSample p = PupilPoint(setup.Constants, spot.X, spot.Y);
    // U and V have to be set before LensletSamples is called, as it places the cell by them.
    lenslet.U = p.X;
    lenslet.V = p.Y;
    const size_t samples = LensletSamples(setup, lenslet).size();
    lenslet.Coverage = static_cast<double>(samples) / (kCellSamples * kCellSamples);
    if (samples < static_cast<size_t>(kMinSamples)) continue;
    lenslet.ImageCount = count;
    setup.Lenslets.push_back(lenslet);
  }
  const int lenslet_count = static_cast<int>(setup.Lenslets.size());
  if (lenslet_count < kMinLenslets) {
    setup.ErrorText = "Only " + std::to_string(lenslet_count) + " lenslets inside the pupil.";
    return setup;
  }

  // The order depends on the final number of lenslets, and the rows on both, so neither can move
  // up before the loop.
  setup.ZernikeOrder = ChooseOrder(options, system, lenslet_count, setup.OrderReduced);
  setup.ModeCount = ZernikeModeCount(setup.ZernikeOrder);
  BuildFitRows(system, setup);

  setup.Removed.assign(static_cast<size_t>(setup.ModeCount), false);
  // Piston and the two tilts are always removed; order 1, the lowest possible, already has these
  // three modes.
  for (int j = 0; j <= 2; ++j) setup.Removed[static_cast<size_t>(j)] = true;
  if (setup.ModeCount > 4 && (options.RemoveDefocus || system.TestMode == tmCentreOfCurvature)) {
    setup.Removed[4] = true;
  }

  setup.Mask = PupilMask(kMapSize, eps);
  // Made with the same size and eps as setup.Mask, so basis and mask cover the same pixels.
  setup.BasisA = AnnularBasisFor(cache, kMapSize, eps, setup.ModeCount);
  setup.BasisB =
      setup.BasisA ? AnnularBasisFor(cache, kMonteCarloMaskSize, eps, setup.ModeCount) : nullptr;
  if (!setup.BasisA || !setup.BasisB) {
    setup.ErrorText = "Singular Zernike basis on the pupil mask.";
  }
  return setup;
}

// Averages each lenslet over the images in which its spot is valid, so a spot missing from one
// image does not pull the mean towards zero. The expected slope comes off before KSlope is
// applied: in double pass, with no expected slope, a mean of 400 becomes 200.
void CombineSlopes(TModalSetup& setup, const TSHImageEvals& images) {
  for (TSHLenslet& lenslet : setup.Lenslets) {
    double dx = 0.0;
    double dy = 0.0;
    TSlope slope;
    int count = 0;
    for (const TSHImageEval& image : images) {
      if (!SpotValid(image, lenslet.RefIndex)) continue;
      const TSHMeasSpot& spot = image.Spots[static_cast<size_t>(lenslet.RefIndex)];
      const TSlope s = LensletSlope(spot, setup.Constants);
      dx += spot.DX;
      dy += spot.DY;
      slope.X += s.X;
      slope.Y += s.Y;
      ++count;
    }
    const double divisor = std::max(count, 1);
    lenslet.MeanDX = dx / divisor;
    lenslet.MeanDY = dy / divisor;
    lenslet.SlopeX = setup.Constants.KSlope * (slope.X / divisor - lenslet.ExpSlopeX);
    lenslet.SlopeY = setup.Constants.KSlope * (slope.Y / divisor - lenslet.ExpSlopeY);
  }
}

// The same conversion as CombineSlopes for a single image. The vectors run parallel to
// setup.Lenslets, so they can go to FitSlopes together with setup.Rows; a missing spot leaves 0
// with Use false, which the fit skips. Saturated spots are counted but still used.
TImageSlopes ImageSlopes(const TModalSetup& setup, const TSHImageEval& image) {
  TImageSlopes slopes;
  const size_t count = setup.Lenslets.size();
  slopes.SX.assign(count, 0.0);
  slopes.SY.assign(count, 0.0);
  slopes.Use.assign(count, false);
  for (size_t l = 0; l < count; ++l) {
    const TSHLenslet& lenslet = setup.Lenslets[l];
    if (!SpotValid(image, lenslet.RefIndex)) {
      ++slopes.Missing;
      continue;
    }
    const TSHMeasSpot& spot = image.Spots[static_cast<size_t>(lenslet.RefIndex)];
    slopes.Use[l] = true;
    ++slopes.Valid;
    if (spot.Saturated) ++slopes.Saturated;
    const TSlope s = LensletSlope(spot, setup.Constants);
    slopes.SX[l] = setup.Constants.KSlope * (s.X - lenslet.ExpSlopeX);
    slopes.SY[l] = setup.Constants.KSlope * (s.Y - lenslet.ExpSlopeY);
  }
  return slopes;
}

// Needs the slopes that CombineSlopes stores. Coefficient k meets column k - 1 and piston is
// passed over, as it has no slope.
void SetResiduals(const TFitRows& rows, const TDoubleVector& circle_coefs, TSHLenslets& lenslets) {
  for (size_t l = 0; l < lenslets.size() && l < rows.GX.size(); ++l) {
    double model_x = 0.0;
    double model_y = 0.0;
    for (size_t k = 1; k < circle_coefs.size() && k - 1 < rows.GX[l].size(); ++k) {
      model_x += rows.GX[l][k - 1] * circle_coefs[k];
      model_y += rows.GY[l][k - 1] * circle_coefs[k];
    }
    lenslets[l].ResX = lenslets[l].SlopeX - model_x;
    lenslets[l].ResY = lenslets[l].SlopeY - model_y;
  }
}

// Undoes what CombineSlopes did to the slopes, giving the coefficients of the wavefront as
// measured. At the centre of curvature the expected slopes are fitted with the same rows and added
// back, which works because the fit is linear; should that fit fail, the coefficients return
// unchanged. In double pass they are divided by 0.5, that is doubled.
TDoubleVector MeasuredCoefficients(const TSHSystem& system, const TModalSetup& setup,
                                   const TDoubleVector& circle_coefs) {
  TDoubleVector measured = circle_coefs;
  if (system.TestMode == tmCentreOfCurvature) {
    const size_t count = setup.Lenslets.size();
    TDoubleVector sx(count);
    TDoubleVector sy(count);
    for (size_t l = 0; l < count; ++l) {
      sx[l] = setup.Lenslets[l].ExpSlopeX;
      sy[l] = setup.Lenslets[l].ExpSlopeY;
    }
    const TSlopeFit target =
        FitSlopes(setup.Rows, sx, sy, std::vector<bool>(count, true), setup.ModeCount);
    if (target.Ok) {
      for (size_t k = 1; k < measured.size() && k < target.Coefs.size(); ++k) {
        measured[k] += target.Coefs[k];
      }
    }
  } else if (setup.Constants.KSlope != 1.0) {
    for (double& c : measured) c /= setup.Constants.KSlope;
  }
  return measured;
}

// The modes marked in setup.Removed are handed to the synthesis together with the coefficients.
// Without a basis the map is all zeros.
TDoubleImage ModalMap(const TModalSetup& setup, const TDoubleVector& coefs) {
  TDoubleImage map(kMapSize, kMapSize, 0.0);
  if (setup.BasisA) SynthesizeBasisMap(*setup.BasisA, coefs, setup.Removed, map);
  return map;
}

// Pixel centres hardly ever lie on the rims, where a wavefront often has its extremes, so the
// map's own figure tends to be too small. This evaluates the same wavefront on the outer and inner
// circle too. Wherever that cannot be done reliably, the map's plain peak to valley is returned.
double ModalPvWithRims(const TModalSetup& setup, const TDoubleVector& circle_coefs,
                       const TDoubleImage& map) {
  const double map_pv = MapStatistics(map, setup.Mask).PvNm;
  const int modes = std::min(setup.ModeCount, static_cast<int>(circle_coefs.size()));
  if (!setup.BasisA || !std::isfinite(map_pv) || modes < 1) return map_pv;
  const TZAnnularBasis& basis = *setup.BasisA;
  std::vector<double> z(static_cast<size_t>(modes));
  auto wavefront = [&](double x, double y) {
    ZernikeValues(x, y, modes, z.data());
    double w = 0;
    for (int j = 0; j < modes; ++j) w += circle_coefs[static_cast<size_t>(j)] * z[j];
    return w;
  };
  // The map is the fitted wavefront less its share of the removed modes over the mask; on a
  // mask symmetric in both axes that share lies in the span of the removed circle modes
  // themselves (piston, tilts, defocus), so a fit of those to the difference on a sample of
  // mask pixels gives it exactly, and with it the map's value anywhere.
  TIntArray removed;
  for (int j = 0; j < modes && j < static_cast<int>(setup.Removed.size()); ++j) {
    if (setup.Removed[static_cast<size_t>(j)]) removed.push_back(j);
  }
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  // MapStatistics gives only the difference of the extremes; the rims have to widen the two values
  // themselves.
  for (int k = 0; k < basis.PixelCount; ++k) {
    const double v = map(basis.PixRow[k], basis.PixCol[k]);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  TDoubleVector share;
  if (!removed.empty()) {
    TDoubleVector x, y, difference;
    constexpr int kStep = 7;
    for (int k = 0; k < basis.PixelCount; k += kStep) {
      // The same pixel centres as in PupilMask, with y upwards; any other convention would spoil
      // the fit of the difference.
      x.push_back((basis.PixCol[k] + 0.5) / map.width() * 2 - 1);
      y.push_back(1 - (basis.PixRow[k] + 0.5) / map.height() * 2);
      difference.push_back(map(basis.PixRow[k], basis.PixCol[k]) - wavefront(x.back(), y.back()));
    }
    if (!FitZernikeModes(x, y, difference, removed, share)) return map_pv;
    // Where the share is not that fit (another mask), the rims are left out.
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      double fit = 0;
      for (const int j : removed)
        fit += share[static_cast<size_t>(j)] * ZernikeValue(j, x[i], y[i]);
      worst = std::max(worst, std::abs(fit - difference[i]));
    }
    // The tolerance grows with the map: for 500 nm peak to valley it is about 0.0005 nm.
    if (!(worst <= 1e-6 * (1 + highest - lowest))) return map_pv;
  }
  constexpr int kRimPoints = 1024;
  for (const double radius : {1.0, setup.Constants.Eps}) {
    // Without an obstruction the inner rim shrinks to a point and is left out.
    if (!(radius > 0)) continue;
    for (int k = 0; k < kRimPoints; ++k) {
      const double a = 2 * std::numbers::pi * k / kRimPoints;
      const double x = radius * std::cos(a);
      const double y = radius * std::sin(a);
      double v = wavefront(x, y);
      // The share was fitted to map minus wavefront, so it is added here to arrive at the map's
      // value.
      for (const int j : removed) v += share[static_cast<size_t>(j)] * ZernikeValue(j, x, y);
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
  }
  // Rim points can only widen the range, so the result is never below that of the map's pixels.
  return highest - lowest;
}

}  // namespace orvo

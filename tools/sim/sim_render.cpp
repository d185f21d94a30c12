/*
 * Turns spots, blobs and stray light into camera frames. The Add functions sum ideal light in ADU
 * into an image the caller owns, each adding to what is already there; ExposeSimFrame then applies
 * vignetting, dark current, noise and saturation. Light images hold the level for the whole
 * exposure and are not scaled by time. MakeSimPattern draws the fixed camera defects, which have
 * to be passed unchanged to each frame of a set.
 */
#include "sim/sim_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/sim_random.h"

namespace orvo {
namespace {

constexpr int kSincSamples = 3;

// First zero of the sinc^2 spot [px].
double SincZeroPx(const TSimGeometry& g) {
  const double pixel_mm = g.Sensor.PixelUm / 1000;
  // This is wavelength x f / pitch in mm, divided by the pixel size. 633 nm, 10 mm, a pitch of 150
  // um and pixels of 5 um give 8.44 px.
  return g.Sensor.WavelengthNm * 1e-6 * g.Sensor.LensletFocalMm /
         (g.Sensor.PitchUm / 1000 * pixel_mm);
}

// Cuts the spot off at six zeros, or at one pitch if that is nearer, which bounds the work per
// spot.
double SincHalfWindow(const TSimGeometry& g) {
  return std::min(NominalPitchPx(g.Sensor), 6 * SincZeroPx(g));
}

// A round Gaussian is the product of a column and a row profile, so the erf integrals are computed
// once per column and row and only multiplied per pixel. ex and ey are work buffers that the
// caller reuses between spots.
void AddGaussSpot(TDoubleImage& light, double x0, double y0, double sigma, double flux,
                  std::vector<double>& ex, std::vector<double>& ey) {
  const double hw = 6 * sigma + 1;
  const int c0 = std::max(0, static_cast<int>(std::floor(x0 - hw)));
  const int c1 = std::min(light.width() - 1, static_cast<int>(std::ceil(x0 + hw)));
  const int r0 = std::max(0, static_cast<int>(std::floor(y0 - hw)));
  const int r1 = std::min(light.height() - 1, static_cast<int>(std::ceil(y0 + hw)));
  // A spot whose window misses the image ends here, before the buffer sizes below could become
  // negative.
  if (c0 > c1 || r0 > r1) return;
  const double k = 1 / (sigma * std::numbers::sqrt2);
  ex.resize(c1 - c0 + 1);
  ey.resize(r1 - r0 + 1);
  for (int c = c0; c <= c1; ++c)
    ex[c - c0] = 0.5 * (std::erf((c + 0.5 - x0) * k) - std::erf((c - 0.5 - x0) * k));
  for (int r = r0; r <= r1; ++r)
    ey[r - r0] = 0.5 * (std::erf((r + 0.5 - y0) * k) - std::erf((r - 0.5 - y0) * k));
  for (int r = r0; r <= r1; ++r) {
    double* row = light.row(r);
    const double fy = flux * ey[r - r0];
    for (int c = c0; c <= c1; ++c) row[c] += fy * ex[c - c0];
  }
}

double Sinc2(double a) {
  if (std::fabs(a) < 1e-8) return 1;
  const double s = std::sin(a) / a;
  return s * s;
}

void AddSincSpot(TDoubleImage& light, double x0, double y0, const TSimGeometry& g, double flux) {
  const double z = SincZeroPx(g);
  const double hw = SincHalfWindow(g);
  const double rot = g.RotationDeg * std::numbers::pi / 180;
  const double ca = std::cos(rot), sa = std::sin(rot);
  // Half the side of the upright box around the rotated square window; at 45 degrees it is 1.41 hw
  // + 1.
  const double reach = hw * (std::fabs(ca) + std::fabs(sa)) + 1;
  const int c0 = std::max(0, static_cast<int>(std::floor(x0 - reach)));
  const int c1 = std::min(light.width() - 1, static_cast<int>(std::ceil(x0 + reach)));
  const int r0 = std::max(0, static_cast<int>(std::floor(y0 - reach)));
  const int r1 = std::min(light.height() - 1, static_cast<int>(std::ceil(y0 + reach)));
  // sinc^2 integrates to z along each axis, so dividing by z^2 scales the uncut spot to `flux`;
  // each sample stands for a ninth of a pixel.
  const double amplitude = flux / (z * z) / (kSincSamples * kSincSamples);
  const double k = std::numbers::pi / z;
  for (int r = r0; r <= r1; ++r) {
    double* row = light.row(r);
    for (int c = c0; c <= c1; ++c) {
      double sum = 0;
      for (int sy = 0; sy < kSincSamples; ++sy) {
        const double dy = r + (sy + 0.5) / kSincSamples - 0.5 - y0;
        for (int sx = 0; sx < kSincSamples; ++sx) {
          const double dx = c + (sx + 0.5) / kSincSamples - 0.5 - x0;
          const double s = dx * ca + dy * sa, t = -dx * sa + dy * ca;
          if (std::fabs(s) > hw || std::fabs(t) > hw) continue;
          sum += Sinc2(k * s) * Sinc2(k * t);
        }
      }
      row[c] += amplitude * sum;
    }
  }
}

}  // namespace

double SimFullSpotFlux(const TSimGeometry& g, const TSimSpotShape& shape) {
  if (shape.Model == TSimSpotModel::Gauss) {
    // Share of the flux that the centre pixel catches along one axis. For sigma 1.8 px it is
    // 0.219, so the pixel gets 4.8 % and a peak of 30000 needs a flux of about 627000.
    const double e = std::erf(0.5 / (shape.SigmaPx * std::numbers::sqrt2));
    return shape.PeakAdu / (e * e);
  }
  // A sinc^2 spot of unit flux is rendered by the same code as the real spots and its middle pixel
  // is read, so that window, rotation and sampling all enter the scale.
  const int half = static_cast<int>(std::ceil(SincHalfWindow(g))) + 2;
  TDoubleImage unit(2 * half + 1, 2 * half + 1);
  AddSincSpot(unit, half, half, g, 1.0);
  return shape.PeakAdu / unit(half, half);
}

void AddSimSpots(TDoubleImage& light, const std::vector<TSimSpot>& spots, const TSimGeometry& g,
                 const TSimSpotShape& shape, double full_flux) {
  std::vector<double> ex, ey;
  for (const TSimSpot& s : spots) {
    const double flux = full_flux * s.Lit;
    if (shape.Model == TSimSpotModel::Gauss)
      AddGaussSpot(light, s.X, s.Y, shape.SigmaPx, flux, ex, ey);
    else
      AddSincSpot(light, s.X, s.Y, g, flux);
  }
}

void AddSimBlobs(TDoubleImage& light, const TSimParams& params, int count, TSimRandom& random) {
  const TSimGeometry& g = params.Geometry;
  const double pitch = NominalPitchPx(g.Sensor);
  std::vector<double> ex, ey;
  for (int k = 0; k < count; ++k) {
    // Uniform over the disc: the radius as the square root of a uniform number.
    const double rho = g.PupilR * std::sqrt(random.Uniform());
    const double angle = 2 * std::numbers::pi * random.Uniform();
    const double sigma = pitch * (0.3 + 2.7 * random.Uniform());
    const double peak = params.Spot.PeakAdu * (0.2 + 0.8 * random.Uniform());
    AddGaussSpot(light, g.PupilX + rho * std::cos(angle), g.PupilY + rho * std::sin(angle), sigma,
                 peak * 2 * std::numbers::pi * sigma * sigma, ex, ey);
  }
}

void AddSimBackground(TDoubleImage& light, const TSimCamera& camera) {
  const int w = light.width(), h = light.height();
  for (int r = 0; r < h; ++r) {
    double* row = light.row(r);
    const double level = camera.BackgroundAdu + camera.GradientYAdu * ((r + 0.5) / h - 0.5);
    for (int c = 0; c < w; ++c)
      row[c] += std::max(0.0, level + camera.GradientXAdu * ((c + 0.5) / w - 0.5));
  }
}

double SimVignetting(const TSimCamera& camera, int width, int height, double x, double y) {
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  const double corner2 = cx * cx + cy * cy;
  if (corner2 <= 0) return 1;
  return 1 - camera.Vignetting * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner2;
}

TSimPattern MakeSimPattern(const TSimParams& params) {
  const int w = params.Geometry.Width, h = params.Geometry.Height;
  TSimRandom random(params.Seed, 0x5EED0000ull);
  TSimPattern p;
  p.ColumnOffsetAdu.assign(w, 0.0);
  // Stripes take one draw per column, so switching them on also moves the hot pixels of the same
  // seed.
  if (params.Camera.StripeSigmaAdu > 0)
    for (double& v : p.ColumnOffsetAdu) v = params.Camera.StripeSigmaAdu * random.Normal();
  const int64_t pixels = static_cast<int64_t>(w) * h;
  for (int k = 0; k < params.Camera.HotPixels; ++k)
    p.HotPixel.push_back(static_cast<int64_t>(random.Uniform() * static_cast<double>(pixels)));
  // ExposeSimFrame walks this list once in pixel order. With 5, 5, 9 it would stop at the second 5
  // and never reach 9, so duplicates are removed; fewer hot pixels than requested may remain.
  std::sort(p.HotPixel.begin(), p.HotPixel.end());
  p.HotPixel.erase(std::unique(p.HotPixel.begin(), p.HotPixel.end()), p.HotPixel.end());
  for (size_t k = 0; k < p.HotPixel.size(); ++k)
    p.HotCurrentAduPerS.push_back(params.Camera.HotCurrentAduPerS * (0.2 + 0.8 * random.Uniform()));
  return p;
}

TDoubleImage ExposeSimFrame(const TSimParams& params, const TSimPattern& pattern,
                            const TDoubleImage& light, double exposure_s, uint64_t stream) {
  const TSimCamera& cam = params.Camera;
  const int w = params.Geometry.Width, h = params.Geometry.Height;
  const double full = SimFullScale(cam);
  // An image of another size, such as the empty one passed for darks, counts as no light.
  const bool has_light = light.width() == w && light.height() == h;
  TSimRandom random(params.Seed, stream);
  TDoubleImage frame(w, h);
  size_t hot = 0;
  for (int r = 0; r < h; ++r) {
    double* out = frame.row(r);
    const double* in = has_light ? light.row(r) : nullptr;
    for (int c = 0; c < w; ++c) {
      double charge = cam.DarkCurrentAduPerS * exposure_s;
      const int64_t index = static_cast<int64_t>(r) * w + c;
      if (hot < pattern.HotPixel.size() && pattern.HotPixel[hot] == index)
        charge += pattern.HotCurrentAduPerS[hot++] * exposure_s;
      if (in) charge += in[c] * SimVignetting(cam, w, h, c, r);
      charge = std::max(0.0, charge);
      // The noise is drawn in electrons: 100 ADU at 2 e/ADU is a mean of 200 e, with a sigma of
      // 14.1 e or 7.1 ADU. It covers the dark current too; bias, stripes and read noise are added
      // after it.
      if (cam.GainEPerAdu > 0) charge = random.Poisson(charge * cam.GainEPerAdu) / cam.GainEPerAdu;
      double v = cam.BiasAdu + pattern.ColumnOffsetAdu[c] + charge;
      if (cam.ReadNoiseAdu > 0) v += cam.ReadNoiseAdu * random.Normal();
      v = std::clamp(v, 0.0, full);
      out[c] = cam.Bits == 32 ? static_cast<float>(v) : std::nearbyint(v);
    }
  }
  return frame;
}

}  // namespace orvo

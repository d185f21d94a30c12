#include "sim/sim_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/sim_random.h"

namespace orvo {
namespace {

// No noise, no offsets: the frame is the light itself.
TSimParams QuietParams() {
  TSimParams p = DefaultSimParams();
  p.Geometry.Width = 320;
  p.Geometry.Height = 240;
  p.Geometry.PupilX = 160.2;
  p.Geometry.PupilY = 119.7;
  p.Geometry.PupilR = 100;
  p.Geometry.Obstruction = 0.25;
  p.Geometry.OffsetX = 4.3;
  p.Geometry.OffsetY = -2.6;
  p.Spot.SigmaPx = 1.5;
  p.Spot.PeakAdu = 20000;
  TSimCamera& c = p.Camera;
  c.Bits = 32;
  c.BiasAdu = c.BackgroundAdu = c.ReadNoiseAdu = c.GainEPerAdu = c.DarkCurrentAduPerS = 0;
  c.HotPixels = 0;
  c.Vignetting = 0;
  return p;
}

struct Moments {
  double sum = 0, x = 0, y = 0;
};

Moments BoxMoments(const TDoubleImage& plane, double cx, double cy, int half) {
  Moments m;
  for (int r = static_cast<int>(std::round(cy)) - half; r <= std::round(cy) + half; ++r)
    for (int c = static_cast<int>(std::round(cx)) - half; c <= std::round(cx) + half; ++c) {
      const double v = plane(r, c);
      m.sum += v;
      m.x += v * c;
      m.y += v * r;
    }
  m.x /= m.sum;
  m.y /= m.sum;
  return m;
}

// Every spot, cut by a rim or not, carries full flux x its lit part, centred on its true
// position (an integral over each pixel has the same centroid as the continuous spot).
TEST(SimRender, GaussianSpotsCarryTheLitFluxAtTheirPositions) {
  const TSimParams p = QuietParams();
  const auto spots = SimulateSpots(p.Geometry, MakeSimWavefront({0, 0, 0, 40, 150, 0, 0, 60}));
  const double full = SimFullSpotFlux(p.Geometry, p.Spot);
  TDoubleImage light(p.Geometry.Width, p.Geometry.Height);
  AddSimSpots(light, spots, p.Geometry, p.Spot, full);
  int cut = 0;
  for (const TSimSpot& s : spots) {
    if (s.X < 12 || s.Y < 12 || s.X > 307 || s.Y > 227 || s.Lit < 0.02) continue;
    const Moments m = BoxMoments(light, s.X, s.Y, 11);
    EXPECT_NEAR(m.sum, full * s.Lit, 1e-6 * full);
    EXPECT_NEAR(m.x, s.X, 1e-4);
    EXPECT_NEAR(m.y, s.Y, 1e-4);
    cut += s.Lit < 0.9;
  }
  EXPECT_GT(cut, 10);
}

TEST(SimRender, PeakOfAFullSpotCentredOnAPixel) {
  TSimParams p = QuietParams();
  TDoubleImage light(40, 40);
  TSimSpot s;
  s.X = 20;
  s.Y = 17;
  s.Lit = 1;
  AddSimSpots(light, {s}, p.Geometry, p.Spot, SimFullSpotFlux(p.Geometry, p.Spot));
  EXPECT_NEAR(light(17, 20), 20000, 1e-6);
  // The Gaussian integrated over the neighbour pixel, from erf of its edges.
  const double k = 1 / (1.5 * std::numbers::sqrt2);
  const double centre = std::erf(0.5 * k), side = 0.5 * (std::erf(1.5 * k) - std::erf(0.5 * k));
  EXPECT_NEAR(light(17, 21) / light(17, 20), side / centre, 1e-12);
}

// The square-lenslet spot: sinc^2 along the grid axes with its first zero at lambda f / pitch.
// With 576.923 nm, 5.2 mm and 150 um on 5 um pixels the zero lies 4 px from the centre.
TEST(SimRender, SincSpotOfASquareLenslet) {
  TSimParams p = QuietParams();
  p.Geometry.Sensor.WavelengthNm = 4 * 0.150 * 0.005 / 5.2 * 1e6;
  p.Spot.Model = TSimSpotModel::Sinc2;
  const int n = 81, mid = 40;
  TDoubleImage light(n, n);
  TSimSpot s;
  s.X = mid;
  s.Y = mid;
  s.Lit = 1;
  const double flux = 1e6;
  AddSimSpots(light, {s}, p.Geometry, p.Spot, flux);
  // Reference: the profile integrated over each pixel with 40 x 40 samples.
  auto pixel = [&](int dc, int dr) {
    const double z = 4;
    auto sinc2 = [](double a) { return a == 0 ? 1.0 : std::pow(std::sin(a) / a, 2); };
    double sum = 0;
    for (int a = 0; a < 40; ++a)
      for (int b = 0; b < 40; ++b)
        sum += sinc2(std::numbers::pi * (dc + (a + 0.5) / 40 - 0.5) / z) *
               sinc2(std::numbers::pi * (dr + (b + 0.5) / 40 - 0.5) / z);
    return flux / (z * z) * sum / 1600;
  };
  for (const auto& [dc, dr] : {std::pair{0, 0}, {1, 0}, {2, 1}, {4, 0}, {0, 6}, {3, 3}})
    EXPECT_NEAR(light(mid + dr, mid + dc), pixel(dc, dr), 0.01 * pixel(0, 0)) << dc << "," << dr;
  EXPECT_LT(light(mid, mid + 4), 0.01 * light(mid, mid));
  const Moments m = BoxMoments(light, mid, mid, 39);
  EXPECT_NEAR(m.x, mid, 1e-6);
  EXPECT_GT(m.sum, 0.95 * flux);  // the window keeps all but the far tails
}

TEST(SimRender, ReadNoiseHasTheRequestedSigmaAndRepeatsForASeed) {
  TSimParams p = QuietParams();
  p.Geometry.Width = p.Geometry.Height = 512;
  p.Camera.BiasAdu = 1000;
  p.Camera.ReadNoiseAdu = 7;
  const TSimPattern pattern = MakeSimPattern(p);
  const TDoubleImage a = ExposeSimFrame(p, pattern, {}, 1, 5);
  double sum = 0, sum2 = 0;
  for (double v : a.values()) {
    sum += v;
    sum2 += v * v;
  }
  const double n = static_cast<double>(a.size()), mean = sum / n;
  EXPECT_NEAR(mean, 1000, 0.1);
  EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 7, 0.07);
  EXPECT_EQ(ExposeSimFrame(p, pattern, {}, 1, 5), a);
  EXPECT_NE(ExposeSimFrame(p, pattern, {}, 1, 6), a);
  p.Seed = 2;
  EXPECT_NE(ExposeSimFrame(p, MakeSimPattern(p), {}, 1, 5), a);
}

// Photon noise: the variance in ADU is the level divided by the gain (electrons per ADU).
TEST(SimRender, PhotonNoiseFollowsTheGain) {
  TSimParams p = QuietParams();
  p.Geometry.Width = p.Geometry.Height = 512;
  p.Camera.GainEPerAdu = 2;
  const TDoubleImage light(512, 512, 400);
  const TDoubleImage a = ExposeSimFrame(p, MakeSimPattern(p), light, 1, 9);
  double sum = 0, sum2 = 0;
  for (double v : a.values()) {
    sum += v;
    sum2 += v * v;
  }
  const double n = static_cast<double>(a.size()), mean = sum / n;
  EXPECT_NEAR(mean, 400, 0.1);
  EXPECT_NEAR(sum2 / n - mean * mean, 200, 2);
}

TEST(SimRender, PoissonDrawsHaveTheirMeanAndVariance) {
  for (double mean : {0.5, 5.0, 11.9, 12.1, 80.0, 3e4}) {
    TSimRandom random(3, 1);
    const int n = 200000;
    double sum = 0, sum2 = 0, zeros = 0;
    for (int k = 0; k < n; ++k) {
      const double v = random.Poisson(mean);
      ASSERT_EQ(v, std::floor(v));
      sum += v;
      sum2 += v * v;
      zeros += v == 0;
    }
    const double m = sum / n, var = sum2 / n - m * m;
    EXPECT_NEAR(m, mean, 5 * std::sqrt(mean / n)) << mean;
    EXPECT_NEAR(var, mean, 0.02 * mean) << mean;
    if (mean < 1) {
      EXPECT_NEAR(zeros / n, std::exp(-mean), 0.005);
    }
  }
}

// Darks hold the bias, the thermal level and the hot pixels, in proportion to the exposure;
// flats show the vignetting; a spot brighter than full scale saturates.
TEST(SimRender, DarkFlatAndSaturation) {
  TSimParams p = QuietParams();
  p.Camera.Bits = 16;
  p.Camera.BiasAdu = 300;
  p.Camera.DarkCurrentAduPerS = 10;
  p.Camera.HotPixels = 5;
  p.Camera.Vignetting = 0.2;
  const TSimPattern pattern = MakeSimPattern(p);
  ASSERT_EQ(pattern.HotPixel.size(), 5u);
  const TDoubleImage d1 = ExposeSimFrame(p, pattern, {}, 1, 1);
  const TDoubleImage d3 = ExposeSimFrame(p, pattern, {}, 3, 1);
  EXPECT_EQ(d1(7, 9), 310);
  EXPECT_EQ(d3(7, 9), 330);
  for (size_t k = 0; k < pattern.HotPixel.size(); ++k) {
    const double v1 = d1.data()[pattern.HotPixel[k]] - 300,
                 v3 = d3.data()[pattern.HotPixel[k]] - 300;
    EXPECT_NEAR(v1, 10 + pattern.HotCurrentAduPerS[k], 0.5);
    EXPECT_NEAR(v3, std::min(3 * v1, 65535.0 - 300), 1.5);
  }

  p.Camera.HotPixels = 0;
  p.Camera.DarkCurrentAduPerS = 0;
  const TDoubleImage flat =
      ExposeSimFrame(p, MakeSimPattern(p), TDoubleImage(320, 240, 10000), 1, 2);
  EXPECT_NEAR(flat(0, 0) - 300, 10000 * 0.8, 0.5);
  EXPECT_NEAR(flat(120, 160) - 300, 10000, 1);

  TDoubleImage light(320, 240);
  TSimSpot s;
  s.X = 100;
  s.Y = 100;
  s.Lit = 1;
  AddSimSpots(light, {s}, p.Geometry, p.Spot, 4 * SimFullSpotFlux(p.Geometry, p.Spot));
  const TDoubleImage bright = ExposeSimFrame(p, MakeSimPattern(p), light, 1, 3);
  EXPECT_EQ(bright(100, 100), 65535);
  EXPECT_LT(bright(100, 104), 65535);
}

}  // namespace
}  // namespace orvo

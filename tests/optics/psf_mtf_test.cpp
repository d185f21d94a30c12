#include "optics/psf_mtf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "optics/fft.h"

namespace orvo {
namespace {

using std::numbers::pi;
constexpr double kLambda = 632.8;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Normalised pupil radius of the centre of pixel (r, c) of an n x n map.
double PupilRadius(int n, int r, int c) {
  const double x = (c + 0.5) / n * 2.0 - 1.0;
  const double y = 1.0 - (r + 0.5) / n * 2.0;
  return std::hypot(x, y);
}

// An n x n annulus of outer radius 1 and inner radius eps (in units of the pupil radius).
TByteMask AnnulusMask(int n, double eps) {
  TByteMask mask(n, n, 0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double rho = PupilRadius(n, r, c);
      mask(r, c) = rho >= eps && rho <= 1.0 ? 1 : 0;
    }
  }
  return mask;
}

// A map holding value(r, c) inside the mask and NaN outside it, as the reconstruction leaves it.
template <typename F>
TDoubleImage MapOver(const TByteMask& mask, F value) {
  TDoubleImage map(mask.width(), mask.height(), kNaN);
  for (int r = 0; r < mask.height(); ++r) {
    for (int c = 0; c < mask.width(); ++c) {
      if (mask(r, c) != 0) map(r, c) = value(r, c);
    }
  }
  return map;
}

// Diffraction MTF of a full circular aperture at v = frequency / cut-off.
double CircleMtf(double v) {
  if (v >= 1.0) return 0.0;
  return 2.0 / pi * (std::acos(v) - v * std::sqrt(1.0 - v * v));
}

// Area common to two discs of radii r1, r2 whose centres are d apart.
double DiscOverlap(double r1, double r2, double d) {
  if (r1 <= 0.0 || r2 <= 0.0 || d >= r1 + r2) return 0.0;
  const double small = std::min(r1, r2);
  if (d <= std::abs(r1 - r2)) return pi * small * small;
  const double a1 = std::acos((d * d + r1 * r1 - r2 * r2) / (2.0 * d * r1));
  const double a2 = std::acos((d * d + r2 * r2 - r1 * r1) / (2.0 * d * r2));
  const double kite = std::sqrt((-d + r1 + r2) * (d + r1 - r2) * (d - r1 + r2) * (d + r1 + r2));
  return r1 * r1 * a1 + r2 * r2 * a2 - 0.5 * kite;
}

// MTF of an annular aperture (outer radius 1, obstruction ratio eps) at v = frequency /
// cut-off: the overlap of the annulus with its copy shifted by 2 v radii over the annulus area,
// the overlap taken by inclusion-exclusion over the outer disc O and the obstruction I,
//   |A ^ A'| = |O ^ O'| - 2 |O ^ I'| + |I ^ I'|
// (E. L. O'Neill, "Transfer function for an annular aperture", JOSA 46, 285 (1956); the
// autocorrelation form of the incoherent OTF, Goodman, Introduction to Fourier Optics 6.3).
double AnnulusMtf(double eps, double v) {
  const double d = 2.0 * v;
  const double overlap =
      DiscOverlap(1.0, 1.0, d) - 2.0 * DiscOverlap(1.0, eps, d) + DiscOverlap(eps, eps, d);
  return overlap / (pi * (1.0 - eps * eps));
}

// Sub-pixel radius of the first dark ring along a cut of PSF samples from the centre outwards.
// Intensity is too lopsided about its zero for a parabola, so the zero is taken from the signed
// amplitude: the square root of the intensity, positive inside the darkest sample and negative
// beyond it, through the cubic of the two samples on either side of the darkest one. -1 when
// the cut has no minimum.
double FirstDarkRing(const std::vector<double>& cut) {
  size_t m = 2;
  while (m + 2 < cut.size() && !(cut[m] < cut[m - 1] && cut[m] <= cut[m + 1])) ++m;
  if (m + 2 >= cut.size()) return -1.0;
  const double xs[4] = {m - 2.0, m - 1.0, m + 1.0, m + 2.0};
  const double ys[4] = {std::sqrt(cut[m - 2]), std::sqrt(cut[m - 1]), -std::sqrt(cut[m + 1]),
                        -std::sqrt(cut[m + 2])};
  const auto cubic = [&](double x) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
      double weight = ys[i];
      for (int j = 0; j < 4; ++j) {
        if (j != i) weight *= (x - xs[j]) / (xs[i] - xs[j]);
      }
      sum += weight;
    }
    return sum;
  };
  double inside = m - 1.0, outside = m + 1.0;
  for (int step = 0; step < 50; ++step) {
    const double mid = 0.5 * (inside + outside);
    (cubic(mid) > 0.0 ? inside : outside) = mid;
  }
  return inside;
}

// First in the file, so that the transform plans are made while several threads call at once.
TEST(ComputeOptics, ConcurrentCallsGiveTheSerialResults) {
  const TByteMask mask = AnnulusMask(128, 0.25);
  constexpr int kThreads = 4;
  std::vector<TDoubleImage> maps;
  for (int t = 0; t < kThreads; ++t) {
    maps.push_back(MapOver(mask, [t](int r, int c) { return 20.0 * (t + 1) * (r - c) / 128.0; }));
    maps.back()(40, 70) += 80.0 * t;
  }
  std::vector<TOpticsResult> concurrent(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int repeat = 0; repeat < 3; ++repeat)
        concurrent[t] = ComputeOptics(maps[t], mask, kLambda);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const TOpticsResult serial = ComputeOptics(maps[t], mask, kLambda);
    ASSERT_TRUE(serial.Valid);
    EXPECT_EQ(concurrent[t].StrehlPsf, serial.StrehlPsf) << t;
    EXPECT_EQ(concurrent[t].Psf, serial.Psf) << t;
    EXPECT_EQ(concurrent[t].Mtf, serial.Mtf) << t;
  }
  EXPECT_NE(concurrent[0].StrehlPsf, concurrent[3].StrehlPsf);
}

TEST(ComputeOptics, ZeroWavefrontIsThePerfectSystem) {
  const TByteMask mask = AnnulusMask(256, 0.3);
  const TOpticsResult optics =
      ComputeOptics(MapOver(mask, [](int, int) { return 0.0; }), mask, kLambda);
  ASSERT_TRUE(optics.Valid);
  EXPECT_EQ(optics.StrehlPsf, 1.0);
  EXPECT_EQ(optics.Psf, optics.PsfPerfect);
  EXPECT_EQ(optics.Mtf, optics.MtfPerfect);
  EXPECT_EQ(optics.AiryRadiusPx, 4.88);

  ASSERT_EQ(optics.PsfPerfect.width(), 96);
  ASSERT_EQ(optics.PsfPerfect.height(), 96);
  // The peak, 1, is at the centre of the window.
  EXPECT_DOUBLE_EQ(optics.PsfPerfect(48, 48), 1.0);
  for (const double value : optics.PsfPerfect.values()) EXPECT_LE(value, 1.0);

  ASSERT_EQ(optics.MtfFreq.size(), 129u);
  ASSERT_EQ(optics.MtfPerfect.size(), 129u);
  for (int k = 0; k <= 128; ++k) EXPECT_DOUBLE_EQ(optics.MtfFreq[k], k / 128.0);
  EXPECT_NEAR(optics.MtfPerfect[0], 1.0, 1e-12);
  EXPECT_EQ(optics.MtfPerfect[128], 0.0);
}

TEST(ComputeOptics, FirstDarkRingOfTheUnobstructedPsf) {
  const TByteMask mask = AnnulusMask(128, 0.0);
  const TOpticsResult optics = ComputeOptics(TDoubleImage(128, 128, 0.0), mask, kLambda);
  ASSERT_TRUE(optics.Valid);
  std::vector<double> along_row, along_column;
  for (int d = 0; d < 48; ++d) {
    along_row.push_back(optics.PsfPerfect(48, 48 + d));
    along_column.push_back(optics.PsfPerfect(48 + d, 48));
  }
  EXPECT_NEAR(FirstDarkRing(along_row), 4.88, 0.15);
  EXPECT_NEAR(FirstDarkRing(along_column), 4.88, 0.15);

  // The full PSF is the unnormalised intensity: its peak, at (256, 256), is the squared number
  // of pupil samples.
  const TDoubleImage psf = ComputePsf(TDoubleImage(128, 128, 0.0), mask, kLambda, true);
  ASSERT_EQ(psf.width(), 512);
  ASSERT_EQ(psf.height(), 512);
  double samples = 0.0;
  for (const uint8_t inside : mask.values()) samples += inside;
  EXPECT_NEAR(psf(256, 256), samples * samples, 1e-9 * samples * samples);
  EXPECT_EQ(std::max_element(psf.values().begin(), psf.values().end()) - psf.values().begin(),
            256 * 512 + 256);
}

TEST(ComputeOptics, PerfectMtfIsTheDiffractionMtfOfTheAperture) {
  struct TCase {
    double eps, tolerance;
  };
  for (const TCase c : {TCase{0.0, 0.01}, TCase{0.3, 0.015}}) {
    const TByteMask mask = AnnulusMask(128, c.eps);
    const TOpticsResult optics = ComputeOptics(TDoubleImage(128, 128, 0.0), mask, kLambda);
    ASSERT_TRUE(optics.Valid);
    const TDoubleVector from_psf =
        RadialMtf(ComputePsf(TDoubleImage(128, 128, 0.0), mask, kLambda, true));
    ASSERT_EQ(from_psf.size(), 129u);
    for (int k = 0; k <= 128; ++k) {
      const double v = k / 128.0;
      const double truth = c.eps == 0.0 ? CircleMtf(v) : AnnulusMtf(c.eps, v);
      EXPECT_NEAR(optics.MtfPerfect[k], truth, c.tolerance) << "eps " << c.eps << " k " << k;
      EXPECT_NEAR(from_psf[k], truth, c.tolerance) << "eps " << c.eps << " k " << k;
    }
  }
}

TEST(ComputeOptics, DefocusStrehlFollowsMarechal) {
  const int n = 128;
  const TByteMask mask = AnnulusMask(n, 0.0);
  TDoubleImage map = MapOver(mask, [&](int r, int c) {
    const double rho = PupilRadius(n, r, c);
    return std::sqrt(3.0) * (2.0 * rho * rho - 1.0);
  });
  // Scale the sampled map to an RMS (about its mean) of lambda / 14.
  double sum = 0.0, sum2 = 0.0;
  int count = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      if (mask(r, c) == 0) continue;
      sum += map(r, c);
      sum2 += map(r, c) * map(r, c);
      ++count;
    }
  }
  const double rms = std::sqrt(sum2 / count - (sum / count) * (sum / count));
  const double sigma = kLambda / 14.0;
  for (double& value : map.values()) value *= sigma / rms;

  const TOpticsResult optics = ComputeOptics(map, mask, kLambda);
  ASSERT_TRUE(optics.Valid);
  const double marechal = std::exp(-std::pow(2.0 * pi * sigma / kLambda, 2));
  EXPECT_NEAR(optics.StrehlPsf, marechal, 0.02);
  // Pure defocus of peak-to-valley W has the closed form Strehl (sin x / x)^2, x = pi W / lambda.
  const double x = pi * 2.0 * std::sqrt(3.0) * sigma / kLambda;
  EXPECT_NEAR(optics.StrehlPsf, std::pow(std::sin(x) / x, 2), 0.005);
  EXPECT_DOUBLE_EQ(optics.Psf(48, 48), optics.StrehlPsf);

  // An aberration never raises the MTF above that of the perfect aperture.
  for (int k = 0; k <= 128; ++k) EXPECT_LE(optics.Mtf[k], optics.MtfPerfect[k] + 1e-12) << k;
  EXPECT_NEAR(optics.Mtf[0], 1.0, 1e-12);
  EXPECT_LT(optics.Mtf[32], optics.MtfPerfect[32] - 0.02);
}

TEST(ComputeOptics, PistonKeepsThePsfAndTiltMovesIt) {
  const TByteMask mask = AnnulusMask(128, 0.2);
  const TOpticsResult piston =
      ComputeOptics(MapOver(mask, [](int, int) { return 123.4; }), mask, kLambda);
  ASSERT_TRUE(piston.Valid);
  EXPECT_NEAR(piston.StrehlPsf, 1.0, 1e-12);
  for (size_t i = 0; i < piston.Psf.size(); ++i) {
    ASSERT_NEAR(piston.Psf.values()[i], piston.PsfPerfect.values()[i], 1e-12) << i;
  }

  // Two waves of tilt down the rows and one across the columns move the image by 8 and 4 PSF
  // pixels (4 pixels per lambda / D) along the rows and columns, without loss of peak.
  const TOpticsResult tilt = ComputeOptics(
      MapOver(mask, [](int r, int c) { return kLambda * (2.0 * r + c) / 128.0; }), mask, kLambda);
  ASSERT_TRUE(tilt.Valid);
  EXPECT_NEAR(tilt.StrehlPsf, 1.0, 1e-9);
  EXPECT_NEAR(tilt.Psf(48 + 8, 48 + 4), 1.0, 1e-9);
  const TDoubleImage psf =
      ComputePsf(MapOver(mask, [](int r, int c) { return kLambda * (2.0 * r + c) / 128.0; }), mask,
                 kLambda, false);
  ASSERT_EQ(psf.width(), 512);
  const auto peak = std::max_element(psf.values().begin(), psf.values().end());
  EXPECT_EQ(peak - psf.values().begin(), (256 + 8) * 512 + (256 + 4));
}

TEST(ComputeOptics, MapOf256IsSampledAtOddIndices) {
  // Flat at the odd pixels, random phase everywhere else: only the right samples give a perfect
  // image.
  const TByteMask mask = AnnulusMask(256, 0.0);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> error(-kLambda, kLambda);
  const TDoubleImage map =
      MapOver(mask, [&](int r, int c) { return r % 2 == 1 && c % 2 == 1 ? 0.0 : error(random); });
  const TOpticsResult optics = ComputeOptics(map, mask, kLambda);
  ASSERT_TRUE(optics.Valid);
  EXPECT_EQ(optics.StrehlPsf, 1.0);
  EXPECT_EQ(optics.Psf, optics.PsfPerfect);
}

TEST(ComputeOptics, UnusableInputGivesAnEmptyRecord) {
  const TByteMask mask = AnnulusMask(64, 0.0);
  const TDoubleImage map(64, 64, 0.0);
  TDoubleImage nan_inside = map;
  nan_inside(32, 32) = kNaN;
  struct TCase {
    const char* what;
    TDoubleImage map;
    TByteMask mask;
    double lambda;
  };
  const TCase cases[] = {
      {"7 rows", TDoubleImage(64, 7, 0.0), TByteMask(64, 7, 1), kLambda},
      {"empty map", TDoubleImage(), TByteMask(), kLambda},
      {"zero wavelength", map, mask, 0.0},
      {"negative wavelength", map, mask, -500.0},
      {"NaN wavelength", map, mask, kNaN},
      {"infinite wavelength", map, mask, std::numeric_limits<double>::infinity()},
      {"mask with other rows", map, AnnulusMask(63, 0.0), kLambda},
      {"mask with other columns", map, TByteMask(65, 64, 1), kLambda},
      {"empty mask", map, TByteMask(64, 64, 0), kLambda},
      {"NaN inside the mask", nan_inside, mask, kLambda},
  };
  for (const TCase& c : cases) {
    const TOpticsResult optics = ComputeOptics(c.map, c.mask, c.lambda);
    EXPECT_FALSE(optics.Valid) << c.what;
    EXPECT_TRUE(optics.Psf.empty() && optics.Mtf.empty() && optics.MtfFreq.empty()) << c.what;
    EXPECT_EQ(optics.StrehlPsf, 0.0) << c.what;
  }
  EXPECT_TRUE(ComputePsf(TDoubleImage(64, 7, 0.0), TByteMask(64, 7, 1), kLambda, true).empty());
  EXPECT_TRUE(ComputePsf(map, mask, 0.0, true).empty());
  EXPECT_TRUE(RadialMtf(TDoubleImage(256, 256, 1.0)).empty());

  // Eight rows are enough.
  EXPECT_TRUE(ComputeOptics(TDoubleImage(8, 8, 0.0), TByteMask(8, 8, 1), kLambda).Valid);
}

// The direct DFT sum sum_n sum_m x(n, m) exp(-2 pi i (k n + l m) / 512) at one point.
std::complex<double> DirectDft(const TDoubleImage& re, const TDoubleImage& im, int k, int l) {
  std::vector<std::complex<double>> twiddle(512);
  for (int m = 0; m < 512; ++m) twiddle[m] = std::polar(1.0, -2.0 * pi * m / 512.0);
  std::complex<double> sum = 0.0;
  for (int n = 0; n < 512; ++n) {
    for (int m = 0; m < 512; ++m) {
      sum += std::complex<double>(re(n, m), im(n, m)) * twiddle[(k * n + l * m) % 512];
    }
  }
  return sum;
}

TEST(Fft2D, ImpulseGivesALinearPhaseEverywhere) {
  TDoubleImage re(512, 512, 0.0), im(512, 512, 0.0);
  const std::complex<double> amplitude(0.5, -2.0);
  re(3, 100) = amplitude.real();
  im(3, 100) = amplitude.imag();
  ASSERT_TRUE(Fft2D(re, im));
  for (int k = 0; k < 512; ++k) {
    for (int l = 0; l < 512; ++l) {
      const std::complex<double> truth =
          amplitude * std::polar(1.0, -2.0 * pi * ((3 * k + 100 * l) % 512) / 512.0);
      ASSERT_NEAR(re(k, l), truth.real(), 1e-12) << k << "," << l;
      ASSERT_NEAR(im(k, l), truth.imag(), 1e-12) << k << "," << l;
    }
  }
}

TEST(Fft2D, ComplexExponentialGivesOneLine) {
  // exp(+2 pi i (5 n - 17 m) / 512) has all its weight, 512^2, at frequency (5, 512 - 17).
  TDoubleImage re(512, 512), im(512, 512);
  for (int n = 0; n < 512; ++n) {
    for (int m = 0; m < 512; ++m) {
      const std::complex<double> value = std::polar(1.0, 2.0 * pi * (5 * n - 17 * m) / 512.0);
      re(n, m) = value.real();
      im(n, m) = value.imag();
    }
  }
  ASSERT_TRUE(Fft2D(re, im));
  for (int k = 0; k < 512; ++k) {
    for (int l = 0; l < 512; ++l) {
      const double truth = k == 5 && l == 495 ? 512.0 * 512.0 : 0.0;
      ASSERT_NEAR(re(k, l), truth, 1e-7) << k << "," << l;
      ASSERT_NEAR(im(k, l), 0.0, 1e-7) << k << "," << l;
    }
  }
}

TEST(Fft2D, RandomDataEqualsTheDirectSum) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  TDoubleImage re(512, 512), im(512, 512);
  for (double& v : re.values()) v = value(random);
  for (double& v : im.values()) v = value(random);
  const TDoubleImage re_in = re, im_in = im;
  ASSERT_TRUE(Fft2D(re, im));
  struct TPoint {
    int k, l;
  };
  for (const TPoint p : {TPoint{0, 0}, {0, 256}, {256, 1}, {511, 3}, {37, 400}, {128, 511}}) {
    const std::complex<double> truth = DirectDft(re_in, im_in, p.k, p.l);
    EXPECT_NEAR(re(p.k, p.l), truth.real(), 1e-9) << p.k << "," << p.l;
    EXPECT_NEAR(im(p.k, p.l), truth.imag(), 1e-9) << p.k << "," << p.l;
  }
}

TEST(Fft2D, RefusesOtherSizes) {
  TDoubleImage re(256, 512, 1.0), im(256, 512, 2.0);
  EXPECT_FALSE(Fft2D(re, im));
  EXPECT_EQ(re, TDoubleImage(256, 512, 1.0));
  EXPECT_EQ(im, TDoubleImage(256, 512, 2.0));
  TDoubleImage square(512, 512, 1.0);
  EXPECT_FALSE(Fft2D(square, im));
  EXPECT_EQ(square, TDoubleImage(512, 512, 1.0));
}

}  // namespace
}  // namespace orvo

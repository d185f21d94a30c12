#include "optics/psf_mtf.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "optics/fft.h"

namespace orvo {
namespace {

constexpr size_t kFieldCount = static_cast<size_t>(kFftSize) * kFftSize;
constexpr int kPupilSize = 128;
constexpr int kPupilOrigin = (kFftSize - kPupilSize) / 2;  // 192: the pupil sits in the middle
constexpr int kHalf = kFftSize / 2;
constexpr int kWindow = 96;
constexpr int kWindowOrigin = kHalf - kWindow / 2;  // 208, in the quadrant-swapped PSF
constexpr int kRingCount = 129;
constexpr int kCutOff = kRingCount - 1;  // 128

// The transform field, kept per thread: a fresh 4 MB buffer in every call would be faulted in
// page by page each time, which costs more than the transforms themselves.
TFftBuffer& ScratchField() {
  thread_local TFftBuffer field = NewFftBuffer();
  return field;
}

// Map indices of the 128 pupil samples along an axis of n map pixels: the pixel under the
// centre of each of 128 equal cells.
std::vector<int> SampleIndices(int n) {
  std::vector<int> indices(kPupilSize);
  for (int i = 0; i < kPupilSize; ++i) {
    const int index = static_cast<int>(std::trunc(n * (i + 0.5) / kPupilSize));
    indices[i] = std::min(index, n - 1);
  }
  return indices;
}

bool UsableInput(const TDoubleImage& map, const TByteMask& mask, double wavelength_nm) {
  if (map.height() <= 7 || mask.height() != map.height() || mask.width() != map.width()) {
    return false;
  }
  if (!(wavelength_nm > 0.0) || !std::isfinite(wavelength_nm)) return false;
  // A NaN inside the pupil would spread through the whole transform.
  const std::vector<int> rows = SampleIndices(map.height());
  const std::vector<int> cols = SampleIndices(map.width());
  for (const int r : rows) {
    for (const int c : cols) {
      if (mask(r, c) != 0 && !std::isfinite(map(r, c))) return false;
    }
  }
  return true;
}

// The pupil function exp(i phase) at 128 x 128 samples in the middle of a field of zeros; the
// points outside the mask (obstruction and edge) stay 0.
void FillPupil(TFftBuffer& field, const TDoubleImage& map, const TByteMask& mask,
               double wavelength_nm, bool perfect) {
  const std::vector<int> rows = SampleIndices(map.height());
  const std::vector<int> cols = SampleIndices(map.width());
  const double phase_per_nm = 2.0 * std::numbers::pi / wavelength_nm;
  std::fill_n(field.get(), kFieldCount, std::complex<double>());
  for (int i = 0; i < kPupilSize; ++i) {
    const uint8_t* mask_row = mask.row(rows[i]);
    const double* map_row = map.row(rows[i]);
    std::complex<double>* target = field.get() + (kPupilOrigin + i) * kFftSize + kPupilOrigin;
    for (int j = 0; j < kPupilSize; ++j) {
      if (mask_row[cols[j]] == 0) continue;
      const double phase = perfect ? 0.0 : phase_per_nm * map_row[cols[j]];
      target[j] = {std::cos(phase), std::sin(phase)};
    }
  }
}

// Transforms the pupil and leaves the PSF intensity in the real part, zero frequency at (0, 0);
// returns the largest intensity.
double PupilToIntensity(TFftBuffer& field) {
  ForwardFft(field);
  std::complex<double>* values = field.get();
  double peak = 0.0;
  for (size_t i = 0; i < kFieldCount; ++i) {
    const double intensity = std::norm(values[i]);
    values[i] = intensity;
    peak = std::max(peak, intensity);
  }
  return peak;
}

// The 96 x 96 window about the zero frequency of the intensity.
TDoubleImage IntensityWindow(const TFftBuffer& field) {
  TDoubleImage window(kWindow, kWindow);
  for (int r = 0; r < kWindow; ++r) {
    const std::complex<double>* source =
        field.get() + static_cast<size_t>((kWindowOrigin + r + kHalf) % kFftSize) * kFftSize;
    double* target = window.row(r);
    for (int c = 0; c < kWindow; ++c) {
      target[c] = source[(kWindowOrigin + c + kHalf) % kFftSize].real();
    }
  }
  return window;
}

// Transforms a PSF held in the field and averages the modulus over rings of frequency. Where
// the PSF's zero frequency lies does not matter: a shift only changes the phase.
TDoubleVector RingMtf(TFftBuffer& field) {
  ForwardFft(field);
  // A ring is the rounded length of the signed frequency (a, b); only rows and columns within
  // the cut-off of frequency 0 can reach one.
  std::vector<double> sums(kRingCount, 0.0);
  std::vector<int> counts(kRingCount, 0);
  for (int j = 0; j < kFftSize; ++j) {
    const int b = j <= kHalf ? j : j - kFftSize;
    if (b < -kCutOff || b > kCutOff) continue;
    const std::complex<double>* row = field.get() + static_cast<size_t>(j) * kFftSize;
    for (int a = -kCutOff; a <= kCutOff; ++a) {
      const int ring =
          static_cast<int>(std::nearbyint(std::sqrt(static_cast<double>(a * a + b * b))));
      if (ring > kCutOff) continue;
      sums[ring] += std::sqrt(std::norm(row[a < 0 ? a + kFftSize : a]));
      ++counts[ring];
    }
  }

  const double norm = sums[0] / std::max(counts[0], 1);
  TDoubleVector mtf(kRingCount, 0.0);
  if (norm > 0.0) {
    for (int k = 0; k < kRingCount; ++k) {
      if (counts[k] > 0) mtf[k] = sums[k] / counts[k] / norm;
    }
  }
  mtf[kCutOff] = 0.0;
  return mtf;
}

}  // namespace

TDoubleImage ComputePsf(const TDoubleImage& map, const TByteMask& mask, double wavelength_nm,
                        bool perfect) {
  if (!UsableInput(map, mask, wavelength_nm)) return {};
  TFftBuffer& field = ScratchField();
  FillPupil(field, map, mask, wavelength_nm, perfect);
  PupilToIntensity(field);
  // Swapping the quadrants brings the zero frequency to (256, 256).
  TDoubleImage psf(kFftSize, kFftSize);
  for (int u = 0; u < kFftSize; ++u) {
    const std::complex<double>* source = field.get() + static_cast<size_t>(u) * kFftSize;
    double* target = psf.row((u + kHalf) % kFftSize);
    for (int v = 0; v < kFftSize; ++v) target[(v + kHalf) % kFftSize] = source[v].real();
  }
  return psf;
}

TDoubleVector RadialMtf(const TDoubleImage& psf) {
  if (psf.width() != kFftSize || psf.height() != kFftSize) return {};
  TFftBuffer& field = ScratchField();
  const double* source = psf.data();
  for (size_t i = 0; i < kFieldCount; ++i) field[i] = source[i];
  return RingMtf(field);
}

TOpticsResult ComputeOptics(const TDoubleImage& map, const TByteMask& mask, double wavelength_nm) {
  TOpticsResult optics;
  if (!UsableInput(map, mask, wavelength_nm)) return optics;
  // The perfect and the measured pupil are transformed at once, each on a thread of its own
  // with a field of its own; only the scale of the PSFs waits for the perfect peak.
  double qmax = 0.0;
  double peak = 0.0;
  TDoubleImage psf_perfect;
  TDoubleVector mtf_perfect;
  const auto transform = [&](bool perfect, double& top, TDoubleImage& psf, TDoubleVector& mtf) {
    TFftBuffer& field = ScratchField();
    FillPupil(field, map, mask, wavelength_nm, perfect);
    top = PupilToIntensity(field);
    psf = IntensityWindow(field);
    mtf = RingMtf(field);
  };
  // On the default team's first two threads rather than a team of two: libgomp ends the threads
  // that a smaller team leaves out and starts them afresh for the analysis's next parallel step.
  // Always the same two, so that their transform buffers serve every call.
#pragma omp parallel
  {
    const int thread = omp_get_thread_num();
    if (thread == 0) transform(true, qmax, psf_perfect, mtf_perfect);
    if (thread == 1 || omp_get_num_threads() == 1) transform(false, peak, optics.Psf, optics.Mtf);
  }
  if (!(qmax > 0.0)) return TOpticsResult();
  for (double& v : psf_perfect.values()) v /= qmax;
  for (double& v : optics.Psf.values()) v /= qmax;
  optics.StrehlPsf = peak / qmax;
  optics.PsfPerfect = std::move(psf_perfect);
  optics.MtfFreq.resize(kRingCount);
  for (int k = 0; k < kRingCount; ++k) optics.MtfFreq[k] = k / 128.0;
  optics.MtfPerfect = std::move(mtf_perfect);
  optics.AiryRadiusPx = 4.88;
  optics.Valid = true;
  return optics;
}

}  // namespace orvo

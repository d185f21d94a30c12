#include "optics/psf_mtf.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "optics/fft.h"

namespace orvo {
namespace {

constexpr int kPupilSize = 128;
constexpr int kPupilOrigin = (kFftSize - kPupilSize) / 2;  // 192: the pupil sits in the middle
constexpr int kHalf = kFftSize / 2;
constexpr int kWindow = 96;
constexpr int kWindowOrigin = kHalf - kWindow / 2;  // 208
constexpr int kRingCount = 129;
constexpr uint8_t kNoRing = 255;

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

// Ring of every element of the transform: the rounded length of its signed frequency, or
// kNoRing beyond the cut-off. Depends on nothing but the field size, so it is built once.
const std::vector<uint8_t>& RingTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> rings(static_cast<size_t>(kFftSize) * kFftSize);
    for (int j = 0; j < kFftSize; ++j) {
      const int b = j <= kHalf ? j : j - kFftSize;
      for (int k = 0; k < kFftSize; ++k) {
        const int a = k <= kHalf ? k : k - kFftSize;
        const double ring = std::nearbyint(std::sqrt(static_cast<double>(a * a + b * b)));
        rings[static_cast<size_t>(j) * kFftSize + k] =
            ring < kRingCount ? static_cast<uint8_t>(ring) : kNoRing;
      }
    }
    return rings;
  }();
  return table;
}

double LargestElement(const TDoubleImage& plane) {
  return *std::max_element(plane.values().begin(), plane.values().end());
}

TDoubleImage CentreWindow(const TDoubleImage& psf, double scale) {
  TDoubleImage window(kWindow, kWindow);
  for (int r = 0; r < kWindow; ++r) {
    const double* source = psf.row(kWindowOrigin + r) + kWindowOrigin;
    double* target = window.row(r);
    for (int c = 0; c < kWindow; ++c) target[c] = source[c] / scale;
  }
  return window;
}

}  // namespace

TDoubleImage ComputePsf(const TDoubleImage& map, const TByteMask& mask, double wavelength_nm,
                        bool perfect) {
  if (!UsableInput(map, mask, wavelength_nm)) return {};
  const std::vector<int> rows = SampleIndices(map.height());
  const std::vector<int> cols = SampleIndices(map.width());
  const double phase_per_nm = 2.0 * std::numbers::pi / wavelength_nm;

  TFftBuffer field = NewFftBuffer();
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
  ForwardFft(field);

  // Swapping the quadrants brings the zero frequency to (256, 256).
  TDoubleImage psf(kFftSize, kFftSize);
  for (int u = 0; u < kFftSize; ++u) {
    const std::complex<double>* source = field.get() + u * kFftSize;
    double* target = psf.row((u + kHalf) % kFftSize);
    for (int v = 0; v < kFftSize; ++v) target[(v + kHalf) % kFftSize] = std::norm(source[v]);
  }
  return psf;
}

TDoubleVector RadialMtf(const TDoubleImage& psf) {
  if (psf.width() != kFftSize || psf.height() != kFftSize) return {};
  TFftBuffer field = NewFftBuffer();
  const double* source = psf.data();
  const size_t count = psf.size();
  for (size_t i = 0; i < count; ++i) field[i] = source[i];
  ForwardFft(field);

  const std::vector<uint8_t>& rings = RingTable();
  std::vector<double> sums(kRingCount, 0.0);
  std::vector<int> counts(kRingCount, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t ring = rings[i];
    if (ring == kNoRing) continue;
    sums[ring] += std::abs(field[i]);
    ++counts[ring];
  }

  const double norm = sums[0] / std::max(counts[0], 1);
  TDoubleVector mtf(kRingCount, 0.0);
  if (norm > 0.0) {
    for (int k = 0; k < kRingCount; ++k) {
      if (counts[k] > 0) mtf[k] = sums[k] / counts[k] / norm;
    }
  }
  mtf[kRingCount - 1] = 0.0;  // the cut-off
  return mtf;
}

TOpticsResult ComputeOptics(const TDoubleImage& map, const TByteMask& mask, double wavelength_nm) {
  TOpticsResult optics;
  const TDoubleImage measured = ComputePsf(map, mask, wavelength_nm, false);
  if (measured.empty()) return optics;
  const TDoubleImage perfect = ComputePsf(map, mask, wavelength_nm, true);
  const double qmax = LargestElement(perfect);
  if (!(qmax > 0.0)) return optics;

  optics.Psf = CentreWindow(measured, qmax);
  optics.PsfPerfect = CentreWindow(perfect, qmax);
  optics.StrehlPsf = LargestElement(measured) / qmax;
  optics.MtfFreq.resize(kRingCount);
  for (int k = 0; k < kRingCount; ++k) optics.MtfFreq[k] = k / 128.0;
  optics.Mtf = RadialMtf(measured);
  optics.MtfPerfect = RadialMtf(perfect);
  optics.AiryRadiusPx = 4.88;
  optics.Valid = true;
  return optics;
}

}  // namespace orvo

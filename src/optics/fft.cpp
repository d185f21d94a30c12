#include "optics/fft.h"

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <new>

namespace orvo {
namespace {

constexpr size_t kFftCount = static_cast<size_t>(kFftSize) * kFftSize;
// Columns transformed together: eight complex values fill two cache lines of every row.
constexpr int kStripWidth = 8;

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

TFftBuffer AlignedZeros(size_t count) {
  void* memory = fftw_malloc(count * sizeof(std::complex<double>));
  if (memory == nullptr) throw std::bad_alloc();
  auto* values = static_cast<std::complex<double>*>(memory);
  std::uninitialized_value_construct_n(values, count);
  return TFftBuffer(values);
}

// Batches of in-place 512-point transforms: of every row of the field, and of the kStripWidth
// columns of a strip copied into rows of their own.
struct TFftPlans {
  fftw_plan field_rows = nullptr;
  fftw_plan strip_rows = nullptr;
};

// FFTW_ESTIMATE chooses plans without timing runs, so every process computes the same bits; its
// own two-dimensional plan, though, reads the columns 512 values apart and runs ten times slower
// than a timed plan, while rows plus copied column strips are as fast as the timed plan. The
// plans serve every call through new-array execution, which needs only buffers of the planning
// alignment (fftw_malloc gives them all the same). The planner is not thread-safe: the
// function-local static is built exactly once, other threads arriving meanwhile wait for it.
const TFftPlans& Plans() {
  static const TFftPlans plans = [] {
    const int length[1] = {kFftSize};
    TFftPlans made;
    TFftBuffer field = AlignedZeros(kFftCount);
    made.field_rows =
        fftw_plan_many_dft(1, length, kFftSize, AsFftw(field.get()), nullptr, 1, kFftSize,
                           AsFftw(field.get()), nullptr, 1, kFftSize, FFTW_FORWARD, FFTW_ESTIMATE);
    TFftBuffer strip = AlignedZeros(static_cast<size_t>(kStripWidth) * kFftSize);
    made.strip_rows =
        fftw_plan_many_dft(1, length, kStripWidth, AsFftw(strip.get()), nullptr, 1, kFftSize,
                           AsFftw(strip.get()), nullptr, 1, kFftSize, FFTW_FORWARD, FFTW_ESTIMATE);
    if (made.field_rows == nullptr || made.strip_rows == nullptr) throw std::bad_alloc();
    return made;
  }();
  return plans;
}

bool IsFftSized(const TDoubleImage& plane) {
  return plane.width() == kFftSize && plane.height() == kFftSize;
}

}  // namespace

void TFftBufferFree::operator()(std::complex<double>* data) const { fftw_free(data); }

TFftBuffer NewFftBuffer() { return AlignedZeros(kFftCount); }

void ForwardFft(TFftBuffer& buffer) {
  const TFftPlans& plans = Plans();
  std::complex<double>* field = buffer.get();
  fftw_execute_dft(plans.field_rows, AsFftw(field), AsFftw(field));

  TFftBuffer strip_buffer = AlignedZeros(static_cast<size_t>(kStripWidth) * kFftSize);
  std::complex<double>* strip = strip_buffer.get();
  for (int first = 0; first < kFftSize; first += kStripWidth) {
    for (int r = 0; r < kFftSize; ++r) {
      const std::complex<double>* source = field + static_cast<size_t>(r) * kFftSize + first;
      for (int k = 0; k < kStripWidth; ++k) strip[k * kFftSize + r] = source[k];
    }
    fftw_execute_dft(plans.strip_rows, AsFftw(strip), AsFftw(strip));
    for (int r = 0; r < kFftSize; ++r) {
      std::complex<double>* target = field + static_cast<size_t>(r) * kFftSize + first;
      for (int k = 0; k < kStripWidth; ++k) target[k] = strip[k * kFftSize + r];
    }
  }
}

bool Fft2D(TDoubleImage& re, TDoubleImage& im) {
  if (!IsFftSized(re) || !IsFftSized(im)) return false;
  TFftBuffer buffer = NewFftBuffer();
  std::complex<double>* field = buffer.get();
  const double* re_in = re.data();
  const double* im_in = im.data();
  for (size_t i = 0; i < kFftCount; ++i) field[i] = {re_in[i], im_in[i]};
  ForwardFft(buffer);
  double* re_out = re.data();
  double* im_out = im.data();
  for (size_t i = 0; i < kFftCount; ++i) {
    re_out[i] = field[i].real();
    im_out[i] = field[i].imag();
  }
  return true;
}

}  // namespace orvo

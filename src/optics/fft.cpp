#include "optics/fft.h"

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <new>

namespace orvo {
namespace {

constexpr size_t kFftCount = static_cast<size_t>(kFftSize) * kFftSize;

fftw_complex* AsFftw(std::complex<double>* data) { return reinterpret_cast<fftw_complex*>(data); }

// One in-place plan serves every call through new-array execution, which needs only a buffer
// of the same alignment (fftw_malloc gives all buffers the same). FFTW_ESTIMATE picks the plan
// without timing runs, so the same input gives the same output bit for bit in every process.
// The planner is not thread-safe; the function-local static is built exactly once, with any
// other thread arriving meanwhile waiting for it.
fftw_plan ForwardPlan() {
  static const fftw_plan plan = [] {
    TFftBuffer scratch = NewFftBuffer();
    const fftw_plan made = fftw_plan_dft_2d(kFftSize, kFftSize, AsFftw(scratch.get()),
                                            AsFftw(scratch.get()), FFTW_FORWARD, FFTW_ESTIMATE);
    if (made == nullptr) throw std::bad_alloc();
    return made;
  }();
  return plan;
}

bool IsFftSized(const TDoubleImage& plane) {
  return plane.width() == kFftSize && plane.height() == kFftSize;
}

}  // namespace

void TFftBufferFree::operator()(std::complex<double>* data) const { fftw_free(data); }

TFftBuffer NewFftBuffer() {
  void* memory = fftw_malloc(kFftCount * sizeof(std::complex<double>));
  if (memory == nullptr) throw std::bad_alloc();
  auto* values = static_cast<std::complex<double>*>(memory);
  std::uninitialized_value_construct_n(values, kFftCount);
  return TFftBuffer(values);
}

void ForwardFft(TFftBuffer& buffer) {
  fftw_complex* data = AsFftw(buffer.get());
  fftw_execute_dft(ForwardPlan(), data, data);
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

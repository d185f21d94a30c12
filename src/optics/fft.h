#pragma once

#include <complex>
#include <memory>

#include "common/image_types.h"

namespace orvo {

// Side of the square field of the PSF and MTF transforms.
inline constexpr int kFftSize = 512;

struct TFftBufferFree {
  void operator()(std::complex<double>* data) const;
};

// kFftSize x kFftSize complex values, row-major, aligned as the FFT library wants them.
using TFftBuffer = std::unique_ptr<std::complex<double>[], TFftBufferFree>;

// A new buffer of zeros; throws std::bad_alloc when the memory is not there.
TFftBuffer NewFftBuffer();

// The unnormalised two-dimensional forward DFT (exponent -2 pi i k n / kFftSize) of a buffer
// from NewFftBuffer, in place. Safe to call from several threads at once.
void ForwardFft(TFftBuffer& buffer);

// The same transform on a field held as its real and imaginary parts, in place. Both planes
// must be kFftSize x kFftSize; otherwise they are left alone and the result is false.
bool Fft2D(TDoubleImage& re, TDoubleImage& im);

}  // namespace orvo

#pragma once

#include "common/image_types.h"

namespace orvo {

// The point-spread and modulation transfer functions of a measured wavefront beside those of
// the perfect system of the same aperture. The pupil is sampled with 128 x 128 points in a
// 512 x 512 field, so one PSF pixel is lambda / (4 D) and MTF index 128 is the cut-off D / lambda.
struct TOpticsResult {
  bool Valid = false;
  TDoubleImage Psf;         // 96 x 96 centre of the measured PSF / peak of the perfect PSF
  TDoubleImage PsfPerfect;  // 96 x 96 centre of the perfect PSF / its peak
  double StrehlPsf = 0.0;   // peak of the measured PSF / peak of the perfect PSF
  TDoubleVector MtfFreq;    // k / 128, k = 0 .. 128, as fractions of the cut-off
  TDoubleVector Mtf;        // measured system, 1 at frequency 0
  TDoubleVector MtfPerfect;
  double AiryRadiusPx = 0.0;  // first dark ring of the unobstructed perfect PSF in PSF pixels
};

// The optics of a wavefront map [nm] over its mask at a wavelength [nm]. The record stays
// empty (Valid false) unless the map has more than 7 rows, the mask has the map's size, the
// wavelength is positive and finite, every sampled map value inside the mask is finite and the
// mask holds at least one sampled point.
TOpticsResult ComputeOptics(const TDoubleImage& map, const TByteMask& mask, double wavelength_nm);

// The 512 x 512 PSF intensity of the map (or, when perfect, of the bare aperture of the mask),
// unnormalised, with the zero frequency at element (256, 256). Empty for an input that
// ComputeOptics rejects.
TDoubleImage ComputePsf(const TDoubleImage& map, const TByteMask& mask, double wavelength_nm,
                        bool perfect);

// The ring-averaged modulus of the transform of a 512 x 512 PSF at the 129 frequencies
// k = 0 .. 128, divided by its value at zero; the cut-off (k = 128) is 0. Empty for a PSF of
// another size.
TDoubleVector RadialMtf(const TDoubleImage& psf);

}  // namespace orvo

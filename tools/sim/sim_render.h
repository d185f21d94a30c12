#pragma once

#include <cstdint>
#include <vector>

#include "common/image_types.h"
#include "sim/sim_lenslets.h"
#include "sim/sim_params.h"
#include "sim/sim_random.h"

namespace orvo {

// Flux (ADU summed over the pixels) of a fully lit spot whose peak pixel, when the spot is
// centred on a pixel, is the requested peak.
double SimFullSpotFlux(const TSimGeometry& geometry, const TSimSpotShape& shape);

// Adds every spot with flux full_flux x Lit to `light`: a Gaussian integrated over each pixel
// (differences of erf), or the sinc^2 diffraction spot of the square lenslet (axes along the
// grid, first zero at wavelength x f / pitch) integrated by 3 x 3 samples per pixel.
void AddSimSpots(TDoubleImage& light, const std::vector<TSimSpot>& spots,
                 const TSimGeometry& geometry, const TSimSpotShape& shape, double full_flux);

// Adds `count` round Gaussian blobs with centres anywhere in the pupil, sigmas of 0.3 to 3 lenslet
// pitches and peaks of 0.2 to 1 times the spot peak, drawn from `random`.
void AddSimBlobs(TDoubleImage& light, const TSimParams& params, int count, TSimRandom& random);

// Adds the stray light: the level plus the linear gradients about the image centre (never
// below 0).
void AddSimBackground(TDoubleImage& light, const TSimCamera& camera);

// Transmission of the optics at a pixel: 1 - Vignetting x (distance from the centre / distance
// of a corner)^2.
double SimVignetting(const TSimCamera& camera, int width, int height, double x, double y);

// Properties of the camera that are the same in every frame of a seed.
struct TSimPattern {
  std::vector<double> ColumnOffsetAdu;
  std::vector<int64_t> HotPixel;  // index row * width + column, ascending
  std::vector<double> HotCurrentAduPerS;
};

TSimPattern MakeSimPattern(const TSimParams& params);

// One camera frame: bias, column stripes, dark current and hot pixels for the exposure, the
// vignetted light (may be empty for darks and bias frames), photon and read noise from the
// generator stream, then saturation at full scale and, for integer formats, rounding.
TDoubleImage ExposeSimFrame(const TSimParams& params, const TSimPattern& pattern,
                            const TDoubleImage& light, double exposure_s, uint64_t stream);

}  // namespace orvo

#pragma once

#include <cstdint>
#include <vector>

#include "common/image_types.h"
#include "shcore/parameters.h"

namespace orvo {

// The prepared planes and figures of one image plane for spot detection and measurement.
// DetectSpots adapts RadiusPx, SpotSigmaPx and GaussSigmaPx; the rest is fixed once built.
// The field refers to its plane instead of holding a copy, so the plane must outlive it (or the
// field be prepared again); a field prepared in place holds the plane as its Signal instead.
// Fields are independent of each other: different threads may build and use different fields
// at once.
struct TSpotField {
  // The plane as given, not owned; null for a field prepared in place. The saturation test
  // reads FullPixels, taken from it while the field is prepared.
  const TDoubleImage* Data = nullptr;
  TDoubleImage Signal;    // plane minus background map, residual offset and stripes
  TDoubleImage Smoothed;  // 3 x 3 box mean of Signal
  double Background = 0;
  double Noise = 0;
  double SmoothNoise = 0;
  double SaturationLevel = 0;  // 0 or less: unknown, no saturation test
  double PitchPx = 0;
  double RadiusPx = 0;      // centroid aperture; 0 = use the search radius
  double SpotSigmaPx = 0;   // 0 = not estimated
  double GaussSigmaPx = 0;  // 0 = Gaussian refinement off
  // Pixels of each row of the plane at or above 0.995 SaturationLevel, and one bit per pixel
  // for them (FullWordsPerRow words per row, bit k % 64 of word k / 64 for column k); both
  // empty when there is no saturation test.
  std::vector<int32_t> FullPixelsInRow;
  std::vector<uint64_t> FullPixels;
  int FullWordsPerRow = 0;
};

// A candidate maximum of Smoothed.
struct TCand {
  int32_t X = 0;
  int32_t Y = 0;
  double Value = 0;
};

struct TSHSpot {
  double X = 0;
  double Y = 0;
  double Flux = 0;
  double Peak = 0;
  bool Saturated = false;
  int32_t I = 0;
  int32_t J = 0;
};

using TSHSpots = std::vector<TSHSpot>;

// One measured spot; the coordinates are meaningful only when Ok.
struct TSpotMeasure {
  bool Ok = false;
  double X = 0;
  double Y = 0;
  double Flux = 0;
  double Peak = 0;
  bool Saturated = false;
};

struct TRobustStats {
  double Median = 0;
  double Sigma = 0;
};

// `threads` below is how many threads one image's preparation and detection may use (OpenMP,
// nested within a caller's parallel region only when the caller allows nesting). Results are
// the same bit for bit whatever the count: every thread does whole rows, columns or spots, and
// nothing is summed across them.

// Free detection: an empty list for planes under 8 rows or a pitch below 4 px.
TSHSpots FindSpots(const TDoubleImage& plane, double pitch_px, double saturation_level,
                   const TSpotOptions& options, int threads = 1);
// The same for a plane no longer needed, which the spot field takes over for its signal
// instead of a copy; the spots are the same.
TSHSpots FindSpots(TDoubleImage&& plane, double pitch_px, double saturation_level,
                   const TSpotOptions& options, int threads = 1);

// A new field of the plane; it refers to the plane, which must outlive it.
TSpotField BuildSpotField(const TDoubleImage& plane, double pitch_px, double saturation_level,
                          int threads = 1);
TSpotField BuildSpotField(TDoubleImage&& plane, double pitch_px, double saturation_level,
                          int threads = 1) = delete;

// BuildSpotField into an existing field, whose Signal and Smoothed keep their storage when the
// plane has their size: a caller that evaluates many images on one thread keeps one field and
// so makes no fresh full-size planes after the first image. Everything else of the field is set
// anew; it refers to the plane afterwards.
void PrepareSpotField(TSpotField& field, const TDoubleImage& plane, double pitch_px,
                      double saturation_level, int threads = 1);
void PrepareSpotField(TSpotField& field, TDoubleImage&& plane, double pitch_px,
                      double saturation_level, int threads = 1) = delete;

// PrepareSpotField on a plane that the field takes over: Signal is made in the plane's own
// storage, which field.Signal holds afterwards (a caller may move it out again once done with
// the field), and Data is null. An image in work then needs two full-size planes, not three.
// The figures, planes and spots are those of a field prepared on the plane. The plane may be
// field.Signal itself.
void PrepareSpotFieldInPlace(TSpotField& field, TDoubleImage&& plane, double pitch_px,
                             double saturation_level, int threads = 1);

// Two-pass detection; sets the field's adaptive aperture and the Gaussian refinement of the
// second pass (and of every later MeasureSpot on the field) to the measured spot width.
TSHSpots DetectSpots(TSpotField& field, const TSpotOptions& options, int threads = 1);

// Locates and centroids one spot near (x, y) within the search radius.
TSpotMeasure MeasureSpot(const TSpotField& field, double x, double y, double search_radius,
                         int iterations);

// The signal within the centroid aperture (the field's RadiusPx when set and within the search
// radius, else the search radius) around (x, y), as MeasureSpot takes the flux of a spot, but
// without looking for one there; the aperture is cut at the border of the plane. NaN when
// (x, y) lies outside the plane.
double ApertureFlux(const TSpotField& field, double x, double y, double search_radius);

// The centroid aperture radius for these spots; sets field.SpotSigmaPx when widths exist.
double EstimateSpotRadius(TSpotField& field, const TSHSpots& spots);

// Building blocks, exposed for tests and for callers that prepare fields themselves.
TDoubleImage BackgroundMap(const TDoubleImage& plane, double pitch_px);
TRobustStats RobustStats(const TDoubleImage& plane);
TDoubleImage BoxSmooth3(const TDoubleImage& plane);
void RemoveStripes(TSpotField& field);

}  // namespace orvo

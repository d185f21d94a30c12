#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_types.h"
#include "shcore/lattice.h"
#include "shcore/parameters.h"

namespace orvo {

// Why a lenslet has no valid spot in an image. The values are fixed: tools and files may keep
// them. A saturated spot is no loss: it stays valid with its Saturated flag.
enum TSHSpotLoss : int32_t {
  slNone = 0,        // valid
  slNotReached = 1,  // the walk never came to it through a valid neighbour (or measured nothing)
  slOutside = 2,     // no spot found, and its predicted place lies outside the image
  slNoSpot = 3,      // no spot above the noise near its prediction
  slFaint = 4,       // flux below the minimum fraction of the median flux
  slFar = 5,         // centroid too far from its prediction
  slDuplicate = 6,   // centroid on the same spot as a valid neighbour's; both are dropped
};
constexpr int kSpotLossCount = 7;

// A short text for the loss: "valid", "not reached", "outside the image", "no spot found",
// "too faint", "too far from its prediction", "duplicate of a neighbour".
std::string SpotLossText(TSHSpotLoss loss);

// The measurement of one reference lenslet in one image; fields not written stay 0 or false.
struct TSHMeasSpot {
  bool Valid = false;  // found, bright enough, near its prediction, not a duplicate
  bool Found = false;  // a spot was centroided near the prediction (even if then rejected)
  double X = 0;        // centroid [px], whenever Found
  double Y = 0;
  double DX = 0;  // X - reference X [px], valid spots only
  double DY = 0;
  double Flux = 0;  // whenever Found
  double Peak = 0;  // valid spots only
  bool Saturated = false;
  TSHSpotLoss Loss = slNotReached;  // why it is not valid; slNone for a valid spot
};

// One entry per reference spot, in the order of the reference's Spots.
using TSHMeasSpots = std::vector<TSHMeasSpot>;

struct TSHImageStats {
  int32_t Detected = 0;
  int32_t ValidCount = 0;
  int32_t SaturatedCount = 0;
  double ShiftX = 0;  // median displacement of the free detection from the reference [px]
  double ShiftY = 0;
  double MaxDeviation = 0;  // largest deviation from the median displacement [pitches]
  double Background = 0;
  double Noise = 0;
  double MedianFlux = 0;
};

// A lattice cell next to a valid lenslet of an image where the image has no spot of its own: the
// reference left the cell out (lit less than the spot filter keeps) or its spot was not found.
// Its light tells the automatic pupil how far the lit area reaches beyond the measured lenslets.
struct TSHRimCell {
  int32_t I = 0;
  int32_t J = 0;
  double X = 0;  // where a flat wavefront puts the cell's spot in the reference [px]
  double Y = 0;
  double Flux = 0;  // signal within the spot aperture at the predicted place of its spot
};

using TSHRimCells = std::vector<TSHRimCell>;

struct TSHImageEval {
  bool Valid = false;  // at least 12 valid spots
  std::string ErrorText;
  TSHMeasSpots Spots;
  TSHImageStats Stats;
  TSHRimCells Rim;  // ordered by I, then J
};

using TSHImageEvals = std::vector<TSHImageEval>;

struct TSHPupil {
  bool Valid = false;
  double CentreX = 0;  // [px]
  double CentreY = 0;
  double RadiusPx = 0;
};

// The lenslets of one image measured against the reference spots.
struct TSHMeasured {
  TSHMeasSpots Spots;
  TSHImageStats Stats;
  TSHRimCells Rim;
};

// Detects the spots freely to learn the overall shift, then walks the lenslet grid from the
// centre outwards, predicting each spot from its measured neighbours; finally takes the light of
// the rim cells around the valid lenslets. Every window scales with pitch_px; below 4 px nothing
// is measured (every lenslet then stays slNotReached). Each spot that is not valid carries the
// reason it was lost.
TSHMeasured MeasureAgainstReference(const TDoubleImage& plane, double saturation_level,
                                    const TSHSpots& reference_spots, double pitch_px,
                                    const TSpotOptions& options);
// The same, measured in `field`, whose full-size planes keep their storage from call to call:
// a worker that evaluates many images keeps one field and makes no fresh planes after the first.
// The field is prepared and searched for spots by up to `threads` threads (see spots.h), with
// the same results whatever their number.
TSHMeasured MeasureAgainstReference(const TDoubleImage& plane, double saturation_level,
                                    const TSHSpots& reference_spots, double pitch_px,
                                    const TSpotOptions& options, TSpotField& field,
                                    int threads = 1);

// The evaluation of one image: its size checked against the reference, every lenslet measured
// with the reference grid's pitch, valid with at least 12 valid spots.
TSHImageEval EvaluateImage(const TDoubleImage& plane, double saturation_level,
                           const TSHReference& reference, const TSHOptions& options);
// The same, measured in a field kept by the caller with up to `threads` threads (see
// MeasureAgainstReference).
TSHImageEval EvaluateImage(const TDoubleImage& plane, double saturation_level,
                           const TSHReference& reference, const TSHOptions& options,
                           TSpotField& field, int threads = 1);
// The same on a plane that the field takes over (PrepareSpotFieldInPlace), so that the image
// needs two full-size planes instead of three; whatever the outcome, the plane's storage is
// field.Signal afterwards, for the caller to lend to its next image. The same evaluation.
TSHImageEval EvaluateImageInPlace(TDoubleImage&& plane, double saturation_level,
                                  const TSHReference& reference, const TSHOptions& options,
                                  TSpotField& field, int threads = 1);

// The pupil from the illuminated lenslets of the valid evaluations: centre and radius of the
// lit area, edge lenslets and the rim cells around them counted with their partial
// illumination; `obstruction` is the central obstruction as a fraction of the diameter.
TSHPupil AutoPupil(const TSHReference& reference, const TSHImageEvals& evaluations,
                   double obstruction);

}  // namespace orvo

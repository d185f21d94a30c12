#pragma once

#include <functional>
#include <string>

#include "imageio/image_types.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"

namespace orvo {

// The reference of the measurement from its chosen source (reference image, calibration file,
// or an ideal grid fitted to the first usable image). `message` is empty on success, else it
// names the stage and the cause, and the reference is invalid.
TSHReference ReferenceForMeasurement(TSHMeasurement& measurement, std::string& message);

// Called before each enabled image with its place among them (1-based) and their count, so a
// window can show how far a long evaluation is; returns false to give the evaluation up.
using TImageProgress = std::function<bool(int image, int images)>;

// Evaluates every enabled image against the reference into its entry's Eval; returns how many
// evaluations are valid. Given up, the images not reached keep an empty evaluation.
int EvaluateAllImages(TSHMeasurement& measurement, const TSHReference& reference,
                      const TImageProgress& progress = {});

// The valid evaluations of the enabled images and their indices in the image list, in list
// order.
struct TSHCollectedEvals {
  TSHImageEvals Evals;
  TIntArray Indices;
};

TSHCollectedEvals CollectEvaluations(const TSHMeasurement& measurement);

}  // namespace orvo

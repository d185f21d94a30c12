#pragma once

// Why a measurement's images could not be evaluated, as one text for a job's host: the window
// shows each image's reason in its note, a batch job has no window.

#include <string>

#include "shcore/measurement.h"

namespace orvo {

// When the measurement has enabled images and none of them has a valid evaluation:
// "No measurement image could be evaluated: " and the first three images' file names with their
// notes (the load error, else the evaluation's error), each cut to 160 characters, joined by
// "; ", and "; and <n> more" for the rest. Empty otherwise.
std::string NoImageEvaluatedText(const TSHMeasurement& measurement);

}  // namespace orvo

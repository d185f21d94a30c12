#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/image_types.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"

namespace orvo {

// The reference of the measurement from its chosen source (reference image, calibration file,
// or an ideal grid fitted to the first usable image). `message` is empty on success, else it
// names the stage and the cause, and the reference is invalid. A reference image prepared on
// the way goes into `picture` when one is given, found spots or not.
TSHReference ReferenceForMeasurement(TSHMeasurement& measurement, std::string& message,
                                     TDoubleImage* picture = nullptr);

// Called on the calling thread, in image order, with each enabled image's place among them
// (1-based) and their count as the evaluation comes to it, so a window can show how far a long
// evaluation is; returns false to give the evaluation up.
using TImageProgress = std::function<bool(int image, int images)>;

// How EvaluateAllImages runs.
struct TEvaluationRun {
  TImageProgress Progress;
  int KeepPlane = -1;        // the entry that keeps its prepared plane (the one shown), or -1
  int Threads = 0;           // images evaluated at once at most; 0: one per core of the process
  uint64_t MemoryBytes = 0;  // memory the images in work may take; 0: what the machine has free
};

// Evaluates every enabled image against the reference into its entry's Eval, several images at
// once, each on one thread from its file to its evaluation; returns how many evaluations are
// valid. The results are the same bit for bit whatever the number of threads. Only the entry
// run.KeepPlane keeps its plane. No more images are in work than fit into the memory; when not
// even one fits, every image says so in its evaluation. Given up, the images not reached keep an
// empty evaluation.
int EvaluateAllImages(TSHMeasurement& measurement, const TSHReference& reference,
                      const TEvaluationRun& run = {});

// What one image in work is expected to take at most: its decoded file, its plane and the
// spot field's working planes, for an image of width x height pixels.
uint64_t ProjectedImageBytes(int width, int height);

// The valid evaluations of the enabled images and their indices in the image list, in list
// order.
struct TSHCollectedEvals {
  TSHImageEvals Evals;
  TIntArray Indices;
};

TSHCollectedEvals CollectEvaluations(const TSHMeasurement& measurement);

}  // namespace orvo

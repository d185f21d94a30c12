#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/image_types.h"
#include "imageio/png_grey.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"

namespace orvo {

// The reference of the measurement from its chosen source (reference image, calibration file,
// or an ideal grid fitted to the first usable image). `message` is empty on success, else it
// names the stage and the cause, and the reference is invalid. A reference image prepared on
// the way goes into `picture` when one is given, found spots or not; without one, its plane
// serves the spot field itself instead of a copy.
TSHReference ReferenceForMeasurement(TSHMeasurement& measurement, std::string& message,
                                     TDoubleImage* picture = nullptr);

// Called on the calling thread, in the order of the evaluation (the images in list order, the
// one that keeps its plane last), with each enabled image's place in that order (1-based) and
// their count as the evaluation comes to it, so a window can show how far a long evaluation
// is; returns false to give the evaluation up.
using TImageProgress = std::function<bool(int image, int images)>;

// The files of the images that an evaluation takes first, read on threads of their own while
// the caller builds the reference: by entry, and not valid for an entry not read early.
struct TEarlyReads {
  std::vector<std::future<TGreySamples>> Samples;
};

// How EvaluateAllImages runs.
struct TEvaluationRun {
  TImageProgress Progress;
  int KeepPlane = -1;            // the entry that keeps its prepared plane (the one shown), or -1
  int Threads = 0;               // threads for the images in all; 0: one per core of the process
  uint64_t BudgetBytes = 0;      // memory the images in work should take; 0: kImageBudgetBytes
  uint64_t MemoryBytes = 0;      // memory at hand; 0: what the machine has free
  TEarlyReads* Early = nullptr;  // files read early (ReadImagesEarly), taken from here
};

// Starts reading the files of the images that EvaluateAllImages(measurement, ..., run) gives
// its workers first, one thread each, as many as it has workers and the threads beside the
// reference's allow. Only plain grey PNGs are read early, and none when the first image is no
// PNG or would not fit into memory. The reads end with the result's destruction at the latest.
TEarlyReads ReadImagesEarly(const TSHMeasurement& measurement, const TEvaluationRun& run);

// What the images in work take at most unless a run says otherwise. A working figure rather
// than the machine's free memory, so that a job takes the same memory on any machine and
// leaves the rest to the other jobs and programs beside it (a night of frames is many jobs
// side by side). 256 MiB holds eight frames of 1280 x 960 at once on a 15-core machine, the
// cores left shared among them (50 images evaluated in 0.63 s, against 0.75 s with 192 and
// 0.55 s with 320 MiB), and keeps a whole job of 200 of them under 400 MiB (358 MiB; 320 MiB
// would pass it); a frame of 20 megapixels is worked on alone, its next file read meanwhile.
constexpr uint64_t kImageBudgetBytes = uint64_t{256} * 1024 * 1024;

// Evaluates every enabled image against the reference into its entry's Eval; returns how many
// evaluations are valid. Several images are in work at once, each from its file to its
// evaluation on one worker, which may use several threads for it (PlanImageWork). The results
// are the same bit for bit whatever the number of threads. Only the entry run.KeepPlane keeps
// its plane. When not even one image fits into three quarters of the memory at hand, every
// image says so in its evaluation. Given up, the images not reached keep an empty evaluation.
int EvaluateAllImages(TSHMeasurement& measurement, const TSHReference& reference,
                      const TEvaluationRun& run = {});

// What one image in work is expected to take at most: its plane and the spot field's working
// planes, for an image of width x height pixels.
uint64_t ProjectedImageBytes(int width, int height);

// What the next image's file takes when it is read ahead: its 16-bit samples.
uint64_t ReadAheadBytes(int width, int height);

// The most threads one image is worked on with: the spot field gains nothing beyond about
// eight (a frame of 5472 x 3648 took 0.85 s on one, 0.39 s on two, 0.29 s on four, 0.22 s on
// eight and 0.27 s on fifteen threads of a 15-core machine).
constexpr int kMaxThreadsPerImage = 8;

// How the images of a measurement are worked on.
struct TImageWorkPlan {
  int Workers = 1;         // images in work at once
  int Threads = 1;         // threads of all workers together, one to eight each
  bool ReadAhead = false;  // each worker reads its next image's file on one of its threads
                           // while it measures the current one on the others
};

// As many workers as the threads, the images and the budget allow (at least one), with every
// thread given to one of them up to eight each, so that a few large frames use the cores
// within the budget.
// Workers read ahead when each has three threads or more and the budget holds the samples
// read ahead beside each image in work; a single image in work reads ahead whenever the
// memory at hand (`room`, 0: unknown) holds them, as its next file would otherwise be read
// with every other thread idle.
TImageWorkPlan PlanImageWork(int threads, int images, int width, int height, uint64_t budget,
                             uint64_t room = 0);

// The threads of worker `worker` (0-based): the plan's threads shared as evenly as they go.
int WorkerThreads(const TImageWorkPlan& plan, int worker);

// The valid evaluations of the enabled images and their indices in the image list, in list
// order.
struct TSHCollectedEvals {
  TSHImageEvals Evals;
  TIntArray Indices;
};

TSHCollectedEvals CollectEvaluations(const TSHMeasurement& measurement);

}  // namespace orvo

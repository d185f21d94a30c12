#pragma once

// The rolling analysis of live mode: the last N frames evaluated against the reference, analysed
// together as the Analyze action analyses a set's images, and the history of the figures the
// user watches while collimating or adjusting a test.

#include <deque>
#include <string>
#include <vector>

#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/modal.h"
#include "shcore/result.h"
#include "shcore/spots.h"
#include "shcore/system_wavefront.h"

namespace orvo {

inline constexpr int kMinLiveFrames = 1;
inline constexpr int kMaxLiveFrames = 50;
inline constexpr int kDefaultLiveFrames = 5;
// History points kept: ten minutes of a frame every half second.
inline constexpr size_t kMaxLiveHistory = 1200;

// What every frame is evaluated and analysed with, taken from the measurement when live mode
// starts, so that a frame in work never sees the window's controls change under it.
struct TLiveSetup {
  TSHMeasurement Measurement;  // parameters and calibration masters, built; no images
  TSHReference Reference;
  TSystemWavefront Stand;  // read once, when the options subtract the test stand's wavefront
};

// The setup of `measurement` against `reference`: the frames are calibrated as its images are,
// and the stand's wavefront is subtracted when its options say so. Empty `error` on success;
// otherwise it says why live mode cannot start (no reference, calibration frames that cannot be
// built, a stand's file that cannot be read or does not fit the measurement).
TLiveSetup MakeLiveSetup(const TSHMeasurement& measurement, const TSHReference& reference,
                         std::string& error);

struct TLiveFrame {
  std::string File;
  double TimeS = 0;  // when it was found complete, seconds since live mode started
  TSHImageEval Eval;
};

// One point of the history: the rolling analysis after a frame came in. NaN where the order of
// the analysis does not give the figure.
struct TLiveHistoryPoint {
  double TimeS = 0;
  double RmsNm = 0;
  double DefocusNm = 0;  // coefficient of Z(2,0) on the orthonormal basis
  double AstigNm = 0;
  double ComaNm = 0;
};

// The spread of the single frames' own fits in a rolling result.
struct TLiveScatter {
  int Frames = 0;  // frames with a fit of their own
  double PvMeanNm = 0;
  double PvSdNm = 0;
  double RmsMeanNm = 0;
  double RmsSdNm = 0;
};

struct TLiveSeries {
  int Capacity = kDefaultLiveFrames;
  std::deque<TLiveFrame> Frames;  // the valid frames in the rolling set, oldest first
  TSHResult Result;               // of Frames
  std::vector<TLiveHistoryPoint> History;
  TZBasisCache Bases;
};

// Loads and evaluates one frame against the setup's reference with a spot field the caller keeps
// from frame to frame. The frame is not usable when its evaluation is not valid; its ErrorText
// says why (the file cannot be read, its size differs from the reference's, too few spots).
TSHImageEval EvaluateLiveFrame(const TLiveSetup& setup, const std::string& file, TSpotField& field);

// Adds a valid frame, drops the oldest beyond the capacity, analyses the rolling set again and
// adds a history point when the analysis succeeded.
void AddLiveFrame(TLiveSeries& series, const TLiveSetup& setup, TLiveFrame frame);

// A new capacity, limited to 1 .. 50; the oldest frames beyond it leave the rolling set, which
// is analysed again when it changed.
void SetLiveCapacity(TLiveSeries& series, const TLiveSetup& setup, int capacity);

// The files of the rolling set, oldest first.
std::vector<std::string> LiveFiles(const TLiveSeries& series);

TLiveScatter LiveScatter(const TSHResult& result);

}  // namespace orvo

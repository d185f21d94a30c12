#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/image_types.h"
#include "imageio/raw_image.h"

namespace orvo {

enum TOrvoCalibKind : int32_t { ockDark = 0, ockFlat = 1, ockFlatDark = 2, ockBias = 3 };

inline constexpr std::array<TOrvoCalibKind, 4> kCalibKinds = {ockDark, ockFlat, ockFlatDark,
                                                              ockBias};

// Full file names per kind, in the order the user added them.
using TOrvoCalibFiles = std::array<TStringArray, 4>;

struct TOrvoCalibMasters {
  bool Valid = false;
  std::string Error;
  std::string Signature;
  bool HasDark = false;
  bool HasBias = false;
  bool HasFlat = false;
  TOrvoRawImage Dark;
  TOrvoRawImage Bias;
  TOrvoRawImage Flat;  // normalised to median 1 per plane; MaxValue 0
  double DarkExptime = 0;
  double BiasExptime = 0;
  int32_t FlatUncorrected = 0;
  std::string Summary;
};

std::string CalibKindName(TOrvoCalibKind kind);  // "Dark", "Flat", "Flat dark", "Bias (offset)"
std::string CalibKeyStem(TOrvoCalibKind kind);   // "Dark", "Flat", "FlatDark", "Bias"

// "%d x %d colour" or "... mono".
std::string ShapeText(const TOrvoRawImage& image);

// Cache key of the lists: every file's full path and time stamp, kind by kind.
std::string CalibSignature(const TOrvoCalibFiles& files);

// Loads the frames of one kind, all of the first one's shape; `exptime` is the mean of the
// known exposure times (0 when none). Throws std::runtime_error with the user's message.
std::vector<TOrvoRawImage> LoadCalibFrames(TOrvoCalibKind kind, const TStringArray& files,
                                           double& exptime);

// One frame as it is; the mean of two; the single-precision per-pixel median of three or more.
// `text` describes it ("1 file", "2 files, mean", "5 files, median").
TOrvoRawImage CombineFrames(const std::vector<TOrvoRawImage>& frames, std::string& text);

// Exact median of a sparse sample of about a million finite pixels; 0 when none is left.
double FlatLevel(const TDoubleImage& plane);

// Rebuilds the masters when the lists or a file's time stamp changed since the last build;
// returns the build's error (empty on success). Never throws.
std::string BuildCalibMasters(const TOrvoCalibFiles& files, TOrvoCalibMasters& masters);

// What the masters of these lists would be, as lines for the user, or "ERROR: " + the error.
std::string CalibCheckReport(const TOrvoCalibFiles& files);

}  // namespace orvo

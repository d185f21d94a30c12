#pragma once

// The grading of an analysis result and its warnings.

#include <string>

#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/parameters.h"
#include "shcore/result.h"

namespace orvo {

// Spot counts over all single-image fits: every (image, lenslet) pair, the pairs without a valid
// spot and the valid spots flagged saturated.
struct TSpotCounts {
  int Pairs = 0;
  int Missing = 0;
  int Saturated = 0;
};

inline constexpr const char* kDefaultReliabilityReason =
    "- enough lenslets, several images, consistent results";

// Sets Reliability and ReliabilityText from the result's figures and the inputs of the analysis.
void GradeReliability(TSHResult& result, const TSpotCounts& counts, const TSHSensor& sensor,
                      const TSHSystem& system, const TSHReference& reference,
                      const TSHImageEvals& images);

// The warning lines of an analysis (lowered order, zonal against modal, no spot at the centre,
// best-fit conic off the target), CR LF between lines.
std::string AnalysisWarnings(const TSHResult& result, const TSHSensor& sensor,
                             const TSHSystem& system);

// Appends a line to a CR LF separated text.
void AppendLine(std::string& text, const std::string& line);

}  // namespace orvo

#pragma once

#include <string>
#include <vector>

#include "shcore/parameters.h"

namespace orvo {

// Each command prints what the program reads from its files and returns the exit code:
// 0 when every file was read, 1 otherwise.
int InspectImages(const std::vector<std::string>& files, bool json);
// With `evaluate`, also builds each set's reference and evaluates its images as an analysis
// would, and says why none could be evaluated; such a set counts as not read.
int InspectSets(const std::vector<std::string>& files, bool json, bool evaluate);
int InspectCalibrationFiles(const std::vector<std::string>& files, bool json);
// Detects the spots of the first file and fits its lenslet grid, as for a reference image; then
// measures every further image against it and says, per image, how many lenslets were lost for
// each reason and, in the text, why each one was lost. An image that cannot be evaluated counts
// as not read.
int InspectSpots(const std::vector<std::string>& files, const TSHSensor& sensor,
                 const TSHOptions& options, bool json);

}  // namespace orvo

#pragma once

#include <string>

#include "shcore/measurement.h"

namespace orvo {

// Reads a ".shset" file. False with the user's message for a missing file, a file that is not a
// set or one with too many images; bad values fall back to their defaults. Throws
// std::runtime_error when the file exists but cannot be read.
bool ReadSetFile(const std::string& path, TSHMeasurement& measurement, std::string& error);

// Writes the measurement as a ".shset" file with paths relative to its folder, through
// path + ".tmp" and an atomic replace, so a reader sees the old set or the complete new one.
// The title is written on one line, each line break (CR LF, CR or LF) as " | ", and read back
// the same way. Throws std::runtime_error on failure, and before writing anything when a file
// name holds a line break.
void WriteSetFile(const TSHMeasurement& measurement, const std::string& path);

}  // namespace orvo

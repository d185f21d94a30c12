#pragma once

#include <filesystem>
#include <string>

#include "shcore/lattice.h"
#include "shcore/parameters.h"

namespace orvo {

// Writes the sensor and, for a measured reference, its grid and spots. The JSON layout is
// used for a ".json" extension (any case), the line text layout otherwise. Throws
// std::runtime_error when the file cannot be written.
void WriteCalibrationFile(const std::filesystem::path& path, const TSHSensor& sensor,
                          const TSHReference& reference);

// The file content that WriteCalibrationFile writes, with `created` as the date text.
std::string CalibrationFileContent(bool json, const TSHSensor& sensor,
                                   const TSHReference& reference, const std::string& created);

// Reads a calibration file of either layout. Sensor values found overwrite those of `sensor`;
// has_sensor tells whether pitch, lenslet focal length and pixel size were all there. A
// sensor-only file succeeds with an invalid reference. Never throws for bad content.
bool ReadCalibrationFile(const std::filesystem::path& path, TSHSensor& sensor, bool& has_sensor,
                         TSHReference& reference, std::string& error);

// ReadCalibrationFile on content already in memory; file_name names the source.
bool ParseCalibrationContent(const std::string& content, const std::string& file_name,
                             TSHSensor& sensor, bool& has_sensor, TSHReference& reference,
                             std::string& error);

}  // namespace orvo

// libFuzzer target: the calibration file reader, text and JSON layouts. The first byte picks
// the file name's extension.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shcore/calibration_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  orvo::TSHSensor sensor;
  bool has_sensor = false;
  orvo::TSHReference reference;
  std::string error;
  const bool ok = orvo::ParseCalibrationContent(content, data[0] % 2 ? "cal.json" : "cal.txt",
                                                sensor, has_sensor, reference, error);
  if (ok != error.empty()) __builtin_trap();
  return 0;
}

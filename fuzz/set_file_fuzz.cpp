// libFuzzer target: the measurement set reader, and a written set read back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_file.h"
#include "shcore/set_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = orvo::fuzz::InputFile(data, size, ".shset");
  orvo::TSHMeasurement measurement;
  std::string error;
  bool ok = false;
  try {
    ok = orvo::ReadSetFile(file, measurement, error);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (ok != error.empty()) __builtin_trap();
  if (!ok) return 0;
  // What was read must survive a save: the same images and title come back.
  const std::string copy = file + ".copy.shset";
  try {
    orvo::WriteSetFile(measurement, copy);
  } catch (const std::runtime_error&) {
    return 0;  // a file name with a line break is refused before anything is written
  }
  orvo::TSHMeasurement again;
  if (!orvo::ReadSetFile(copy, again, error)) __builtin_trap();
  if (again.Images.size() != measurement.Images.size() || again.Title != measurement.Title) {
    __builtin_trap();
  }
  return 0;
}

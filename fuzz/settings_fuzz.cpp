// libFuzzer target: the program's settings file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/settings.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = orvo::fuzz::InputFile(data, size, ".ini");
  orvo::TOrvoSettings settings;
  // A std::runtime_error counts as an orderly refusal of malformed settings; an exception of
  // another type escapes the target and libFuzzer records a crash.
  try {
    orvo::LoadSettings(file, settings);
  } catch (const std::runtime_error&) {
  }
  return 0;
}

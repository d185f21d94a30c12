#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo {

// The host job as given on the command line.
struct TOrvoContract {
  bool Active = false;
  std::string JobFile;  // absolute path of the job's set file
  std::string OutDir;   // absolute, ending with the path separator; empty when not given
  bool Batch = false;
  bool Setup = false;  // never together with Batch
  int32_t ParentPid = 0;
};

// Applies the job options to every argument in order; the later of two equal options wins.
TOrvoContract ParseContract(const std::vector<std::string>& args);

}  // namespace orvo

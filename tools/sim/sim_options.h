#pragma once

#include <string>
#include <vector>

#include "sim/sim_params.h"

namespace orvo {

struct TSimCommand {
  bool Help = false;
  std::string Folder = "orvowave-sim-set";
  TSimParams Params = DefaultSimParams();
};

// Reads the command-line arguments (without the program name) into `command`, starting from the
// defaults. Returns an empty text, or a message for the first bad option; the parameters are
// then validated as a whole (ValidateSimParams).
std::string ParseSimOptions(const std::vector<std::string>& args, TSimCommand& command);

std::string SimHelpText();

}  // namespace orvo

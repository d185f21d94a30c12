#pragma once

#include <string>
#include <vector>

namespace orvo {

// Each command prints what the program reads from its files and returns the exit code:
// 0 when every file was read, 1 otherwise.
int InspectImages(const std::vector<std::string>& files, bool json);
int InspectSets(const std::vector<std::string>& files, bool json);

}  // namespace orvo

#pragma once

#include <filesystem>

namespace orvo {

// The folder that holds the running executable; empty when the system does not tell.
std::filesystem::path ProgramFolder();

}  // namespace orvo

/*
 * Resolves the /proc/self/exe link to find the executable's folder, reporting failure as an empty
 * path instead of throwing.
 */
#include "common/platform_paths.h"

#include <system_error>

namespace orvo {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path();
}

}  // namespace orvo

#include "calibration/relative_paths.h"

#include <cctype>
#include <filesystem>

namespace orvo {

namespace {

// A Windows drive ("C:") or a leading backslash means nothing to this platform's paths; such a
// value is kept verbatim both ways, so a set made on Windows survives a round trip here.
bool KeptVerbatim(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
          path[1] == ':') ||
         (!path.empty() && path.front() == '\\');
#endif
}

}  // namespace

std::string ExpandPath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  return full.lexically_normal().string();
}

std::string PathRelativeTo(const std::string& path, const std::string& folder) {
  if (path.empty() || KeptVerbatim(path)) return path;
  const std::filesystem::path full = ExpandPath(path);
  const std::filesystem::path base = ExpandPath(folder);
  if (full.root_name() != base.root_name()) return full.string();
  const std::filesystem::path relative = full.lexically_relative(base);
  return relative.empty() ? full.string() : relative.string();
}

std::string PathFromFolder(const std::string& value, const std::string& folder) {
  if (value.empty()) return value;
  if (KeptVerbatim(value)) return value;
  if (value.front() == '/' || folder.empty()) return ExpandPath(value);
  return ExpandPath((std::filesystem::path(folder) / value).string());
}

}  // namespace orvo

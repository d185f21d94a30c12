#pragma once

#include <string>

namespace orvo {

// The absolute, normalised form of a path ("expanded").
std::string ExpandPath(const std::string& path);

// `path` expressed relative to `folder` (both expanded); absolute when they share no root.
std::string PathRelativeTo(const std::string& path, const std::string& folder);

// A stored path read back: a value with a drive ("C:") or a leading "/" or "\" stays as it is,
// any other one is joined to `folder` (when given); the result is expanded. Empty stays empty.
std::string PathFromFolder(const std::string& value, const std::string& folder);

}  // namespace orvo

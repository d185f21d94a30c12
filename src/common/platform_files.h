#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvo {

// Replaces `target` by `content` so that a reader sees either the old file or the complete new
// one: writes target + temp_suffix, flushes it to disk, renames it over the target and flushes
// the folder. Throws std::runtime_error (the temporary file removed) on any failure; the old
// file then stays as it was.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         const std::string& temp_suffix = ".tmp");

}  // namespace orvo

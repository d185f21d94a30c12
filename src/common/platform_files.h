#pragma once

#include <cstdint>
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

// Why `file` cannot be an input, or empty when it can: it must exist and be a regular file
// once links are resolved, so that a FIFO or a device never blocks or floods its reader.
std::string InputFileProblem(const std::filesystem::path& file);

// Reads the whole regular file `file` of at most `max_bytes` into `content`. False, with a
// message naming the file in `error`, when it is missing, not a regular file, larger than
// `max_bytes` or unreadable. A FIFO is refused without waiting for a writer.
bool ReadInputFile(const std::filesystem::path& file, uint64_t max_bytes, std::string& content,
                   std::string& error);

}  // namespace orvo

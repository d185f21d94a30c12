#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo {

// The step of a file replace that failed; rsDone when the target holds the new content.
enum class TReplaceStep {
  rsDone,
  rsRemoveTemporary,  // a left-over temporary file could not be removed
  rsCreate,           // the temporary file could not be created
  rsWrite,            // its content could not be written (a full disk, say)
  rsSync,             // it could not be flushed to disk
  rsRename,           // it could not be moved over the target
};

struct TReplaceOutcome {
  TReplaceStep FailedStep = TReplaceStep::rsDone;
  int Errno = 0;  // the system's error number of the failed step
  std::filesystem::path Temporary;
};

// Replaces `target` by `content` so that a reader sees either the old file or the complete new
// one: removes a left-over target + temp_suffix, creates it anew (never through a link planted
// there), writes and flushes it, renames it over the target and flushes the folder. On failure
// the temporary file is removed and the old target stays as it was. Never throws for a failure
// of the file system.
TReplaceOutcome ReplaceFile(const std::filesystem::path& target, std::string_view content,
                            const std::string& temp_suffix = ".tmp");

// ReplaceFile on names made beforehand: `temp` is the temporary file, `folder` the one to flush
// afterwards (empty: the current folder). Allocates nothing, so that a signal handler may call
// it. The failed step, with the system's error number in `error_number`.
TReplaceStep ReplaceFileSteps(const char* target, const char* temp, const char* folder,
                              std::string_view content, int& error_number);

// "Cannot create <temporary>: <reason>" and the like, for the failed step of `outcome`.
std::string ReplaceFailureText(const TReplaceOutcome& outcome, const std::filesystem::path& target);

// ReplaceFile that throws std::runtime_error with ReplaceFailureText on failure.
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

#include "common/platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvo {

namespace {

// Writes all of `content` to `fd`; false with errno set when the system refuses.
bool WriteAll(int fd, std::string_view content) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TReplaceStep ReplaceFileSteps(const char* target, const char* temp, const char* folder,
                              std::string_view content, int& error_number) {
  error_number = 0;
  // A left-over of a crashed run may be anything, even a link that points elsewhere; it goes,
  // and the new file is made by this call alone (O_EXCL) without following a link (O_NOFOLLOW).
  if (::unlink(temp) != 0 && errno != ENOENT) {
    error_number = errno;
    return TReplaceStep::rsRemoveTemporary;
  }
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_number = errno;
    return TReplaceStep::rsCreate;
  }
  TReplaceStep failed = TReplaceStep::rsDone;
  if (!WriteAll(fd, content)) {
    failed = TReplaceStep::rsWrite;
    error_number = errno;
  } else if (::fsync(fd) != 0) {
    failed = TReplaceStep::rsSync;
    error_number = errno;
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0 && failed == TReplaceStep::rsDone) {
    failed = TReplaceStep::rsWrite;
    error_number = errno;
  }
  if (failed == TReplaceStep::rsDone && ::rename(temp, target) != 0) {
    failed = TReplaceStep::rsRename;
    error_number = errno;
  }
  if (failed != TReplaceStep::rsDone) {
    ::unlink(temp);
    return failed;
  }
  const int dir = ::open(folder[0] != '\0' ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Best effort: the new file is already in place, and some file systems refuse a folder sync.
    ::fsync(dir);
    ::close(dir);
  }
  return TReplaceStep::rsDone;
}

TReplaceOutcome ReplaceFile(const std::filesystem::path& target, std::string_view content,
                            const std::string& temp_suffix) {
  TReplaceOutcome outcome;
  outcome.Temporary = target.string() + temp_suffix;
  outcome.FailedStep = ReplaceFileSteps(target.c_str(), outcome.Temporary.c_str(),
                                        target.parent_path().c_str(), content, outcome.Errno);
  return outcome;
}

std::string ReplaceFailureText(const TReplaceOutcome& outcome,
                               const std::filesystem::path& target) {
  const std::string reason = std::strerror(outcome.Errno);
  const std::string temp = outcome.Temporary.string();
  switch (outcome.FailedStep) {
    case TReplaceStep::rsDone:
      return "";
    case TReplaceStep::rsRemoveTemporary:
      return "Cannot remove " + temp + ": " + reason;
    case TReplaceStep::rsCreate:
      return "Cannot create " + temp + ": " + reason;
    case TReplaceStep::rsWrite:
      return "Cannot write " + temp + ": " + reason;
    case TReplaceStep::rsSync:
      return "Cannot flush " + temp + ": " + reason;
    case TReplaceStep::rsRename:
      return "Cannot replace " + target.string() + ": " + reason;
  }
  return "";
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         const std::string& temp_suffix) {
  const TReplaceOutcome outcome = ReplaceFile(target, content, temp_suffix);
  if (outcome.FailedStep != TReplaceStep::rsDone) {
    throw std::runtime_error(ReplaceFailureText(outcome, target));
  }
}

namespace {

std::string NotRegularText(const std::filesystem::path& file) {
  return "Not a regular file: " + file.string() + ".";
}

}  // namespace

std::string InputFileProblem(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    return "Cannot open " + file.string() + ": " + std::strerror(errno) + ".";
  }
  if (!S_ISREG(info.st_mode)) return NotRegularText(file);
  return "";
}

bool ReadInputFile(const std::filesystem::path& file, uint64_t max_bytes, std::string& content,
                   std::string& error) {
  content.clear();
  // Non-blocking, so that opening a FIFO returns at once and fstat can refuse it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "Cannot open " + file.string() + ": " + std::strerror(errno) + ".";
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = "Cannot read " + file.string() + ": " + std::strerror(errno) + ".";
  } else if (!S_ISREG(info.st_mode)) {
    error = NotRegularText(file);
    ok = false;
  } else if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    error = "File too large: " + file.string() + " (" + std::to_string(info.st_size) +
            " bytes, at most " + std::to_string(max_bytes) + ").";
    ok = false;
  }
  // A file that grows while it is read is cut at the limit plus one byte, and refused.
  while (ok) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read " + file.string() + ": " + std::strerror(errno) + ".";
      ok = false;
    } else if (n == 0) {
      break;
    } else if (content.size() + static_cast<uint64_t>(n) > max_bytes) {
      error = "File too large: " + file.string() + " (more than " + std::to_string(max_bytes) +
              " bytes).";
      ok = false;
    } else {
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) content.clear();
  return ok;
}

}  // namespace orvo

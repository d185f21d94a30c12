#include "common/platform_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace orvo {

namespace {

// The process id in the lock file open as `fd`, 0 when there is none (yet).
int ReadPid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  int pid = 0;
  const std::from_chars_result read = std::from_chars(text, text + n, pid);
  return read.ec == std::errc() && pid > 0 ? pid : 0;
}

}  // namespace

TFileLock::TFileLock(const std::filesystem::path& file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = "cannot open " + file.string() + ": " + std::strerror(errno);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = TState::lsHeld;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The id only serves the message of a second process; the lock holds without it.
    const bool noted = ::ftruncate(fd_, 0) == 0 &&
                       ::pwrite(fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    static_cast<void>(noted);
    return;
  }
  if (errno != EWOULDBLOCK) {
    error_ = "cannot lock " + file.string() + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  state_ = TState::lsBusy;
  // The holder writes its id just after it took the lock; give it a moment to do so.
  for (int attempt = 0; attempt < 50 && holder_pid_ == 0; ++attempt) {
    holder_pid_ = ReadPid(fd_);
    if (holder_pid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd_);
  fd_ = -1;
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace orvo

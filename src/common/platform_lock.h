#pragma once

#include <filesystem>
#include <string>

namespace orvo {

// An exclusive lock on a lock file (flock), held until the object is destroyed or the process
// ends, even by a crash. The holder writes its process id into the file, so that whoever finds
// the lock taken can say by whom. The lock file itself is left in place: removing it would let
// a third process lock a new file while the second still holds the old one.
class TFileLock {
 public:
  enum class TState { lsHeld, lsBusy, lsFailed };

  // Creates `file` when missing and tries to lock it without waiting; never follows a link.
  explicit TFileLock(const std::filesystem::path& file);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  TState State() const { return state_; }
  // lsBusy: the process id the holder wrote, 0 when it cannot be read.
  int HolderPid() const { return holder_pid_; }
  // lsFailed: why the file could not be opened or locked.
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  TState state_ = TState::lsFailed;
  int holder_pid_ = 0;
  std::string error_;
};

}  // namespace orvo

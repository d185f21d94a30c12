/*
 * Exercises TFileLock on real files in a test folder. While one lock object holds a file, a second
 * one is refused and names the holder's pid, both in the same process and in a forked child.
 * Destroying the holder frees the lock but leaves the file on disk. A path that cannot be opened
 * gives lsFailed instead of lsBusy.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/platform_lock.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
 protected:
  testing::TestFolder dir_;
};

TEST_F(FileLockTest, SecondLockIsRefusedWithTheHoldersIdUntilTheFirstGoes) {
  const fs::path file = dir_ / "job.lock";
  // The optional lets reset() destroy the lock midway through the test.
  std::optional<TFileLock> first(std::in_place, file);
  ASSERT_EQ(first->State(), TFileLock::TState::lsHeld) << first->Error();
  {
    const TFileLock second(file);
    EXPECT_EQ(second.State(), TFileLock::TState::lsBusy);
    EXPECT_EQ(second.HolderPid(), ::getpid());
  }
  // Another process meets the same lock.
  const pid_t child = ::fork();
  // The child leaves through _exit, so it runs no inherited destructors or gtest reporting; its
  // verdict travels in the exit status.
  if (child == 0) {
    const TFileLock other(file);
    ::_exit(other.State() == TFileLock::TState::lsBusy && other.HolderPid() == ::getppid() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.reset();
  const TFileLock again(file);
  EXPECT_EQ(again.State(), TFileLock::TState::lsHeld);
  EXPECT_TRUE(fs::exists(file)) << "the lock file stays in place";
}

TEST_F(FileLockTest, LockFileThatCannotBeOpenedFails) {
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, dir_ / "link.lock");
  const TFileLock through_link(dir_ / "link.lock");
  EXPECT_EQ(through_link.State(), TFileLock::TState::lsFailed);
  EXPECT_NE(through_link.Error().find("link.lock"), std::string::npos) << through_link.Error();
  const TFileLock no_folder(dir_ / "missing" / "job.lock");
  EXPECT_EQ(no_folder.State(), TFileLock::TState::lsFailed);
  // Still the 7 bytes of "keep me": the refused link did not truncate its target.
  EXPECT_EQ(fs::file_size(victim), 7u);
}

}  // namespace
}  // namespace orvo

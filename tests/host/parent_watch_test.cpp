#include "host/parent_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

namespace orvo {
namespace {

TEST(ParentWatchTest, InvalidAndOwnIds) {
  EXPECT_FALSE(ParentAlive(0));
  EXPECT_FALSE(ParentAlive(-7));
  EXPECT_FALSE(ParentAlive(INT_MAX));  // above any pid the system hands out
  EXPECT_TRUE(ParentAlive(static_cast<int32_t>(getpid())));
  EXPECT_TRUE(ParentAlive(static_cast<int32_t>(getpid())));
}

TEST(ParentWatchTest, ProcessEndsWhileWatched) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(ParentAlive(child));  // takes the handle
  EXPECT_TRUE(ParentAlive(child));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  // Not yet reaped: a zombie has ended all the same. Wait for the kernel to mark it.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(ParentAlive(child));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(ParentAlive(child));

  // Another id drops the old handle; a process already gone at the first look stays gone.
  EXPECT_TRUE(ParentAlive(static_cast<int32_t>(getpid())));
  EXPECT_FALSE(ParentAlive(child));
}

}  // namespace
}  // namespace orvo

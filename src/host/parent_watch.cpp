#include "host/parent_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace orvo {

namespace {

struct TParentWatch {
  std::mutex Lock;
  int32_t Pid = 0;
  int Fd = -1;        // pidfd of Pid, -1 when none could be opened
  bool Gone = false;  // Pid named no process when it was opened
};

TParentWatch& Watch() {
  static TParentWatch watch;
  return watch;
}

int OpenPidFd(int32_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

bool ParentAlive(int32_t pid) {
  if (pid < 1) return false;
  TParentWatch& w = Watch();
  std::lock_guard<std::mutex> guard(w.Lock);
  if (pid != w.Pid) {
    if (w.Fd >= 0) ::close(w.Fd);
    w.Pid = pid;
    w.Fd = OpenPidFd(pid);
    // A process that is already gone stays gone, even when its id is handed out again.
    w.Gone = w.Fd < 0 && (errno == ESRCH || errno == EINVAL);
  }
  if (w.Gone) return false;
  if (w.Fd >= 0) {
    // The pidfd becomes readable when the process has ended.
    pollfd p{w.Fd, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 0;
  }
  // No pidfd (an old kernel, or no descriptor left): ask by id, which cannot tell a reused id.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace orvo

// The program entry of orvowave: reads the command line and opens the main window (with the
// files it names, an interactive host job or a scripted test-set run), runs a host batch job
// headless, or answers --help and --version without starting Qt at all.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/command_line.h"
#include "app/settings.h"
#include "common/platform_memory.h"
#include "gui/font_fit.h"
#include "gui/main_form.h"
#include "host/batch_guard.h"
#include "host/contract.h"

namespace {

#ifndef ORVO_APP_ID
#define ORVO_APP_ID ""
#endif

// Idle OpenMP threads are to sleep at once rather than spin for more work. Reference, images,
// analysis and pictures follow each other quickly, each with teams of its own, and the
// spinning threads of one step took the cores (of this virtual machine, at least) from the
// next: a job of a reference and five images of 1280 x 960 took 306 ms with spinning threads
// and 280 ms with sleeping ones, the restart included. libgomp reads the policy only as it is
// loaded, so the program starts once more with it set (about 6 ms); a policy of the user's own
// is kept, and a failed restart goes on as it is.
void RestartWithSleepingOpenMpThreads(char** argv) {
#if defined(__linux__)
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) {
    return;
  }
  // The program's own path rather than /proc/self/exe, which would rename the process "exe".
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !std::filesystem::is_regular_file(self, error)) return;
  if (::setenv("OMP_WAIT_POLICY", "passive", 1) == 0) ::execv(self.c_str(), argv);
#else
  (void)argv;
#endif
}

// True when `folder` is a directory (not a link to one) owned by this user and closed to all
// others; a folder of ours with looser rights is tightened.
bool IsPrivateFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  const bool closed = ours && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  return closed;
}

// Qt wants the runtime folder that a login session provides; a job started by a service, by
// cron or as root often has none, and Qt then warns on every start, which lands in the host's
// log. Such a process gets a folder of its own in the temporary folder: created with mode 0700,
// and used only when it is a real folder owned by this user, so another user cannot plant one.
void ProvideRuntimeFolder() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string folder = base + "/orvowave-runtime-" + std::to_string(::geteuid());
  ::mkdir(folder.c_str(), 0700);
  if (!IsPrivateFolder(folder)) {
    // Taken by someone else: a fresh folder that only mkdtemp can have made.
    folder += "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return;
  }
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder));
}

// Exit code 0, or 1 when standard output could not take the text (a full disk, a closed pipe).
int PrintText(const std::string& text) {
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

#ifdef ORVO_TEST_HOOKS
// Test builds only: ORVO_TEST_THROW_AT names a status text at which the job raises an
// exception that nothing catches, so the tests can watch the batch guard end the job.
class TTestHookHost : public orvo::TBatchJobHost {
 public:
  explicit TTestHookHost(std::string throw_at) : throw_at_(std::move(throw_at)) {}
  void Status(const std::string& text) override {
    TBatchJobHost::Status(text);
    if (!throw_at_.empty() && text.rfind(throw_at_, 0) == 0) {
      throw std::runtime_error("injected failure at \"" + text + "\"");
    }
  }

 private:
  std::string throw_at_;
};
#endif

int RunHeadlessBatchJob(int argc, char** argv, const orvo::TOrvoContract& contract) {
  // The pictures of the protocol need a QGuiApplication; the offscreen platform needs no
  // display, so the job runs on a server or a cluster node too.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(orvo::kModule);
  orvo::InstallBatchGuard(contract, orvo::kModule, orvo::ProgramVersion());
#ifdef ORVO_TEST_HOOKS
  const char* throw_at = std::getenv("ORVO_TEST_THROW_AT");
  TTestHookHost host(throw_at != nullptr ? throw_at : "");
#else
  orvo::TBatchJobHost host;
#endif
  return orvo::RunJob(contract, host);
}

int RunWindow(int argc, char** argv, const orvo::TCommandLine& command_line,
              const orvo::TOrvoContract& contract, orvo::TStartMode mode) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(orvo::kModule);
  // Lets the desktop match the window to the installed menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(ORVO_APP_ID));
  orvo::InstallFontFit();
  orvo::TSHMainForm window;
  window.show();
  switch (mode) {
    case orvo::TStartMode::TestSet:
      window.StartTestSet(command_line.TestSetSpec);
      break;
    case orvo::TStartMode::Job:
      window.StartJob(contract);
      break;
    case orvo::TStartMode::OpenFiles:
      window.OpenFiles(command_line.Files);
      break;
    case orvo::TStartMode::Interactive:
      break;
  }
  const int code = app.exec();
  return window.ExitCode() != 0 ? window.ExitCode() : code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before Qt or the evaluation start threads: the images in work share few allocator arenas.
  orvo::TuneAllocatorForImages();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const orvo::TCommandLine command_line = orvo::ParseCommandLine(args);
  if (command_line.Help) return PrintText(orvo::UsageText(orvo::UserGuideFile(orvo::kModule)));
  if (command_line.Version) return PrintText("orvowave " + orvo::ProgramVersion() + "\n");
  RestartWithSleepingOpenMpThreads(argv);
  ProvideRuntimeFolder();
  const orvo::TOrvoContract& contract = command_line.Contract;
  const orvo::TStartMode mode = orvo::ChooseStartMode(command_line);
  if (mode == orvo::TStartMode::Job && contract.Batch) {
    return RunHeadlessBatchJob(argc, argv, contract);
  }
  return RunWindow(argc, argv, command_line, contract, mode);
}

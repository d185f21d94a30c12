// The program entry of orvowave: reads the command line and opens the main window (with the
// files it names, an interactive host job or a scripted test-set run), or runs a host batch job
// headless.

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/command_line.h"
#include "app/settings.h"
#include "gui/font_fit.h"
#include "gui/main_form.h"
#include "host/batch_guard.h"
#include "host/contract.h"

namespace {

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
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const orvo::TCommandLine command_line = orvo::ParseCommandLine(args);
  const orvo::TOrvoContract contract = orvo::ParseContractFromCommandLine(argc, argv);
  const orvo::TStartMode mode = orvo::ChooseStartMode(command_line, contract);
  if (mode == orvo::TStartMode::Job && contract.Batch) {
    return RunHeadlessBatchJob(argc, argv, contract);
  }
  return RunWindow(argc, argv, command_line, contract, mode);
}

// The program entry of orvowave: reads the command line and opens the main window with the files
// it names, or runs a host batch job headless.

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

// The interactive host job, its set-up variant and the scripted test-set run come with the
// protocol printing; until then they end here.
int ModeUnavailable(const char* mode) {
  std::fprintf(stderr,
               "orvowave: %s is not available in this build; run the window (orvowave [FILES]) "
               "or a host batch job (orvowave --job=SET --out=DIR --batch [--parent-pid=N])\n",
               mode);
  return 2;
}

int RunWindow(int argc, char** argv, const std::vector<std::string>& files) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(orvo::kModule);
  orvo::InstallFontFit();
  orvo::TSHMainForm window;
  window.show();
  if (!files.empty()) window.OpenFiles(files);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const orvo::TCommandLine command_line = orvo::ParseCommandLine(args);
  const orvo::TOrvoContract contract = orvo::ParseContractFromCommandLine(argc, argv);
  switch (orvo::ChooseStartMode(command_line, contract)) {
    case orvo::TStartMode::TestSet:
      return ModeUnavailable("the scripted test-set run");
    case orvo::TStartMode::Job:
      if (contract.Batch) return RunHeadlessBatchJob(argc, argv, contract);
      return ModeUnavailable("an interactive host job");
    case orvo::TStartMode::OpenFiles:
      return RunWindow(argc, argv, command_line.Files);
    case orvo::TStartMode::Interactive:
      break;
  }
  return RunWindow(argc, argv, {});
}

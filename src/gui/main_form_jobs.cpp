// The main window's host jobs and its scripted test-set run, both driven by the timer tmTest.

#include <QApplication>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/batch_job.h"
#include "common/platform_files.h"
#include "gui/dialogs.h"
#include "gui/main_form.h"
#include "host/contract_files.h"
#include "host/parent_watch.h"
#include "report/protocol_files.h"
#include "report/wft_export.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

// RunJobTick shows this when the contract asks for Setup. The saving it promises happens in
// MayClose, so the two have to agree.
constexpr char kSetupStatus[] =
    "OrvoDesk: complete the parameters of the test and evaluate - the set is saved into the job "
    "when this window is closed.";

// The test-set run's codes.
constexpr int kTestSetDone = 0;
constexpr int kTestSetAnalysisFailed = 1;
// RunTestSet does not try the analysis after this, but it still saves the tab pictures and
// test-set.txt.
constexpr int kTestSetNotOpened = 2;
// Also covers a protocol or .wft file that could not be written, not just the printing itself.
constexpr int kTestSetPrintFailed = 3;

// Keeps empty parts, so n separators give n + 1 parts: "a;;pdf" at ';' gives "a", "" and "pdf". An
// empty text gives one empty part, which is why fields[0] in RunTestSet needs no check.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

// Only stores the contract and starts the timer. The set is opened at the first tick, from the
// event loop, when the window has already been told to show.
void TSHMainForm::StartJob(const TOrvoContract& contract) {
  session_.SetJobContract(contract);
  show();
  tmTest_.setInterval(300);
  tmTest_.start();
}

void TSHMainForm::StartTestSet(const std::string& script) {
  test_set_ = script;
  session_.SetAutomationMarker(script);
  show();
  tmTest_.setInterval(300);
  tmTest_.start();
}

// A test set takes precedence over a job. With neither, the tick does nothing.
void TSHMainForm::TestTimerTick() {
  if (!test_set_.empty()) {
    // RunTestSet calls processEvents and test_set_ stays filled, so a timer left running could
    // start the run again inside itself.
    tmTest_.stop();
    RunTestSet();
  } else if (session_.JobContract().Active) {
    RunJobTick();
  }
}

// The first tick opens the job. Later ticks, which come only when a parent process is named, do
// nothing but watch that process.
void TSHMainForm::RunJobTick() {
  const TOrvoContract& contract = session_.JobContract();
  if (job_started_) {
    if (contract.ParentPid > 0 && !ParentAlive(contract.ParentPid)) {
      // Set before close() because MayClose reads it: with the parent gone, a failed save no
      // longer raises a question.
      session_.SetParentGone(true);
      close();
    }
    return;
  }
  job_started_ = true;
  tmTest_.stop();
  if (contract.ParentPid > 0) ParentAlive(contract.ParentPid);
  if (!contract.OutDir.empty()) {
    std::error_code ec;
    fs::create_directories(contract.OutDir, ec);
    // Removed before "loading" is reported, so that a result left by an earlier run is not taken
    // for this one's. A missing file is no error here.
    fs::remove(fs::path(contract.OutDir) / "result.ini", ec);
    WriteContractStatus(contract.OutDir, "loading", 0, "");
  }
  // MayClose writes back to the job file only when this is true, so a set that failed to open is
  // not overwritten.
  if (!contract.JobFile.empty()) set_opened_from_job_ = session_.OpenSet(contract.JobFile);
  if (contract.Setup) {
    ShowTab(TSessionTab::SensorAndCalibration);
    Status(kSetupStatus);
  }
  if (!contract.OutDir.empty()) WriteContractStatus(contract.OutDir, "open", 0, "");
  // Without a parent the timer stays stopped after this first tick.
  if (contract.ParentPid > 0) {
    tmTest_.setInterval(2000);
    tmTest_.start();
  }
}

bool TSHMainForm::WriteInteractiveJobOutputs(std::string& error) {
  const TOrvoContract& contract = session_.JobContract();
  const TJobOutputSource source{session_.Measurement(), session_.Reference(), session_.Result(),
                                session_.Optics(), session_.SelectedImage()};
  return WriteJobOutputs(contract.OutDir, contract.JobFile, source, error);
}

// A setup job whose set was really opened is saved back without asking. In every other case the
// session's own discard question decides.
bool TSHMainForm::MayClose() {
  const TOrvoContract& contract = session_.JobContract();
  if (!(contract.Active && contract.Setup && !contract.JobFile.empty() && set_opened_from_job_)) {
    return session_.ConfirmDiscard();
  }
  // The save is tried first even when the parent is gone; its absence only excuses a failure.
  if (session_.SaveSetTo(contract.JobFile) || session_.ParentGone()) return true;
  return AskYesNo(this, "Save set",
                  "The set was not saved into the OrvoDesk job.\r\nClose anyway (the changes are "
                  "lost)?");
}

// Opens the set, analyses it quietly and leaves in the output folder (the temporary folder when
// none is given) the pictures of the three tabs, the text protocol with its pictures, the .wft
// export, the printed protocol when a third field asks for it, and test-set.txt with the code
// and its message. The third field names the printer; "pdf" prints into protocol-print.pdf
// without one.
void TSHMainForm::RunTestSet() {
  const std::vector<std::string> fields = SplitAt(test_set_, ';');
  const std::string set = fields[0];
  const fs::path out =
      fields.size() > 1 && !fields[1].empty() ? fs::path(fields[1]) : fs::temp_directory_path();
  const std::string print = fields.size() > 2 ? fields[2] : "";
  std::error_code ec;
  fs::create_directories(out, ec);
  // The first failure stays in code: the later output steps run only while it is still
  // kTestSetDone.
  int code = kTestSetDone;
  std::string message = "done";
  if (!session_.OpenSet(set)) {
    code = kTestSetNotOpened;
    message = "set not opened: " + set;
  } else if (!session_.Analyze(true)) {
    code = kTestSetAnalysisFailed;
    message = "analysis failed: " + session_.LastError();
    // Keeps the message on one line of test-set.txt: "a\r\nb" becomes "a | b". Looking at at + 1
    // is valid on the last character too, where the string yields its terminating null.
    for (size_t at; (at = message.find_first_of("\r\n")) != std::string::npos;) {
      message.replace(at, message[at] == '\r' && message[at + 1] == '\n' ? 2 : 1, " | ");
    }
  }
  const char* kTabNames[] = {"sensor", "images", "result"};
  for (int tab = 0; tab < 3; ++tab) {
    tabs_->setCurrentIndex(tab);
    // Lets the newly shown tab get its layout first, since RedrawChangedPictures compares the
    // boxes' present sizes with the drawn ones.
    QApplication::processEvents();
    RedrawChangedPictures();
    grab().save(
        QString::fromStdString((out / (std::string("tab-") + kTabNames[tab] + ".png")).string()));
  }
  if (code == kTestSetDone) {
    try {
      SaveProtocolFiles(out / "protocol.txt", session_.Measurement(), session_.Reference(),
                        session_.Result(), session_.Optics(), version_, session_.SelectedImage());
      ExportWft(out / "wavefront.wft", session_.Result(), session_.Measurement());
    } catch (const std::exception& e) {
      code = kTestSetPrintFailed;
      message = std::string("outputs not written: ") + e.what();
    }
  }
  if (code == kTestSetDone && !print.empty()) {
    std::string text;
    TProtocolHeader header;
    TProtocolPictures pictures;
    ProtocolContents(text, header, pictures);
    // Lowered for the comparison only, so "PDF" works as well, while a printer name is passed on
    // as it was written.
    std::string lower = print;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string error =
        PrintProtocolTo(this, text, header, pictures, lower == "pdf" ? "" : print,
                        (out / "protocol-print.pdf").string());
    if (!error.empty()) {
      code = kTestSetPrintFailed;
      message = "print failed: " + error;
    }
  }
  try {
    WriteFileAtomically(out / "test-set.txt",
                        "code=" + std::to_string(code) + "\r\nmessage=" + message + "\r\n");
  } catch (const std::exception&) {
    // The exit code still tells the caller how the run ended.
  }
  exit_code_ = code;
  close();
}

}  // namespace orvo

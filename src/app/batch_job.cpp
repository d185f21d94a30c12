#include "app/batch_job.h"

#include <filesystem>
#include <system_error>

#include "app/analysis_session.h"
#include "app/settings.h"
#include "host/contract_files.h"
#include "host/parent_watch.h"
#include "report/protocol_files.h"
#include "report/protocol_pdf.h"
#include "report/wft_export.h"
#include "shcore/figures.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

constexpr char kProtocolFile[] = "protocol.txt";
constexpr char kWftFile[] = "wavefront.wft";
constexpr char kPdfTitle[] = "OrvoWave protocol";

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The output folder with its parents, and no result.ini of an earlier job. Failures are left
// to the writes that follow, which report them.
void PrepareOutDir(const std::string& out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  fs::remove(fs::path(out_dir) / "result.ini", ec);
}

TOrvoContractResult SuccessResult(const std::string& job_file, const TJobOutputSource& source) {
  TOrvoContractResult r = InitContractResult(kModule, ProgramVersion());
  const TSHResult& result = source.Result;
  r.Status = "ok";
  r.Reliability = ReliabilityName(result.Reliability);
  r.Warnings = result.Warnings;
  r.WavelengthNm = source.Measurement.Sensor.WavelengthNm;
  r.DiameterMm = source.Measurement.System.DiameterMm;
  r.Surface = false;
  r.RmsNm = result.RmsNm;
  r.PvNm = result.PvNm;
  r.Strehl = result.Strehl;
  r.RmsUncNm = result.RmsUncNm;
  r.SetFile = job_file;
  r.WftFile = kWftFile;
  r.ProtocolFile = kProtocolFile;
  return r;
}

// Steps 2 to 4 of writing the outputs; throws with the reason.
void WriteOutputFiles(const std::string& out_dir, const std::string& job_file,
                      const TJobOutputSource& source) {
  const fs::path folder(out_dir);
  // The PDF is made from the text and pictures this very save writes, so the three agree.
  const TProtocolSaveResult protocol =
      SaveProtocolPdf(folder / kProtocolFile, kPdfTitle, [&](const fs::path& text_file) {
        SaveProtocolFiles(text_file, source.Measurement, source.Reference, source.Result,
                          source.Optics, ProgramVersion(), source.SelectedImage);
      });
  if (!protocol.Ok) throw std::runtime_error(protocol.Error);
  ExportWft(folder / kWftFile, source.Result, source.Measurement);
  std::string error;
  if (!WriteContractResult(out_dir, SuccessResult(job_file, source), error)) {
    throw std::runtime_error(error);
  }
}

}  // namespace

void TBatchJobHost::Status(const std::string& text) { last_status_ = text; }

void TBatchJobHost::Warning(const std::string&, const std::string&) {}

bool TBatchJobHost::Confirm(const std::string&, const std::string&) { return true; }

bool WriteJobOutputs(const std::string& out_dir, const std::string& job_file,
                     const TJobOutputSource& source, std::string& error) {
  WriteContractStatus(out_dir, "writing", 90, "");
  try {
    WriteOutputFiles(out_dir, job_file, source);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  if (!error.empty()) {
    WriteContractStatus(out_dir, "failed", 100, error);
    return false;
  }
  WriteContractStatus(out_dir, "done", 100, "");
  return true;
}

int RunJob(const TOrvoContract& contract, TBatchJobHost& host) {
  const std::string& out_dir = contract.OutDir;
  // Takes the handle on the host process while it surely runs; a batch job does not watch it.
  if (contract.ParentPid > 0) ParentAlive(contract.ParentPid);
  if (!out_dir.empty()) {
    PrepareOutDir(out_dir);
    WriteContractStatus(out_dir, "loading", 0, "");
  }

  AnalysisSession session(host);
  session.SetAutomationMarker("--batch");
  session.SetJobContract(contract);
  int code = kJobDone;
  std::string output_error;
  if (StopRequested(out_dir)) {
    code = kJobStopped;
  } else if (contract.JobFile.empty() || !session.OpenSet(contract.JobFile)) {
    code = kJobSetNotOpened;
  } else {
    if (!out_dir.empty()) WriteContractStatus(out_dir, "analysing", 30, "");
    if (StopRequested(out_dir)) {
      code = kJobStopped;
    } else if (!session.Analyze(true)) {
      code = kJobAnalysisFailed;
    } else if (!out_dir.empty()) {
      const TJobOutputSource source{session.Measurement(), session.Reference(), session.Result(),
                                    session.Optics(), session.SelectedImage()};
      if (!WriteJobOutputs(out_dir, contract.JobFile, source, output_error)) {
        code = kJobOutputsNotWritten;
      }
    }
  }
  if (code == kJobDone || out_dir.empty()) return code;

  TOrvoContractResult failure = InitContractResult(kModule, ProgramVersion());
  switch (code) {
    case kJobSetNotOpened:
      failure.Warnings = "set not opened: " + contract.JobFile;
      break;
    case kJobOutputsNotWritten:
      failure.Warnings = "outputs not written: " + output_error;
      break;
    case kJobStopped:
      failure.Status = "stopped";
      break;
    default:
      failure.Warnings = session.Result().ErrorText;
      if (failure.Warnings.empty()) failure.Warnings = Trimmed(host.LastStatus());
      if (failure.Warnings.empty()) failure.Warnings = "analysis failed";
      break;
  }
  failure.SetFile = contract.JobFile;
  std::string ignored;
  WriteContractResult(out_dir, failure, ignored);
  if (code == kJobStopped) {
    WriteContractStatus(out_dir, "stopped", 100, "");
  } else {
    WriteContractStatus(out_dir, "failed", 100, failure.Warnings);
  }
  return code;
}

}  // namespace orvo

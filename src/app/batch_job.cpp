#include "app/batch_job.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/analysis_session.h"
#include "app/image_failures.h"
#include "app/result_json.h"
#include "app/settings.h"
#include "common/platform_lock.h"
#include "common/platform_time.h"
#include "common/text.h"
#include "host/contract_files.h"
#include "host/parent_watch.h"
#include "optics/zernike.h"
#include "report/draw_canvas.h"
#include "report/protocol_files.h"
#include "report/protocol_pdf.h"
#include "report/result_pictures.h"
#include "report/wft_export.h"
#include "shcore/figures.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

constexpr char kProtocolFile[] = "protocol.txt";
constexpr char kPdfFile[] = "protocol.pdf";
constexpr char kWftFile[] = "wavefront.wft";
constexpr char kResultJsonFile[] = "result.json";
constexpr char kPdfTitle[] = "OrvoWave protocol";

// The protocol's pictures of an earlier analysis: one of fewer images draws fewer pictures, and
// the old ones would pass for its own.
void RemovePictures(const fs::path& folder) {
  const std::string stem = fs::path(kProtocolFile).stem().string();
  std::error_code ec;
  for (const TResultPictureFile& picture : kResultPictureFiles) {
    fs::remove(folder / (stem + picture.Suffix), ec);
  }
}

// Neither the result files nor the pictures of an earlier job. Failures are left to the writes
// that follow, which report them.
void PrepareOutDir(const std::string& out_dir) {
  const fs::path folder(out_dir);
  std::error_code ec;
  fs::remove(folder / "result.ini", ec);
  fs::remove(folder / kResultJsonFile, ec);
  RemovePictures(folder);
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
  for (int j = 1; j < result.ModeCount; ++j) {
    const TZernikeNM nm = ZernikeNM(j);
    const auto k = static_cast<size_t>(j);
    r.Zernike.push_back({nm.n, nm.m, k < result.CoefNm.size() ? result.CoefNm[k] : NAN,
                         k < result.CoefSigmaNm.size() ? result.CoefSigmaNm[k] : NAN});
  }
  return r;
}

// Steps 2 to 4 of writing the outputs. Every output that can be written is, so that one that
// cannot (the PDF, say) costs no other; the first failure is then thrown. result.ini, which
// tells the host that the job succeeded, is written only when everything else was.
void WriteOutputFiles(const std::string& out_dir, const std::string& job_file,
                      const TJobOutputSource& source) {
  const fs::path folder(out_dir);
  std::string first_error;
  std::vector<std::string> written;
  const auto attempt = [&](const auto& write) {
    try {
      write();
    } catch (const std::exception& e) {
      if (first_error.empty()) first_error = e.what();
    }
  };
  RemovePictures(folder);
  // The wavefront file needs nothing of the protocol, so it is written while the protocol is.
  std::future<std::string> wft = std::async(std::launch::async, [&]() -> std::string {
    try {
      ExportWft(folder / kWftFile, source.Result, source.Measurement);
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  });
  attempt([&] {
    // The PDF is made from the text and pictures this very save writes, so the three agree.
    bool text_saved = false;
    const TProtocolSaveResult protocol =
        SaveProtocolPdf(folder / kProtocolFile, kPdfTitle, [&](const fs::path& text_file) {
          SaveProtocolFiles(text_file, source.Measurement, source.Reference, source.Result,
                            source.Optics, ProgramVersion(), source.SelectedImage);
          text_saved = true;
        });
    if (text_saved) written.push_back(kProtocolFile);
    // The pictures of earlier analyses were removed, so those found are this one's.
    for (const fs::path& picture : ListProtocolPictures(folder / kProtocolFile, std::nullopt)) {
      written.push_back(picture.filename().string());
    }
    if (!protocol.Ok) throw std::runtime_error(protocol.Error);
    written.push_back(kPdfFile);
  });
  const std::string wft_error = wft.get();
  if (wft_error.empty()) {
    written.push_back(kWftFile);
  } else if (first_error.empty()) {
    first_error = wft_error;
  }
  attempt([&] {
    const TResultJsonContext context{ProgramVersion(), job_file, LocalTimeText("%Y-%m-%d %H:%M:%S"),
                                     written};
    WriteResultJson(folder / kResultJsonFile, source.Measurement, source.Reference, source.Result,
                    source.Optics, context);
  });
  if (!first_error.empty()) throw std::runtime_error(first_error);
  std::string error;
  if (!WriteContractResult(out_dir, SuccessResult(job_file, source), error)) {
    throw std::runtime_error(error);
  }
}

}  // namespace

void TBatchJobHost::Status(const std::string& text) { last_status_ = text; }

bool TBatchJobHost::StopRequested() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stop_seen_ || out_dir_.empty()) return stop_seen_;
  const TClock::time_point now = TClock::now();
  if (now - stop_checked_ < std::chrono::milliseconds(100)) return false;
  stop_checked_ = now;
  stop_seen_ = orvo::StopRequested(out_dir_);
  return stop_seen_;
}

void TBatchJobHost::Progress(int done, int total) {
  if (total <= 0) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (out_dir_.empty()) return;
  const int percent = 30 + 60 * std::clamp(done, 0, total) / total;
  const TClock::time_point now = TClock::now();
  // The first report only starts the clock: "analysing" at 30 % was written just before.
  if (percent_written_ < 0) {
    percent_written_ = 30;
    progress_written_ = now;
  }
  if (percent == percent_written_ || now - progress_written_ < std::chrono::milliseconds(250)) {
    return;
  }
  WriteContractStatus(out_dir_, "analysing", percent, "");
  percent_written_ = percent;
  progress_written_ = now;
}

void TBatchJobHost::SetJobFolder(const std::string& out_dir) {
  const std::lock_guard<std::mutex> lock(mutex_);
  out_dir_ = out_dir;
}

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
  std::optional<TFileLock> lock;
  if (!out_dir.empty()) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    lock.emplace(JobLockFile(out_dir));
    // The folder is another job's, or none can be had: nothing in it is touched, so the
    // reason goes to standard error only.
    if (lock->State() == TFileLock::TState::lsBusy) {
      std::cerr << "output folder in use by process " << lock->HolderPid() << "\n";
      return kJobOutputsNotWritten;
    }
    if (lock->State() == TFileLock::TState::lsFailed) {
      std::cerr << "output folder not locked: " << lock->Error() << "\n";
      return kJobOutputsNotWritten;
    }
    PrepareOutDir(out_dir);
    WriteContractStatus(out_dir, "loading", 0, "");
  }
  host.SetJobFolder(out_dir);

  // The pictures' font is loaded while the set is evaluated.
  std::future<void> fonts;
  try {
    fonts = std::async(std::launch::async, LoadPictureFonts);
  } catch (const std::system_error&) {
    // No thread to be had: the first picture loads it.
  }
  AnalysisSession session(host);
  session.SetAutomationMarker("--batch");
  session.SetReferencePictureKept(false);
  session.SetReferenceBuiltOnOpen(false);
  session.SetJobContract(contract);
  int code = kJobDone;
  std::string output_error;
  if (host.StopRequested()) {
    code = kJobStopped;
  } else if (contract.JobFile.empty()) {
    code = kJobSetNotOpened;
  } else if (!session.OpenSet(contract.JobFile)) {
    // Opening gives up between the images when the host asks it to.
    code = host.StopRequested() ? kJobStopped : kJobSetNotOpened;
  } else {
    if (!out_dir.empty()) WriteContractStatus(out_dir, "analysing", 30, "");
    if (StopRequested(out_dir)) {
      code = kJobStopped;
    } else if (!session.Analyze(true)) {
      code = host.StopRequested() ? kJobStopped : kJobAnalysisFailed;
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
      // The window shows each image's reason in its note; the host has only this text.
      if (failure.Warnings.empty() && session.Reference().Valid) {
        failure.Warnings = NoImageEvaluatedText(session.Measurement());
      }
      if (failure.Warnings.empty()) {
        failure.Warnings = std::string(TrimWhitespace(host.LastStatus()));
      }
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

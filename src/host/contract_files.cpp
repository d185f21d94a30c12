/*
 * Composes the text of status.ini and result.ini, hands both to ReplaceFile to be put in place,
 * and gives the stop marker and the lock file their paths in the same folder. The text builders
 * take the time as an argument and touch no file, while the writers supply the local time.
 * Progress reports drop their failures, but a result that cannot be written is reported to the
 * caller with a reason.
 */
#include "host/contract_files.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/ini_document.h"
#include "common/numbers.h"
#include "common/platform_files.h"
#include "common/platform_time.h"
#include "common/text.h"

namespace orvo {

namespace fs = std::filesystem;

namespace {

std::string WithSeparator(const std::string& folder) {
  // An empty folder stays empty: adding a separator would turn "status.ini" into "/status.ini" in
  // the root folder.
  if (folder.empty() || folder.back() == fs::path::preferred_separator) return folder;
  return folder + fs::path::preferred_separator;
}

std::string Number(double value) { return FormatGeneral(value, 10); }

}  // namespace

TOrvoContractResult InitContractResult(const std::string& module, const std::string& version) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  TOrvoContractResult r;
  r.Module = module;
  r.Version = version;
  r.Status = "failed";
  // The struct's own defaults are 0, which would read as a measured value, so every quantity
  // starts as NaN until the job has computed it.
  r.WavelengthNm = r.DiameterMm = r.RmsNm = r.PvNm = r.Strehl = r.RmsUncNm = nan;
  return r;
}

std::string ContractStatusText(const std::string& phase, int percent, const std::string& error,
                               const std::string& time) {
  // Phase and error go through OneLine because a line break inside them would start a new INI
  // line. The time is inserted as given, so it must already be a single line.
  return "[Status]\r\nPhase=" + OneLine(phase) + "\r\nPercent=" + std::to_string(percent) +
         "\r\nError=" + OneLine(error) + "\r\nTime=" + time + "\r\n";
}

void WriteContractStatus(const std::string& out_dir, const std::string& phase, int percent,
                         const std::string& error) {
  if (out_dir.empty()) return;
  try {
    const std::string text =
        ContractStatusText(phase, percent, error, LocalTimeText("%Y-%m-%d %H:%M:%S"));
    // Replaced whole, so a host that polls it never reads an empty or half file. A failure
    // leaves the previous phase; a job never fails over its progress report.
    ReplaceFile(WithSeparator(out_dir) + "status.ini", text);
#ifdef ORVO_TEST_HOOKS
    // Test builds: every status text also goes to the file ORVO_TEST_STATUS_LOG names, since
    // the file itself keeps only the last one.
    if (const char* log = std::getenv("ORVO_TEST_STATUS_LOG")) {
      std::ofstream(log, std::ios::binary | std::ios::app) << text;
    }
#endif
  } catch (...) {
    // Only a failed allocation can get here.
  }
}

std::string ContractResultText(const TOrvoContractResult& result, const std::string& time) {
  IniDocument doc;
  auto put = [&doc](const char* section, const char* key, const std::string& value) {
    // Warnings may hold several lines separated by CR LF, but an INI value ends with its line, so
    // every value passes through OneLine here.
    IniWrite(doc, section, key, OneLine(value));
  };
  put("Result", "Contract", "1");
  put("Result", "Module", result.Module);
  put("Result", "Version", result.Version);
  put("Result", "Status", result.Status);
  put("Result", "Reliability", result.Reliability);
  put("Result", "Warnings", result.Warnings);
  put("Result", "WavelengthNm", Number(result.WavelengthNm));
  put("Result", "DiameterMm", Number(result.DiameterMm));
  put("Result", "Surface", result.Surface ? "1" : "0");
  put("Result", "RmsNm", Number(result.RmsNm));
  put("Result", "PvNm", Number(result.PvNm));
  put("Result", "Strehl", Number(result.Strehl));
  put("Result", "RmsUncNm", Number(result.RmsUncNm));
  put("Result", "Time", time);
  put("Result", "Set", result.SetFile);
  put("Files", "Wft", result.WftFile);
  put("Files", "Protocol", result.ProtocolFile);
  for (const TOrvoZernikeTerm& term : result.Zernike) {
    // The sign of M stays in the key: N = 2 and M = -2 give "Z2_-2".
    const std::string key = "Z" + std::to_string(term.N) + "_" + std::to_string(term.M);
    put("Zernike", key.c_str(), Number(term.CoefNm) + "; " + Number(term.SigmaNm));
  }
  return IniText(doc);
}

bool WriteContractResult(const std::string& out_dir, const TOrvoContractResult& result,
                         std::string& error) {
  error.clear();
  const std::string folder = WithSeparator(out_dir);
  const std::string final_name = folder + "result.ini";
  try {
    // An empty folder means the current directory, which needs the name "." because an empty path
    // cannot be created.
    fs::create_directories(folder.empty() ? "." : folder);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  const TReplaceOutcome outcome =
      ReplaceFile(final_name, ContractResultText(result, LocalTimeText("%Y-%m-%d %H:%M:%S")));
  switch (outcome.FailedStep) {
    case TReplaceStep::rsDone:
      return true;
    // Here the new text was written but could not take the final name. The other failures concern
    // the temporary file, and their message uses the errno kept in the outcome, since later calls
    // may have changed the global one.
    case TReplaceStep::rsRename:
      error = "cannot replace " + final_name;
      return false;
    default:
      error = "cannot write " + outcome.Temporary.string() + ": " + std::strerror(outcome.Errno);
      return false;
  }
}

bool StopRequested(const std::string& out_dir) {
  // Without this check an empty folder would look for a file "stop" in the current directory.
  if (out_dir.empty()) return false;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link named "stop" counts as a
  // request. With the error code a failed lookup does not throw, and a missing file gives false.
  return fs::exists(fs::symlink_status(WithSeparator(out_dir) + "stop", ec));
}

std::string JobLockFile(const std::string& out_dir) {
  return WithSeparator(out_dir) + "orvowave.lock";
}

}  // namespace orvo

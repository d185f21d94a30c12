#include "host/contract_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "common/ini_document.h"
#include "common/numbers.h"
#include "common/platform_time.h"

namespace orvo {

namespace fs = std::filesystem;

namespace {

std::string WithSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == fs::path::preferred_separator) return folder;
  return folder + fs::path::preferred_separator;
}

std::string Number(double value) { return FormatGeneral(value, 10); }

// Writes the whole file and flushes it to disk, so the rename that follows publishes complete
// data even after a power cut.
void WriteSynced(const std::string& file, const std::string& content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file + ": " + std::strerror(errno));
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("cannot write " + file + ": " + reason);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const std::string reason = std::strerror(errno);
  if (::close(fd) != 0 || !synced) throw std::runtime_error("cannot write " + file + ": " + reason);
}

void SyncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: some file systems refuse to sync a folder
    ::close(dir);
  }
}

}  // namespace

TOrvoContractResult InitContractResult(const std::string& module, const std::string& version) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  TOrvoContractResult r;
  r.Module = module;
  r.Version = version;
  r.Status = "failed";
  r.WavelengthNm = r.DiameterMm = r.RmsNm = r.PvNm = r.Strehl = r.RmsUncNm = nan;
  return r;
}

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += " | ";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string ContractStatusText(const std::string& phase, int percent, const std::string& error,
                               const std::string& time) {
  return "[Status]\r\nPhase=" + OneLine(phase) + "\r\nPercent=" + std::to_string(percent) +
         "\r\nError=" + OneLine(error) + "\r\nTime=" + time + "\r\n";
}

void WriteContractStatus(const std::string& out_dir, const std::string& phase, int percent,
                         const std::string& error) {
  if (out_dir.empty()) return;
  try {
    const std::string text =
        ContractStatusText(phase, percent, error, LocalTimeText("%Y-%m-%d %H:%M:%S"));
    std::ofstream out(WithSeparator(out_dir) + "status.ini", std::ios::binary | std::ios::trunc);
    out << text;
  } catch (...) {
    // The host then reads the previous phase; a job never fails over its progress report.
  }
}

std::string ContractResultText(const TOrvoContractResult& result, const std::string& time) {
  IniDocument doc;
  auto put = [&doc](const char* section, const char* key, const std::string& value) {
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
  const std::string temp_name = final_name + ".tmp";
  try {
    fs::create_directories(folder.empty() ? "." : folder);
    // A left-over from a crashed run may be anything, even a link that points elsewhere.
    fs::remove(temp_name);
    WriteSynced(temp_name, ContractResultText(result, LocalTimeText("%Y-%m-%d %H:%M:%S")));
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (std::rename(temp_name.c_str(), final_name.c_str()) != 0) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(temp_name, ec))) {
      error = "cannot replace " + final_name;
      fs::remove(temp_name, ec);
    } else {
      error = "cannot write " + temp_name;
    }
    return false;
  }
  SyncFolder(folder.empty() ? "." : folder);
  return true;
}

bool StopRequested(const std::string& out_dir) {
  if (out_dir.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(WithSeparator(out_dir) + "stop", ec));
}

}  // namespace orvo

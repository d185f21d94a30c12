#pragma once

// The files through which a host job reports to OrvoDesk: status.ini, result.ini, the stop
// marker and the job's lock file, all in the job's output folder.

#include <string>
#include <vector>

namespace orvo {

// One Zernike term of result.ini's [Zernike] section: key Z<N>_<M>, value "<coef>; <sigma>".
struct TOrvoZernikeTerm {
  int N = 0;
  int M = 0;
  double CoefNm = 0;
  double SigmaNm = 0;
};

// What result.ini holds.
struct TOrvoContractResult {
  std::string Module;
  std::string Version;
  std::string Status;  // "ok", "failed" or "stopped"
  std::string Reliability;
  std::string Warnings;  // lines separated by CR LF
  double WavelengthNm = 0;
  double DiameterMm = 0;
  bool Surface = false;
  double RmsNm = 0;
  double PvNm = 0;
  double Strehl = 0;
  double RmsUncNm = 0;
  std::string SetFile;
  std::string WftFile;       // relative to the output folder
  std::string ProtocolFile;  // relative to the output folder
  // The coefficients on the pupil's orthonormal basis [nm], written after [Files] in their
  // order; a failed job has none and no [Zernike] section.
  std::vector<TOrvoZernikeTerm> Zernike;
};

// Status "failed", the numbers NaN, Surface false, the other texts empty.
TOrvoContractResult InitContractResult(const std::string& module, const std::string& version);

// Replaces status.ini whole (through status.ini.tmp), so a host that polls it never reads an
// empty or half file. Does nothing for an empty folder and never throws: a failure leaves the
// old file and no temporary one.
void WriteContractStatus(const std::string& out_dir, const std::string& phase, int percent,
                         const std::string& error);

// Writes result.ini through result.ini.tmp and an atomic replace, creating the folder when
// missing. False with the reason in `error` when it could not be written; never throws.
bool WriteContractResult(const std::string& out_dir, const TOrvoContractResult& result,
                         std::string& error);

// The text status.ini holds, its time stamp `time` ("yyyy-mm-dd hh:nn:ss").
std::string ContractStatusText(const std::string& phase, int percent, const std::string& error,
                               const std::string& time);
// The text result.ini holds for `result`, its time stamp `time` ("yyyy-mm-dd hh:nn:ss").
std::string ContractResultText(const TOrvoContractResult& result, const std::string& time);

// True when the host has created the file "stop" in the output folder.
bool StopRequested(const std::string& out_dir);

// The lock file a job holds in its output folder for its whole run, so that two jobs never mix
// their files in one folder.
std::string JobLockFile(const std::string& out_dir);

}  // namespace orvo

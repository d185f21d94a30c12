#pragma once

// The host batch job: open the job's set, analyse it, write the protocol, the wavefront file
// and result.ini into the output folder, and report every phase through status.ini.

#include <string>

#include "app/session_host.h"
#include "host/contract.h"
#include "optics/psf_mtf.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/result.h"

namespace orvo {

// The module name in the job files and the host's view of this program.
inline constexpr char kModule[] = "OrvoWave";

// The job codes, which a batch job ends the process with.
constexpr int kJobDone = 0;
constexpr int kJobAnalysisFailed = 1;
constexpr int kJobSetNotOpened = 2;
constexpr int kJobOutputsNotWritten = 3;
constexpr int kJobStopped = 4;

// The session host of a batch job: no boxes, no questions (the answer is always yes), and the
// last status text kept, since a failed analysis may have no other explanation.
class TBatchJobHost : public TSessionHost {
 public:
  void Status(const std::string& text) override;
  void Warning(const std::string& title, const std::string& text) override;
  bool Confirm(const std::string& title, const std::string& text) override;

  const std::string& LastStatus() const { return last_status_; }

 private:
  std::string last_status_;
};

// Runs the batch job of `contract` from its start to its end and returns the job code: opens
// the set, analyses it quietly and writes the outputs, with the phases loading → analysing →
// writing → done, or failed / stopped with result.ini saying why. A stop file in the output
// folder before the set is opened or before the analysis stops the job. result.ini, result.json
// and the protocol's pictures are deleted first, so the host never reads those of an earlier
// job. When no image could be evaluated, the failure names the first images' reasons.
int RunJob(const TOrvoContract& contract, TBatchJobHost& host);

// What a job writes its outputs from: the analysed measurement and its result.
struct TJobOutputSource {
  const TSHMeasurement& Measurement;
  const TSHReference& Reference;
  const TSHResult& Result;
  const TOpticsResult& Optics;
  int SelectedImage = -1;  // the image the spot picture shows
};

// Writes protocol.txt with its pictures, protocol.pdf, wavefront.wft, result.json and result.ini
// (with its [Zernike] section) into `out_dir`, with the phases "writing" and then "done" or
// "failed". Every output that can be written is; result.ini only when all the others were.
// False with the first failure's reason in `error`. Needs a QGuiApplication (the pictures).
bool WriteJobOutputs(const std::string& out_dir, const std::string& job_file,
                     const TJobOutputSource& source, std::string& error);

}  // namespace orvo

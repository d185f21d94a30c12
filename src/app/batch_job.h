#pragma once

// The host batch job: open the job's set, analyse it, write the protocol, the wavefront file
// and result.ini into the output folder, and report every phase through status.ini.

#include <chrono>
#include <mutex>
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
// last status text kept, since a failed analysis may have no other explanation. With a job
// folder it heeds the host's stop file and reports the evaluation's progress in status.ini.
class TBatchJobHost : public TSessionHost {
 public:
  void Status(const std::string& text) override;
  void Warning(const std::string& title, const std::string& text) override;
  bool Confirm(const std::string& title, const std::string& text) override;
  // True once the stop file of the job folder was seen; the folder is looked at no more often
  // than every 100 ms, so that asking between images costs nothing.
  bool StopRequested() override;
  // status.ini's Percent from 30 to 90 with the images evaluated (phase "analysing"), written
  // at most every 250 ms.
  void Progress(int done, int total) override;

  // The output folder whose stop file and status.ini the two above use; empty for none.
  void SetJobFolder(const std::string& out_dir);
  const std::string& LastStatus() const { return last_status_; }

 private:
  using TClock = std::chrono::steady_clock;

  std::string last_status_;
  // The evaluation may ask and report from the thread that gathers its results.
  std::mutex mutex_;
  std::string out_dir_;
  bool stop_seen_ = false;
  TClock::time_point stop_checked_;
  TClock::time_point progress_written_;
  int percent_written_ = -1;
};

// Runs the batch job of `contract` from its start to its end and returns the job code: opens
// the set, analyses it quietly and writes the outputs, with the phases loading → analysing →
// writing → done, or failed / stopped with result.ini saying why. The job holds the lock of its
// output folder for its whole run; a folder locked by another job ends it at once with code 3,
// the folder untouched and "output folder in use by process N" on standard error. A stop file
// in the output folder stops the job before the set is opened, between the images while they
// load and are evaluated, and between the stages of the analysis. result.ini, result.json and
// the protocol's pictures are deleted first, so the host never reads those of an earlier job.
// When no image could be evaluated, the failure names the first images' reasons.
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

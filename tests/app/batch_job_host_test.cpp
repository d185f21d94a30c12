// The session host of a batch job on its own: how it sees the host's stop file and how it
// reports the evaluation's progress in status.ini.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/batch_job.h"
#include "common/ini_document.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(BatchJobHost, StopFileIsSeenSoonAndStaysSeen) {
  const fs::path dir = testing::FreshTestFolder("orvo_job_host_");
  TBatchJobHost host;
  std::ofstream(dir / "stop").put('\n');
  EXPECT_FALSE(host.StopRequested()) << "a host without a job folder has no stop file";
  fs::remove(dir / "stop");
  host.SetJobFolder(dir.string() + "/");
  EXPECT_FALSE(host.StopRequested());

  std::ofstream(dir / "stop").put('\n');
  const Clock::time_point created = Clock::now();
  while (!host.StopRequested() && SecondsSince(created) < 5) {
  }
  // The folder is looked at every 100 ms.
  EXPECT_LT(SecondsSince(created), 0.5);
  fs::remove(dir / "stop");
  EXPECT_TRUE(host.StopRequested()) << "a stop once seen is not taken back";
  fs::remove_all(dir);
}

TEST(BatchJobHost, ProgressMovesThePercentAtMostEvery250Ms) {
  const fs::path dir = testing::FreshTestFolder("orvo_job_host_");
  TBatchJobHost idle;
  idle.Progress(5, 10);
  EXPECT_TRUE(fs::is_empty(dir)) << "no job folder, no status";

  TBatchJobHost host;
  host.SetJobFolder(dir.string());
  // 100 images over about 1.5 s; status.ini is looked at after every report, as often as
  // a host could poll it.
  struct TChange {
    double CallStart = 0;  // the report that wrote it started then
    double CallEnd = 0;    // and returned then
    int Percent = 0;
  };
  std::vector<TChange> changes;
  const Clock::time_point start = Clock::now();
  for (int done = 0; done <= 100; ++done) {
    const double call_start = SecondsSince(start);
    host.Progress(done, 100);
    const double call_end = SecondsSince(start);
    const IniDocument status = LoadIniFile(dir / "status.ini");
    const int percent = IniReadInteger(status, "Status", "Percent", -1);
    if (percent >= 0 && (changes.empty() || changes.back().Percent != percent)) {
      EXPECT_EQ(IniReadString(status, "Status", "Phase", ""), "analysing");
      changes.push_back({call_start, call_end, percent});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ASSERT_GE(changes.size(), 3u) << "over " << SecondsSince(start) << " s";
  EXPECT_LE(changes.size(), SecondsSince(start) / 0.25 + 1);
  for (size_t k = 0; k < changes.size(); ++k) {
    EXPECT_GT(changes[k].Percent, 30);
    EXPECT_LE(changes[k].Percent, 90);
    if (k > 0) {
      EXPECT_GT(changes[k].Percent, changes[k - 1].Percent);
      // The two writes lay within their reports; even as far apart as those allow, they must
      // be 250 ms apart.
      EXPECT_GE(changes[k].CallEnd - changes[k - 1].CallStart, 0.25) << "write " << k;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvo

// Many sets on one machine as the README shows it: one batch job per set through GNU parallel,
// each into its own output folder, each result that of its own set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "session_fixture.h"
#include "sim/sim_set.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// The value of `key` in an INI text, empty when it is not there.
std::string IniValue(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 2;
  return text.substr(begin, text.find_first_of("\r\n", begin) - begin);
}

bool GnuParallelInstalled() { return std::system("parallel --version > /dev/null 2>&1") == 0; }

TEST(ManySets, ThreeSetsThroughGnuParallelEachIntoItsOwnFolder) {
  if (!GnuParallelInstalled()) GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh)";
  testing::TestFolder folder;
  const fs::path sets = folder.path() / "sets";
  const fs::path results = folder.path() / "results";
  // Each set has its own astigmatism, so a result in another set's folder shows.
  const double astigmatism_nm[] = {30, 70, 110};
  double truth_rms_nm[3] = {};
  for (int k = 0; k < 3; ++k) {
    TSimParams p = test::SmallSimParams();
    p.ZernikeNm[5] = astigmatism_nm[k];
    p.Seed = 11 + k;
    WriteSimulatedSet(p, (sets / ("night" + std::to_string(k + 1))).string());
    truth_rms_nm[k] = SimWavefrontStats(MakeSimWavefront(p.ZernikeNm), 0).RmsNoDefocusNm;
  }

  // The README's command line, with two threads for each of the three jobs.
  const std::string command = "cd '" + folder.path().string() +
                              "' && OMP_NUM_THREADS=2 parallel --will-cite --jobs 3 "
                              "--joblog jobs.log '" ORVOWAVE_EXECUTABLE
                              " --job={}/measurement.shset --out=results/{/} --batch' "
                              "::: sets/* > parallel.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testing::FileText(folder.path() / "parallel.out");

  // One line per job besides the header, each with exit value 0 (the seventh column).
  std::istringstream log(testing::FileText(folder.path() / "jobs.log"));
  std::string line;
  std::getline(log, line);
  int jobs = 0;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int column = 0; column < 7; ++column) fields >> field;
    EXPECT_EQ(field, "0") << line;
    ++jobs;
  }
  EXPECT_EQ(jobs, 3);

  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("night" + std::to_string(k + 1));
    const fs::path out = results / ("night" + std::to_string(k + 1));
    const std::string result = testing::FileText(out / "result.ini");
    EXPECT_EQ(IniValue(result, "Status"), "ok");
    const std::string rms = IniValue(result, "RmsNm");
    ASSERT_FALSE(rms.empty()) << result;
    EXPECT_NEAR(std::stod(rms), truth_rms_nm[k], 0.05 * truth_rms_nm[k]);
    EXPECT_TRUE(fs::exists(out / "protocol.txt"));
    EXPECT_TRUE(fs::exists(out / "wavefront.wft"));
  }
}

}  // namespace
}  // namespace orvo

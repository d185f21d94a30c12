/*
 * Checks how ParseContract turns an argument list into paths, switches and the parent id of a
 * contract. One test follows a complete command line, the other runs a table of short lists
 * through the same parser. Expected paths are built from the working directory of the test
 * process, so it must not change between parsing and checking.
 */
#include "host/contract.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvo {
namespace {

namespace fs = std::filesystem;

TEST(ContractTest, FullJobIsAbsoluteWithTrailingSeparator) {
  const TOrvoContract c =
      ParseContract({"--job=jobs/a.shset", "--out=out", "--batch", "--parent-pid=4242"});
  EXPECT_TRUE(c.Active);
  EXPECT_EQ(c.JobFile, (fs::current_path() / "jobs/a.shset").string());
  EXPECT_EQ(c.OutDir, (fs::current_path() / "out").string() + "/");
  EXPECT_TRUE(c.Batch);
  EXPECT_FALSE(c.Setup);
  EXPECT_EQ(c.ParentPid, 4242);
}

TEST(ContractTest, OptionTable) {
  struct Case {
    std::vector<std::string> args;
    bool active, batch, setup;
    int pid;
    bool out_empty;
  } cases[] = {
      {{"--batch"}, false, true, false, 0, true},                  // no job, no folder: no job
      {{"--job=a.shset", "--out="}, true, false, false, 0, true},  // empty --out changes nothing
      {{"--out=/tmp/x/"}, true, false, false, 0, false},
      {{"--job=a.shset", "--batch", "--setup"}, true, true, false, 0, true},
      {{"--job=a.shset", "--setup"}, true, false, true, 0, true},
      {{"--job=a", "--parent-pid=abc"}, true, false, false, 0, true},
      {{"--job=a", "--parent-pid=1", "--parent-pid=77"}, true, false, false, 77, true},
      {{"--JOB=a", "--jobx=a", "--batch=1", "-batch", "plain.png"}, false, false, false, 0, true},
  };
  for (const Case& c : cases) {
    const TOrvoContract r = ParseContract(c.args);
    // The trace shows just the first argument, so rows that share it, such as those with
    // --job=a.shset, are told apart by the failing values.
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(r.Active, c.active);
    EXPECT_EQ(r.Batch, c.batch);
    // When --batch and --setup are both given, batch wins and Setup stays false.
    EXPECT_EQ(r.Setup, c.setup);
    EXPECT_EQ(r.ParentPid, c.pid);
    EXPECT_EQ(r.OutDir.empty(), c.out_empty);
  }
  EXPECT_EQ(ParseContract({"--out=/tmp/x/"}).OutDir, "/tmp/x/");
  // A repeated option takes its last value.
  EXPECT_EQ(ParseContract({"--job=/a/first", "--job=/b/second"}).JobFile, "/b/second");
}

}  // namespace
}  // namespace orvo

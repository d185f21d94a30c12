#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/platform_files.h"
#include "common/small_disk.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  testing::TestFolder dir_;
};

// A link left at the temporary name must not lead the new content into the file it points at.
TEST_F(ReplaceFileTest, LinkPlantedAtTheTemporaryNameIsRemovedNotFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  const fs::path target = dir_ / "result.ini";
  std::ofstream(target) << "old";
  fs::create_symlink(victim, dir_ / "result.ini.tmp");
  const TReplaceOutcome outcome = ReplaceFile(target, "new");
  EXPECT_EQ(outcome.FailedStep, TReplaceStep::rsDone);
  EXPECT_EQ(testing::FileText(victim), "keep me");
  EXPECT_EQ(testing::FileText(target), "new");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "result.ini.tmp")));

  // A link to a missing file is no different: nothing is created where it points.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "result.ini.tmp");
  EXPECT_EQ(ReplaceFile(target, "newer").FailedStep, TReplaceStep::rsDone);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_EQ(testing::FileText(target), "newer");
}

// Each failure names its step and the system's reason; the old file stays and no temporary
// file is left behind.
TEST_F(ReplaceFileTest, FailuresNameTheirStepAndLeaveTheOldFile) {
  const fs::path target = dir_ / "set.shset";
  std::ofstream(target) << "old";
  fs::create_directories(dir_ / "set.shset.tmp" / "inside");
  fs::create_directories(dir_ / "folder" / "inside");
  struct Case {
    const char* Name;
    fs::path Target;
    TReplaceStep Step;
    int Errno;
    std::string Text;
  };
  const Case cases[] = {
      {"a folder at the temporary name", target, TReplaceStep::rsRemoveTemporary, EISDIR,
       "Cannot remove " + target.string() + ".tmp: Is a directory"},
      {"no such folder", dir_ / "missing" / "x.ini", TReplaceStep::rsCreate, ENOENT,
       "Cannot create " + (dir_ / "missing" / "x.ini.tmp").string() +
           ": No such file or directory"},
      {"a folder as the target", dir_ / "folder", TReplaceStep::rsRename, 0,
       "Cannot replace " + (dir_ / "folder").string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReplaceOutcome outcome = ReplaceFile(c.Target, "new");
    EXPECT_EQ(outcome.FailedStep, c.Step);
    if (c.Errno != 0) {
      EXPECT_EQ(outcome.Errno, c.Errno);
    }
    EXPECT_EQ(outcome.Temporary, fs::path(c.Target.string() + ".tmp"));
    EXPECT_EQ(ReplaceFailureText(outcome, c.Target).rfind(c.Text, 0), 0u)
        << ReplaceFailureText(outcome, c.Target);
    EXPECT_THROW(WriteFileAtomically(c.Target, "new"), std::runtime_error);
  }
  EXPECT_EQ(testing::FileText(target), "old");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "folder.tmp"));
}

// On a really full disk the write fails, its temporary file goes (a 0-byte one would stay
// otherwise), the old file is whole, and the freed space takes the next, smaller file.
TEST_F(ReplaceFileTest, FullDiskKeepsTheOldFileAndLeavesNoTemporary) {
  const testing::TSmallDisk disk(dir_ / "disk", 64);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const fs::path target = dir_ / "disk" / "status.ini";
  ASSERT_EQ(ReplaceFile(target, "[Status]\r\nPhase=loading\r\n").FailedStep, TReplaceStep::rsDone);
  const TReplaceOutcome outcome = ReplaceFile(target, std::string(200 * 1024, 'x'));
  EXPECT_EQ(outcome.FailedStep, TReplaceStep::rsWrite);
  EXPECT_EQ(outcome.Errno, ENOSPC);
  EXPECT_EQ(ReplaceFailureText(outcome, target),
            "Cannot write " + target.string() + ".tmp: No space left on device");
  EXPECT_EQ(testing::FileText(target), "[Status]\r\nPhase=loading\r\n");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  EXPECT_EQ(ReplaceFile(target, std::string(40 * 1024, 'y')).FailedStep, TReplaceStep::rsDone);
  EXPECT_EQ(fs::file_size(target), 40u * 1024);
}

}  // namespace
}  // namespace orvo

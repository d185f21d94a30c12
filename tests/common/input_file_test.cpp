/*
 * Checks ReadInputFile and InputFileProblem against real files. Regular files and links to them
 * are read whole up to a byte limit, while a FIFO, a device, a folder, an oversized file or a
 * missing one is refused with an exact message. ReadInputFile returns success as a bool and fills
 * the caller's content and error strings; InputFileProblem takes no limit and returns just the
 * message, empty for a readable file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform_files.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(InputFile, ReadsRegularFilesAndLinksToThemWithinTheirLimit) {
  const fs::path dir = testing::FreshTestFolder("orvo_input_file_");
  WriteText(dir / "set.shset", "[Sensor]\r\nPitch=0.15\r\n");
  fs::create_symlink(dir / "set.shset", dir / "link.shset");
  for (const char* name : {"set.shset", "link.shset"}) {
    std::string content;
    std::string error;
    // The limit is inclusive: the text is exactly 22 bytes, 10 for the section line and 12 for the
    // key line, line ends counted.
    EXPECT_TRUE(ReadInputFile(dir / name, 22, content, error)) << error;
    EXPECT_EQ(content, "[Sensor]\r\nPitch=0.15\r\n");
    EXPECT_EQ(InputFileProblem(dir / name), "");
  }
}

// A FIFO must be refused at once (a blocking open would wait for a writer forever) and a
// device must not be read until memory runs out.
TEST(InputFile, RefusesWhatIsNotARegularFileOrTooLarge) {
  const fs::path dir = testing::FreshTestFolder("orvo_input_file_");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteText(dir / "big.shset", std::string(100, 'x'));
  struct Case {
    fs::path File;
    std::string Error;
  };
  const Case cases[] = {
      {dir / "fifo", "Not a regular file: " + (dir / "fifo").string() + "."},
      {"/dev/zero", "Not a regular file: /dev/zero."},
      {dir, "Not a regular file: " + dir.string() + "."},
      {dir / "big.shset",
       "File too large: " + (dir / "big.shset").string() + " (100 bytes, at most 99)."},
      {dir / "missing.shset",
       "Cannot open " + (dir / "missing.shset").string() + ": No such file or directory."},
  };
  for (const Case& c : cases) {
    // Starts non-empty, so the check for "" below proves that a refusal clears it.
    std::string content = "old";
    std::string error;
    // 99 is one byte below the size of big.shset, the smallest excess that must be refused.
    EXPECT_FALSE(ReadInputFile(c.File, 99, content, error)) << c.File;
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(content, "");
  }
  EXPECT_EQ(InputFileProblem(dir / "fifo"), "Not a regular file: " + (dir / "fifo").string() + ".");
  EXPECT_EQ(InputFileProblem("/dev/zero"), "Not a regular file: /dev/zero.");
}

}  // namespace
}  // namespace orvo

// The live folder: only new files whose size stayed the same over two looks are taken, each once.

#include "app/live_folder_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

void Append(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

class LiveFolderScan : public ::testing::Test {
 protected:
  std::vector<std::string> Complete(double now_s) {
    const TLiveScanResult result = ScanLiveFolder(scan_, now_s);
    EXPECT_EQ(result.Error, "");
    return result.Complete;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  testing::TestFolder dir_;
  TLiveFolderScan scan_;
};

// A file the camera program is still writing is not taken; once its size stays the same over two
// looks it is taken, and only once, until it is written again.
TEST_F(LiveFolderScan, TakesAFileOnceItsSizeStaysTheSame) {
  Append(dir_ / "before.png", "there before the start");
  scan_ = StartLiveFolderScan(dir_.path(), 0);
  ASSERT_EQ(scan_.SettleS, 0.2);

  Append(dir_ / "frame.png", "first half");
  EXPECT_TRUE(Complete(0.25).empty());  // first seen
  Append(dir_ / "frame.png", "second half");
  EXPECT_TRUE(Complete(0.5).empty());  // grew since
  EXPECT_TRUE(Complete(0.6).empty());  // the same size, but too soon after
  EXPECT_EQ(Complete(0.75), std::vector<std::string>{Path("frame.png")});
  EXPECT_TRUE(Complete(1.0).empty());
  EXPECT_TRUE(Complete(5.0).empty());

  // A camera program that keeps one name writes it again: a new frame.
  Append(dir_ / "frame.png", "next frame");
  EXPECT_TRUE(Complete(5.25).empty());
  EXPECT_EQ(Complete(5.5), std::vector<std::string>{Path("frame.png")});

  // So does one there before the start once it changes; an empty file is never complete.
  Append(dir_ / "before.png", " and written again");
  std::ofstream(dir_ / "empty.png").close();
  EXPECT_TRUE(Complete(6.0).empty());
  EXPECT_EQ(Complete(6.5), std::vector<std::string>{Path("before.png")});
  EXPECT_TRUE(Complete(9.0).empty());
}

// Several frames complete at one look come oldest first; files that are not images are named
// once in a note and never taken; folders and files that went away are left out.
TEST_F(LiveFolderScan, OrdersFramesAndNotesOtherFilesOnce) {
  scan_ = StartLiveFolderScan(dir_.path(), 0);
  const auto now = fs::file_time_type::clock::now();
  const std::pair<const char*, int> kFiles[] = {
      {"c.fits", -3}, {"a.tif", -1}, {"b.PNG", -2}, {"notes.txt", -4}, {"gone.png", -5}};
  for (const auto& [name, age_s] : kFiles) {
    Append(dir_ / name, "bytes");
    fs::last_write_time(dir_ / name, now + std::chrono::seconds(age_s));
  }
  fs::create_directory(dir_ / "sub.png");
  EXPECT_TRUE(ScanLiveFolder(scan_, 1).Complete.empty());
  fs::remove(dir_ / "gone.png");
  const TLiveScanResult result = ScanLiveFolder(scan_, 2);
  EXPECT_EQ(result.Complete,
            (std::vector<std::string>{Path("c.fits"), Path("b.PNG"), Path("a.tif")}));
  EXPECT_EQ(result.Notes, std::vector<std::string>{"notes.txt: not an image file - skipped"});
  EXPECT_EQ(scan_.Files.count("gone.png"), 0u);
  const TLiveScanResult again = ScanLiveFolder(scan_, 3);
  EXPECT_TRUE(again.Complete.empty());
  EXPECT_TRUE(again.Notes.empty());
}

// A folder that cannot be read (gone, or a network folder away for a moment) is an error of the
// look, and the scan takes up again when it is back.
TEST_F(LiveFolderScan, FolderThatGoesAwayIsAnErrorNotACrash) {
  const fs::path folder = dir_ / "camera";
  fs::create_directory(folder);
  scan_ = StartLiveFolderScan(folder, 0);
  fs::remove_all(folder);
  const TLiveScanResult gone = ScanLiveFolder(scan_, 1);
  EXPECT_TRUE(gone.Error.starts_with("The live folder cannot be read: " + folder.string()))
      << gone.Error;
  fs::create_directory(folder);
  Append(folder / "frame.xisf", "bytes");
  EXPECT_TRUE(Complete(2).empty());
  EXPECT_EQ(Complete(3), std::vector<std::string>{(folder / "frame.xisf").string()});
}

TEST(LiveImageName, TakesTheReadersExtensionsInAnyCase) {
  for (const char* name : {"a.fit", "a.FITS", "a.fts", "a.xisf", "a.png", "a.tiff", "a.TIF",
                           "a.jpg", "a.jpeg", "a.bmp", "a.CR2", "a.nef", "a.dng"}) {
    EXPECT_TRUE(IsLiveImageName(name)) << name;
  }
  for (const char* name : {"a.txt", "a.png.part", "a.tmp", "png", "a.json", "a~"}) {
    EXPECT_FALSE(IsLiveImageName(name)) << name;
  }
}

}  // namespace
}  // namespace orvo

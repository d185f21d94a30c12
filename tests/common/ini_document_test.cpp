#include "common/ini_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/platform_files.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

TEST(IniDocumentTest, LookupIgnoresCaseAndKeepsValuesAsStored) {
  const IniDocument doc = ParseIni(
      "[Sensor]\r\nPitchUm=150\r\nPixelUm= 5,5\r\nPath=C:\\a "
      "b\\c.png\r\n[Empty]\n[sensor]\nExtra=1\n");
  EXPECT_EQ(IniValue(doc, "SENSOR", "pitchum"), "150");
  EXPECT_EQ(IniValue(doc, "Sensor", "PixelUm"), " 5,5");
  EXPECT_DOUBLE_EQ(IniReadNumber(doc, "Sensor", "PixelUm", 0), 5.5);
  EXPECT_EQ(IniReadString(doc, "Sensor", "Path", ""), "C:\\a b\\c.png");
  EXPECT_EQ(IniReadString(doc, "Sensor", "Extra", ""), "1");  // a repeated section merges
  EXPECT_TRUE(IniHasSection(doc, "empty"));
  EXPECT_FALSE(IniValue(doc, "Sensor", "Missing").has_value());
  EXPECT_EQ(IniReadInteger(doc, "Sensor", "PitchUm", 0), 150);
  EXPECT_EQ(IniReadInteger(doc, "Sensor", "PixelUm", 7), 7);
  EXPECT_TRUE(IniReadBool(doc, "Sensor", "Extra", false));
  EXPECT_TRUE(IniReadBool(doc, "Sensor", "Missing", true));
}

TEST(IniDocumentTest, WriteKeepsOrderUnknownEntriesAndUsesCrLf) {
  IniDocument doc =
      ParseIni("; made by hand\n[B]\nz=1\n; note\n=no key\nunknown=keep me\n[A]\nx=2\n");
  IniWrite(doc, "b", "Z", "10");
  IniWrite(doc, "B", "new", "3");
  IniWrite(doc, "C", "k", "");
  IniEraseKey(doc, "A", "x");
  EXPECT_EQ(IniText(doc),
            "; made by hand\r\n\r\n[B]\r\nz=10\r\n; note\r\n=no key\r\nunknown=keep "
            "me\r\nnew=3\r\n\r\n[A]\r\n"
            "\r\n[C]\r\nk=\r\n");
  IniEraseSection(doc, "a");
  EXPECT_FALSE(IniHasSection(doc, "A"));
  // What is written reads back the same.
  const IniDocument again = ParseIni(IniText(doc));
  EXPECT_EQ(IniText(again), IniText(doc));
}

TEST(IniDocumentTest, SaveReplacesTheFileWhole) {
  const testing::TestFolder dir;
  const fs::path file = dir / "settings.cfg";
  IniDocument doc;
  IniWrite(doc, "Main", "Key", "value");
  SaveIniFile(doc, file);
  EXPECT_EQ(testing::FileText(file), "[Main]\r\nKey=value\r\n");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(IniReadString(LoadIniFile(file), "main", "key", ""), "value");
  EXPECT_TRUE(LoadIniFile(dir / "missing.cfg").Sections.empty());
}

// A FIFO or a device named as an INI file must not block or flood the reader: refused at once,
// like a file far larger than any set or settings file.
TEST(IniDocumentTest, LoadRefusesWhatIsNoRegularFileOfSensibleSize) {
  const testing::TestFolder dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.shset").c_str(), 0600), 0);
  std::ofstream(dir / "huge.cfg", std::ios::binary)
      << "[Main]\r\nKey=" << std::string(kMaxIniFileBytes, 'x') << "\r\n";
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "fifo.shset", "Not a regular file: " + (dir / "fifo.shset").string() + "."},
      {"/dev/zero", "Not a regular file: /dev/zero."},
      {dir / "huge.cfg", "File too large: " + (dir / "huge.cfg").string() + " ("},
  };
  for (const auto& [file, message] : cases) {
    try {
      LoadIniFile(file);
      ADD_FAILURE() << file << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

TEST(AtomicFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const testing::TestFolder dir;
  const fs::path file = dir / "set.shset";
  WriteFileAtomically(file, "old");
  // A folder in the way of the temporary file makes the write fail before the rename.
  fs::create_directory(file.string() + ".tmp");
  EXPECT_THROW(WriteFileAtomically(file, "new"), std::runtime_error);
  EXPECT_EQ(testing::FileText(file), "old");
  fs::remove(file.string() + ".tmp");
  // A folder as the target makes the rename fail; the temporary file is cleaned up.
  const fs::path folder_target = dir / "folder";
  fs::create_directories(folder_target / "inside");
  EXPECT_THROW(WriteFileAtomically(folder_target, "x"), std::runtime_error);
  EXPECT_FALSE(fs::exists(folder_target.string() + ".tmp"));
  WriteFileAtomically(file, "new");
  EXPECT_EQ(testing::FileText(file), "new");
}

}  // namespace
}  // namespace orvo

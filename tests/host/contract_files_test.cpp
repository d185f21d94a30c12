/*
 * Checks the text files through which a job reports, result.ini and status.ini, and the lookup of
 * the stop file. Several tests compare a file's text byte for byte, CRLF line ends and key order
 * included, once the time stamp has been replaced. Both writers go through a temporary name beside
 * the target, so the tests also plant links there, block the target with a folder, fill the disk
 * and read while writing goes on. WriteContractResult reports a failure by its return value and an
 * error text, while WriteContractStatus stays silent.
 */
#include "host/contract_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

#include "common/small_disk.h"
#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

class ContractFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("orvo_contract_");
    // Folders are passed both with this trailing slash and without it, and the functions have to
    // accept either form.
    out_ = dir_.string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The text with its "Time=" value replaced by "T", after checking its form.
  static std::string WithoutTime(std::string text) {
    static const std::regex time("Time=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, time)) << text;
    return m.empty() ? text : m.prefix().str() + "Time=T\r\n" + m.suffix().str();
  }

  fs::path dir_;
  std::string out_;
};

// Numbers are rounded to ten significant digits: 1/3 gives 0.3333333333, and 123456789012 becomes
// 1.234567890E11 and then loses its trailing zero. Infinity gives an empty value, and a CR LF pair
// inside a text becomes a single " | ".
TEST_F(ContractFilesTest, ResultKeysInOrderWithTheirFormats) {
  TOrvoContractResult r = InitContractResult("OrvoWave", "0.1.0");
  r.Status = "ok";
  r.Reliability = "NORMAL";
  r.Warnings = "Few images.\r\nTilt is large.\r\nSpots clipped.";
  r.WavelengthNm = 632.8;
  r.DiameterMm = 200;
  r.RmsNm = 1.0 / 3;
  r.PvNm = 123456789012.0;
  r.Strehl = 0.000001234;
  r.RmsUncNm = std::numeric_limits<double>::infinity();
  r.SetFile = "/jobs/mirror.shset";
  r.WftFile = "wavefront.wft";
  r.ProtocolFile = "protocol.txt";
  std::string error = "stale";
  ASSERT_TRUE(WriteContractResult(dir_.string(), r, error)) << error;  // no trailing separator
  EXPECT_EQ(error, "");
  EXPECT_EQ(
      WithoutTime(Read(dir_ / "result.ini")),
      "[Result]\r\nContract=1\r\nModule=OrvoWave\r\nVersion=0.1.0\r\nStatus=ok\r\n"
      "Reliability=NORMAL\r\nWarnings=Few images. | Tilt is large. | Spots clipped.\r\n"
      "WavelengthNm=632.8\r\nDiameterMm=200\r\nSurface=0\r\nRmsNm=0.3333333333\r\n"
      "PvNm=1.23456789E11\r\nStrehl=1.234E-6\r\nRmsUncNm=\r\nTime=T\r\n"
      "Set=/jobs/mirror.shset\r\n\r\n[Files]\r\nWft=wavefront.wft\r\nProtocol=protocol.txt\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "result.ini.tmp"));
}

// The first two numbers form the key and the last two the value, so {1, -1, 12.5, 0.25} gives
// Z1_-1=12.5; 0.25. A NaN leaves its place empty but keeps the separator. The comparison runs to
// the end of the text, so nothing may follow this section.
TEST_F(ContractFilesTest, ZernikeTermsFollowTheFilesSection) {
  TOrvoContractResult r = InitContractResult("OrvoWave", "0.1.0");
  r.Status = "ok";
  r.Zernike = {{1, -1, 12.5, 0.25},
               {2, 0, -3.0 / 7, std::numeric_limits<double>::quiet_NaN()},
               {4, 4, 1e-12, 2}};
  std::string error;
  ASSERT_TRUE(WriteContractResult(out_, r, error)) << error;
  const std::string text = Read(dir_ / "result.ini");
  const std::string files = "[Files]\r\nWft=\r\nProtocol=\r\n";
  ASSERT_NE(text.find(files), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find(files) + files.size()),
            "\r\n[Zernike]\r\nZ1_-1=12.5; 0.25\r\nZ2_0=-0.4285714286; \r\nZ4_4=1E-12; 2\r\n");
}

// The status starts as failed, and numbers that were not set are written as empty, not as 0. The
// folder new/sub does not exist before the call, so the writer has to create it.
TEST_F(ContractFilesTest, FreshResultIsFailedWithEmptyNumbers) {
  TOrvoContractResult r = InitContractResult("OrvoWave", "");
  r.Surface = true;
  r.Warnings = "bad\nline\rbreaks";  // lone LF and CR must not start new keys either
  // Written as it stands, this would put a second Status line into the file; the break has to
  // become a separator as in the warnings.
  r.SetFile = "/odd\r\nStatus=ok";
  std::string error;
  ASSERT_TRUE(WriteContractResult(out_ + "new/sub", r, error)) << error;
  EXPECT_EQ(WithoutTime(Read(dir_ / "new/sub/result.ini")),
            "[Result]\r\nContract=1\r\nModule=OrvoWave\r\nVersion=\r\nStatus=failed\r\n"
            "Reliability=\r\nWarnings=bad | line | breaks\r\nWavelengthNm=\r\nDiameterMm=\r\n"
            "Surface=1\r\nRmsNm=\r\nPvNm=\r\nStrehl=\r\nRmsUncNm=\r\nTime=T\r\n"
            "Set=/odd | Status=ok\r\n\r\n[Files]\r\nWft=\r\nProtocol=\r\n");
}

TEST_F(ContractFilesTest, LeftOverTemporaryFileIsRemovedFirst) {
  // A stale link must not lead the new content into another file.
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, dir_ / "result.ini.tmp");
  std::string error;
  ASSERT_TRUE(WriteContractResult(out_, InitContractResult("OrvoWave", "1"), error)) << error;
  EXPECT_EQ(Read(victim), "keep me");
  // symlink_status looks at the entry itself, so a planted link renamed to result.ini would be
  // caught even though its target is a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "result.ini")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "result.ini.tmp")));
}

TEST_F(ContractFilesTest, FailuresAreReportedNotThrown) {
  // A folder in the place of result.ini cannot be replaced.
  fs::create_directories(dir_ / "result.ini" / "inside");
  std::string error;
  EXPECT_FALSE(WriteContractResult(out_, InitContractResult("OrvoWave", "1"), error));
  EXPECT_EQ(error, "cannot replace " + out_ + "result.ini");
  EXPECT_FALSE(fs::exists(dir_ / "result.ini.tmp"));

  // An output folder below a plain file cannot be created.
  std::ofstream(dir_ / "plain") << "x";
  // Emptied so that the first message cannot satisfy the check below; the wording of this second
  // failure is left open.
  error.clear();
  EXPECT_FALSE(WriteContractResult(out_ + "plain/out", InitContractResult("OrvoWave", "1"), error));
  EXPECT_NE(error, "");
}

TEST_F(ContractFilesTest, ReaderNeverSeesAHalfWrittenResult) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string bad;
  std::thread reader([&] {
    while (!done.load()) {
      std::ifstream in(dir_ / "result.ini", std::ios::binary);
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      ++reads;
      // A whole file starts with these two lines and ends with the 23 bytes of the protocol line,
      // 9 + 12 + 2. The length is tested before substr, because a file of just the 22 leading
      // bytes would make size() - 23 wrap round.
      if (s.rfind("[Result]\r\nContract=1\r\n", 0) != 0 || s.size() < 40 ||
          s.substr(s.size() - 23) != "Protocol=protocol.txt\r\n") {
        bad = s;
        return;
      }
    }
  });
  std::string error;
  for (int i = 0; i < 200 && bad.empty(); ++i) {
    // The warning text is 100000 bytes long at i = 0, 199700 at i = 100 and 100697 at i = 101, so
    // the file shrinks as well as grows between writes.
    TOrvoContractResult r = InitContractResult("OrvoWave", std::to_string(i));
    // Large enough that a plain rewrite in place would be caught half-way.
    r.Warnings = std::string(100000 + static_cast<size_t>(i) * 997 % 100000, 'w');
    r.ProtocolFile = "protocol.txt";
    ASSERT_TRUE(WriteContractResult(out_, r, error)) << error;
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad, "") << "a reader saw an incomplete result.ini";
  // Without a single successful open, bad would be empty and the check above would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "result.ini.tmp"));
}

TEST_F(ContractFilesTest, StatusFileAndItsSilentFailures) {
  WriteContractStatus(out_, "failed", 100, "first\r\nsecond");
  EXPECT_EQ(WithoutTime(Read(dir_ / "status.ini")),
            "[Status]\r\nPhase=failed\r\nPercent=100\r\nError=first | second\r\nTime=T\r\n");
  WriteContractStatus(dir_.string(), "analysing", 30, "");
  EXPECT_EQ(WithoutTime(Read(dir_ / "status.ini")),
            "[Status]\r\nPhase=analysing\r\nPercent=30\r\nError=\r\nTime=T\r\n");

  // An empty folder name, a missing folder and a folder in the place of status.ini are passed over
  // without an exception. Unlike the result, the status does not create its folder.
  EXPECT_NO_THROW(WriteContractStatus("", "loading", 0, ""));
  EXPECT_NO_THROW(WriteContractStatus(out_ + "missing/", "loading", 0, ""));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  fs::create_directories(dir_ / "folder" / "status.ini");
  EXPECT_NO_THROW(WriteContractStatus(out_ + "folder", "loading", 0, ""));
}

TEST_F(ContractFilesTest, LinkAtTheStatusTemporaryNameIsNotFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, dir_ / "status.ini.tmp");
  WriteContractStatus(out_, "loading", 0, "");
  EXPECT_EQ(Read(victim), "keep me");
  EXPECT_EQ(Read(dir_ / "status.ini").rfind("[Status]\r\nPhase=loading\r\n", 0), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "status.ini.tmp")));
}

// A full disk: neither file is left empty under its final name nor as a temporary file; the
// status keeps its previous phase and result.ini says why it is missing.
TEST_F(ContractFilesTest, FullDiskLeavesNoEmptyOrTemporaryFile) {
  const testing::TSmallDisk disk(dir_ / "disk", 64);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string out = (dir_ / "disk").string() + "/";
  WriteContractStatus(out, "loading", 0, "");
  // Kept from before the disk is full, to show that the failed second write leaves the earlier
  // status whole.
  const std::string loading = Read(dir_ / "disk" / "status.ini");
  {
    // Fill the disk to its last byte.
    std::ofstream filler(dir_ / "disk" / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
    }
  }
  WriteContractStatus(out, "analysing", 30, "");
  EXPECT_EQ(Read(dir_ / "disk" / "status.ini"), loading);
  std::string error;
  EXPECT_FALSE(WriteContractResult(out, InitContractResult("OrvoWave", "1"), error));
  // The message names the temporary file, so the failure is met before anything appears under the
  // final name.
  EXPECT_EQ(error, "cannot write " + out + "result.ini.tmp: No space left on device");
  EXPECT_FALSE(fs::exists(dir_ / "disk" / "result.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "disk" / "result.ini.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "disk" / "status.ini.tmp"));
}

// Only a file named exactly stop counts, and it may be empty. Since stop.txt and Stop must not
// count, the test needs a file system that tells upper from lower case.
TEST_F(ContractFilesTest, StopFile) {
  EXPECT_FALSE(StopRequested(""));
  EXPECT_FALSE(StopRequested(out_));
  std::ofstream(dir_ / "stop.txt") << "";
  std::ofstream(dir_ / "Stop") << "";
  EXPECT_FALSE(StopRequested(out_));
  std::ofstream(dir_ / "stop") << "";
  EXPECT_TRUE(StopRequested(out_));
  EXPECT_TRUE(StopRequested(dir_.string()));
}

}  // namespace
}  // namespace orvo

/*
 * Checks that a batch job which dies of an uncaught exception or a crash signal still exits with
 * code 1 and leaves status.ini, result.ini and exception.txt in its output folder. The dying code
 * runs in a child process started by EXPECT_EXIT, and the parent then reads what the child wrote.
 * The child goes through the fixture's SetUp again, so both processes must arrive at the same
 * folder name. InstallBatchGuard is called inside the child, before the failure, and so leaves the
 * parent's own handlers alone.
 */
#include "host/batch_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/contract_files.h"
#include "test_folder.h"

namespace orvo {

// Out of line and with external linkage, so that the back-trace can name it (the test program
// exports its symbols).
__attribute__((noinline)) void ThrowForTheGuard() { throw std::runtime_error("disk on fire"); }

namespace {

namespace fs = std::filesystem;

class BatchGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This style starts the test program afresh for the child instead of going on after a bare
    // fork, which suits code that uses threads. GoogleTest restores its flags after a test, so
    // SetUp sets this one again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dir_ = testing::FreshTestFolder("orvo_guard_");
    contract_ = ParseContract({"--job=/jobs/m.shset", "--out=" + dir_.string(), "--batch"});
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // status.ini and result.ini of a job that failed with `error`, with a time stamp of now.
  void ExpectFailedJobFiles(const std::string& error) {
    const std::string status = Read(dir_ / "status.ini");
    std::smatch m;
    // The dot matches neither CR nor LF, so a line break inside the error would fail the match.
    // The text is held in a named string because m keeps iterators into it.
    ASSERT_TRUE(std::regex_match(status, m,
                                 std::regex("\\[Status\\]\r\nPhase=failed\r\nPercent=100\r\n"
                                            "Error=(.*)\r\nTime=(.*)\r\n")))
        << status;
    EXPECT_EQ(m[1], error);
    ExpectNow(m[2]);
    const std::string result = Read(dir_ / "result.ini");
    EXPECT_NE(result.find("[Result]\r\nContract=1\r\nModule=OrvoWave\r\nVersion=9.8.7\r\n"
                          "Status=failed\r\nReliability=\r\nWarnings=" +
                          error + "\r\nWavelengthNm=\r\n"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("\r\nSet=/jobs/m.shset\r\n"), std::string::npos) << result;
    ASSERT_TRUE(std::regex_search(result, m, std::regex("\r\nTime=([^\r]*)\r\n")));
    ExpectNow(m[1]);
    EXPECT_FALSE(fs::exists(dir_ / "result.ini.tmp"));
  }

  // A "yyyy-mm-dd hh:nn:ss" local time within a minute of now.
  static void ExpectNow(const std::string& text) {
    std::tm tm{};
    ASSERT_EQ(text.size(), 19u) << text;
    ASSERT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
    // Lets mktime work out whether daylight saving applies; with the 0 from tm{} a summer time
    // could come out an hour off and miss the 60 second limit.
    tm.tm_isdst = -1;
    EXPECT_LT(std::abs(std::difftime(std::mktime(&tm), std::time(nullptr))), 60) << text;
  }

  fs::path dir_;
  TOrvoContract contract_;
};

// The exception leaves the thread's function, which leads to std::terminate, so join never returns
// and the exit code comes from the guard.
TEST_F(BatchGuardTest, UncaughtExceptionFailsTheJob) {
  EXPECT_EXIT(
      {
        InstallBatchGuard(contract_, "OrvoWave", "9.8.7");
        std::thread([] { ThrowForTheGuard(); }).join();
      },
      ::testing::ExitedWithCode(1), "unexpected error: std::runtime_error: disk on fire");
  const std::string error = "unexpected error: std::runtime_error: disk on fire";
  ExpectFailedJobFiles(error);
  const std::string trace = Read(dir_ / "exception.txt");
  EXPECT_EQ(trace.rfind(error + "\r\nraised at 0x", 0), 0u) << trace;
  // The raise site heads the stack, named, and the stack goes on below it.
  std::smatch m;
  // Group 1 is the raise address and group 2 the text of frame 0. If the address were 0x4012ab,
  // frame 0 would have to contain [0x4012ab] as well as the function's name with an offset.
  ASSERT_TRUE(
      std::regex_search(trace, m, std::regex("raised at (0x[0-9a-f]+)\r\n#0  ([^\r]*)\r\n#1 ")))
      << trace;
  EXPECT_NE(m[2].str().find("(orvo::ThrowForTheGuard()+0x"), std::string::npos) << trace;
  EXPECT_NE(m[2].str().find("[" + m[1].str() + "]"), std::string::npos) << trace;
}

TEST_F(BatchGuardTest, ErrorTexts) {
  EXPECT_EQ(UnexpectedErrorText(std::make_exception_ptr(std::out_of_range("index 7"))),
            "unexpected error: std::out_of_range: index 7");
  EXPECT_EQ(UnexpectedErrorText(std::make_exception_ptr(42)),
            "unexpected error: int: not a standard exception");
  EXPECT_EQ(UnexpectedErrorText(nullptr),
            "unexpected error: std::terminate: called without an exception");
}

// The first contract lacks --batch and the second lacks --out. Both still print the error and exit
// with 1; only the files are not written, so dir_ stays empty.
TEST_F(BatchGuardTest, OnlyABatchJobWithAFolderIsGuarded) {
  const std::string out = "--out=" + dir_.string();
  for (const TOrvoContract& c :
       {ParseContract({"--job=/a.shset", out}), ParseContract({"--job=/a.shset", "--batch"})}) {
    EXPECT_EXIT(
        {
          InstallBatchGuard(c, "OrvoWave", "1");
          HandleBatchException(std::make_exception_ptr(std::runtime_error("x")));
        },
        ::testing::ExitedWithCode(1), "unexpected error: std::runtime_error: x");
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

// A real fault, unlike raise: the page allows no access, and volatile keeps the compiler from
// dropping the write.
void FaultOnProtectedPage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// Takes at least 4096 bytes of stack a call, so 8 MiB would last for about 2000 calls. Reading the
// volatile frame after the inner call prevents a tail call, which would need no new stack.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth > (1 << 30)) return 0;  // never reached: the stack ends long before
  return Recurse(depth + 1) + frame[0];
}

// The stack overflow case passes only if the signal handler runs on a stack of its own, since the
// normal one is used up.
TEST_F(BatchGuardTest, CrashSignalsFailTheJob) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* error;
  } cases[] = {
      {"raise", [] { raise(SIGSEGV); }, "unexpected error: SIGSEGV: invalid memory access"},
      {"fault", FaultOnProtectedPage, "unexpected error: SIGSEGV: invalid memory access"},
      {"stack overflow", [] { Recurse(0); }, "unexpected error: SIGSEGV: invalid memory access"},
      {"bus", [] { raise(SIGBUS); }, "unexpected error: SIGBUS: bus error"},
      {"fpe", [] { raise(SIGFPE); }, "unexpected error: SIGFPE: arithmetic error"},
      {"abort", [] { std::abort(); }, "unexpected error: SIGABRT: aborted"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The folder is rebuilt for each case, or files from the case before could pass for this
    // one's.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "result.ini.tmp") << "left over";
    // A link left at the status's temporary name must not lead the crash report elsewhere.
    std::ofstream(dir_ / "victim") << "keep me";
    fs::create_symlink(dir_ / "victim", dir_ / "status.ini.tmp");
    EXPECT_EXIT(
        {
          InstallBatchGuard(contract_, "OrvoWave", "9.8.7");
          k.crash();
        },
        ::testing::ExitedWithCode(1), k.error);
    ExpectFailedJobFiles(k.error);
    EXPECT_EQ(Read(dir_ / "victim"), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "status.ini.tmp")));
    const std::string trace = Read(dir_ / "exception.txt");
    EXPECT_EQ(trace.rfind(std::string(k.error) + "\r\n", 0), 0u) << trace;
    EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 4) << "no back-trace: " << trace;
  }
}

}  // namespace
}  // namespace orvo

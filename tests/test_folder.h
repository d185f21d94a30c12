#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

namespace orvo::testing {

// A new folder for the files of one test, in the system's temporary folder and named after it:
// orvo_<suite>.<test>_<six random characters> (made outside a test: after the running suite).
// mkdtemp makes the name unique, so tests running at the same time, in this program or in
// another build's, never share a folder. The folder goes with the object unless the test (for a
// folder that outlives the tests: any test) failed; then its files stay for a look, and the
// path is printed.
class TestFolder {
 public:
  TestFolder() : TestFolder(RunningName()) {}
  // A folder shared by the tests of a program, named for what it holds.
  explicit TestFolder(const std::string& name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("orvo_" + name + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a test folder " << pattern;
      return;
    }
    path_ = pattern;
  }
  ~TestFolder() {
    if (path_.empty()) return;
    if (RunningFailed()) {
      std::cerr << "A test failed; its files stay in " << path_.string() << "\n";
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // The path of `name` in the folder, as the code under test takes file names.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  // Suite and test name with every character that has a meaning in a path (the "/" of
  // parameterised tests) replaced.
  static std::string RunningName() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::string name = "test";
    if (const ::testing::TestInfo* test = unit.current_test_info()) {
      name = std::string(test->test_suite_name()) + "." + test->name();
    } else if (const ::testing::TestSuite* suite = unit.current_test_suite()) {
      name = suite->name();
    }
    for (char& c : name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
      if (!plain) c = '_';
    }
    return name;
  }

  static bool RunningFailed() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (const ::testing::TestInfo* test = unit.current_test_info()) return test->result()->Failed();
    if (const ::testing::TestSuite* suite = unit.current_test_suite()) return suite->Failed();
    return unit.Failed();
  }

  std::filesystem::path path_;
};

// The whole content of `file`, empty when it cannot be read.
inline std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty folder in the system's temporary folder, named `prefix` + the running test's name,
// so that tests running at the same time never share files.
inline std::filesystem::path FreshTestFolder(const std::string& prefix) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace orvo::testing

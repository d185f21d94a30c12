#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvo::testing {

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

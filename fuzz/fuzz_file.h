#pragma once

// The readers that take a path read the fuzzer's bytes from a file of this process's own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace orvo::fuzz {

// Writes the input to a file named with `extension` in a folder of this process and returns
// its path; the folder is in memory where the system has one, so the disk is not worn.
inline std::string InputFile(const uint8_t* data, size_t size, const std::string& extension) {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path shm("/dev/shm");
    std::filesystem::path dir =
        (std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) /
        ("orvo-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  const std::string path = (folder / ("input" + extension)).string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
  std::fclose(file);
  return path;
}

}  // namespace orvo::fuzz

#include "common/platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvo {

namespace {

std::runtime_error SystemError(const std::string& what, const std::filesystem::path& file) {
  return std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         const std::string& temp_suffix) {
  const std::filesystem::path temp = target.string() + temp_suffix;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw SystemError("Cannot create", temp);
  auto fail = [&](const char* what) {
    std::runtime_error error = SystemError(what, temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw fail("Cannot write");
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) throw fail("Cannot flush");
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw SystemError("Cannot write", temp);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::runtime_error error = SystemError("Cannot replace", target);
    ::unlink(temp.c_str());
    throw error;
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: the rename is done, some file systems refuse a folder sync
    ::close(dir);
  }
}

namespace {

std::string NotRegularText(const std::filesystem::path& file) {
  return "Not a regular file: " + file.string() + ".";
}

}  // namespace

std::string InputFileProblem(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    return "Cannot open " + file.string() + ": " + std::strerror(errno) + ".";
  }
  if (!S_ISREG(info.st_mode)) return NotRegularText(file);
  return "";
}

bool ReadInputFile(const std::filesystem::path& file, uint64_t max_bytes, std::string& content,
                   std::string& error) {
  content.clear();
  // Non-blocking, so that opening a FIFO returns at once and fstat can refuse it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "Cannot open " + file.string() + ": " + std::strerror(errno) + ".";
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = "Cannot read " + file.string() + ": " + std::strerror(errno) + ".";
  } else if (!S_ISREG(info.st_mode)) {
    error = NotRegularText(file);
    ok = false;
  } else if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    error = "File too large: " + file.string() + " (" + std::to_string(info.st_size) +
            " bytes, at most " + std::to_string(max_bytes) + ").";
    ok = false;
  }
  // A file that grows while it is read is cut at the limit plus one byte, and refused.
  while (ok) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read " + file.string() + ": " + std::strerror(errno) + ".";
      ok = false;
    } else if (n == 0) {
      break;
    } else if (content.size() + static_cast<uint64_t>(n) > max_bytes) {
      error = "File too large: " + file.string() + " (more than " + std::to_string(max_bytes) +
              " bytes).";
      ok = false;
    } else {
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) content.clear();
  return ok;
}

}  // namespace orvo

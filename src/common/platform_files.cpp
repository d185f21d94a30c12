#include "common/platform_files.h"

#include <fcntl.h>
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

}  // namespace orvo

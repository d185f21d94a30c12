#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace orvo::testing {

// A tmpfs of `kib` kilobytes mounted on `folder` (created when missing) for one test, so that a
// write meets a really full disk; unmounted when the object goes. Mounting needs root rights:
// Mounted() is false without them, and Why() says so.
class TSmallDisk {
 public:
  TSmallDisk(const std::filesystem::path& folder, int kib) : folder_(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(kib) + "k";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = "cannot mount a small tmpfs here: " + std::string(std::strerror(errno));
    }
  }
  ~TSmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace orvo::testing

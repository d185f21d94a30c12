#include "common/platform_memory.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvo {

#if defined(__linux__)

namespace {

// The number after `key` on a line of a "key value" file such as /proc/meminfo or memory.stat.
std::optional<uint64_t> KeyedNumber(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string name;
  uint64_t value = 0;
  while (in >> name >> value) {
    if (name == key) return value;
    in.ignore(256, '\n');
  }
  return std::nullopt;
}

// The first number in a file; nothing for "max" (no limit) or a missing file.
std::optional<uint64_t> FileNumber(const std::string& file) {
  std::ifstream in(file);
  uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

// The folder of this process's memory control group: its own path under the mount when that is
// visible, else the mount itself (a container sees its group as the root).
std::string GroupFolder(const std::string& mount, const std::string& path) {
  const std::string own = mount + path;
  if (std::ifstream(own + "/memory.stat")) return own;
  return mount;
}

// What the control group still allows: its limit less its use without inactive file cache.
std::optional<uint64_t> GroupRoom() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    std::optional<uint64_t> limit, usage;
    std::string folder;
    if (controllers.empty()) {  // the unified hierarchy
      folder = GroupFolder("/sys/fs/cgroup", path);
      limit = FileNumber(folder + "/memory.max");
      usage = FileNumber(folder + "/memory.current");
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      folder = GroupFolder("/sys/fs/cgroup/memory", path);
      limit = FileNumber(folder + "/memory.limit_in_bytes");
      usage = FileNumber(folder + "/memory.usage_in_bytes");
    }
    // An unlimited group of the first kind reports a limit near 2^63.
    if (!limit || !usage || *limit >= (uint64_t{1} << 60)) continue;
    const uint64_t cache = KeyedNumber(folder + "/memory.stat", "inactive_file").value_or(0);
    const uint64_t used = *usage > cache ? *usage - cache : 0;
    return *limit > used ? *limit - used : 0;
  }
  return std::nullopt;
}

}  // namespace

uint64_t AvailableMemoryBytes() {
  std::optional<uint64_t> room;
  if (const auto kib = KeyedNumber("/proc/meminfo", "MemAvailable:")) room = *kib * 1024;
  if (const auto group = GroupRoom()) room = room ? std::min(*room, *group) : *group;
  return room.value_or(0);
}

#else

uint64_t AvailableMemoryBytes() { return 0; }

#endif

#if defined(__GLIBC__)

void TuneAllocatorForImages() {
  // glibc gives each thread an arena of its own, up to eight per core, and keeps what an image
  // freed there for that thread alone, so with every core on an image the idle remains of all
  // arenas add up: two arenas took the peak of 50 images of 1280 x 960 on 15 cores from 828 to
  // 689 MiB for 3 % more time (one arena: 687 MiB, 7 %). The threads allocate a few large planes
  // per image rather than many small blocks, so two arenas are shared without much waiting.
  mallopt(M_ARENA_MAX, 2);
  // Blocks of up to 32 MiB (the most glibc allows) come from the arenas from the start, where
  // the next image's blocks reuse them. Otherwise each size is mapped afresh until one such
  // block is freed, and a job's first images, its files read early among them, fault in every
  // page of their planes and buffers anew: 75 000 page faults instead of 60 000 for a reference
  // and five images of 1280 x 960, and 0.94 of the time without them.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

#else

void TuneAllocatorForImages() {}

#endif

}  // namespace orvo

#pragma once

#include <cstdint>

namespace orvo {

// The memory this process can still take without pushing others out, in bytes: the system's
// available memory and, inside a control group with a limit (a container, a Slurm job), that
// limit less what the group uses beyond reclaimable file cache, whichever is smaller. 0 when the
// system does not tell.
uint64_t AvailableMemoryBytes();

// Sets up the C library's allocator for a program that evaluates images on many threads at once:
// few arenas shared by all threads, so that the memory one image's thread freed serves the next
// image on any thread. Call it at program start, before any thread exists; does nothing where
// the C library is not glibc.
void TuneAllocatorForImages();

}  // namespace orvo

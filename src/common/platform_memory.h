#pragma once

#include <cstdint>

namespace orvo {

// The memory this process can still take without pushing others out, in bytes: the system's
// available memory and, inside a control group with a limit (a container, a Slurm job), that
// limit less what the group uses beyond reclaimable file cache, whichever is smaller. 0 when the
// system does not tell.
uint64_t AvailableMemoryBytes();

}  // namespace orvo

#pragma once

#include <cstdint>

namespace orvo {

// Whether the host process `pid` still runs. The first call for an id takes a handle on the
// process (a pidfd) and keeps it, so later calls ask about that very process even when its id
// has been reused since; call it once while the host surely runs. A pid below 1, a process
// that is gone (or a zombie) and an id that names no process are not alive. A new id drops
// the handle of the old one.
bool ParentAlive(int32_t pid);

}  // namespace orvo

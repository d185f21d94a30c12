#pragma once

// The program's icon, drawn rather than loaded: a Shack-Hartmann spot grid over a pupil, each
// spot pushed out of its lenslet cell by a curved wavefront. Every size is drawn on its own
// pixel grid, so that the small sizes stay sharp instead of being scaled down from a large one.

#include <QIcon>
#include <QImage>
#include <vector>

namespace orvo {

// The sizes ProgramIcon() holds.
const std::vector<int>& ProgramIconSizes();

// The icon at `size` × `size` pixels, ARGB32 with a transparent surround.
QImage ProgramIconImage(int size);

QIcon ProgramIcon();

}  // namespace orvo

#pragma once

#include <cstdint>
#include <string>

namespace orvo {

// The most pixels one image plane may have. A Shack-Hartmann frame is rarely above 100
// megapixels; the limit keeps a small forged or compressed file from costing gigabytes, and it
// is checked against the size a file claims before any pixel is decoded.
constexpr int64_t kMaxImagePlanePixels = 150'000'000;

// Empty when a plane of `width` x `height` pixels is within kMaxImagePlanePixels, else
// "Image too large: <w> x <h> pixels, at most 150000000 per plane." The loaders put the file's
// name in front.
std::string ImageSizeProblem(int64_t width, int64_t height);

}  // namespace orvo

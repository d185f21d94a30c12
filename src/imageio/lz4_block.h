#pragma once

#include <cstdint>
#include <span>

namespace orvo {

// Decodes one LZ4 block (no frame) into `output`, which must be filled exactly. False for an
// empty input, a length, literal run, offset or match that does not fit, or a short result.
bool Lz4DecodeBlock(std::span<const uint8_t> input, std::span<uint8_t> output);

}  // namespace orvo

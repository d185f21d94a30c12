#include "imageio/lz4_block.h"

#include <cstring>

namespace orvo {

namespace {

// Adds the extension bytes of a length field whose 4-bit part was 15. False when the input ends
// before the byte that closes the field.
bool ExtendLength(std::span<const uint8_t> input, size_t& pos, size_t& length) {
  while (true) {
    if (pos >= input.size()) return false;
    const uint8_t byte = input[pos++];
    length += byte;
    if (byte != 255) return true;
  }
}

}  // namespace

bool Lz4DecodeBlock(std::span<const uint8_t> input, std::span<uint8_t> output) {
  if (input.empty()) return false;
  const size_t n = output.size();
  size_t in = 0;
  size_t out = 0;
  while (in < input.size()) {
    const uint8_t token = input[in++];
    size_t literals = token >> 4;
    if (literals == 15 && !ExtendLength(input, in, literals)) return false;
    if (literals > input.size() - in || literals > n - out) return false;
    if (literals > 0) std::memcpy(output.data() + out, input.data() + in, literals);
    in += literals;
    out += literals;
    if (in == input.size()) break;

    if (input.size() - in < 2) return false;
    const size_t offset = input[in] | (static_cast<size_t>(input[in + 1]) << 8);
    in += 2;
    if (offset == 0 || offset > out) return false;
    size_t match = token & 15;
    if (match == 15 && !ExtendLength(input, in, match)) return false;
    match += 4;
    if (match > n - out) return false;
    // Byte by byte on purpose: an offset shorter than the match repeats the pattern.
    const uint8_t* from = output.data() + out - offset;
    uint8_t* to = output.data() + out;
    for (size_t i = 0; i < match; ++i) to[i] = from[i];
    out += match;
  }
  return out == n;
}

}  // namespace orvo

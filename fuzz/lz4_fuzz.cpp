// libFuzzer target: the LZ4 block decoder. The first two bytes give the output size (little
// endian), the rest is the block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imageio/lz4_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t out_size = data[0] | static_cast<size_t>(data[1]) << 8;
  const std::span<const uint8_t> block(data + 2, size - 2);
  std::vector<uint8_t> zeros(out_size, 0x00);
  if (!orvo::Lz4DecodeBlock(block, zeros)) return 0;
  // The output must depend on the block alone, never on what the buffer held before.
  std::vector<uint8_t> ones(out_size, 0xFF);
  if (!orvo::Lz4DecodeBlock(block, ones) || ones != zeros) __builtin_trap();
  // The decoder stops when the block ends, so one more byte of room cannot be filled.
  std::vector<uint8_t> larger(out_size + 1);
  if (orvo::Lz4DecodeBlock(block, larger)) __builtin_trap();
  return 0;
}

/*
 * Feeds hand-built LZ4 blocks to Lz4DecodeBlock and checks its verdict and, on success, the bytes.
 * Concat and Text piece the blocks together from token, literal, offset and length bytes, and
 * Decode hands the decoder a buffer of the size the case names. That size is part of the test: a
 * block has to fill it exactly, so a well-formed block can still be refused for its fit.
 */
#include "imageio/lz4_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Decodes into a buffer of exactly `size` bytes.
bool Decode(const Bytes& block, size_t size, std::string& out) {
  // The fill byte 0xEE occurs in none of the expected texts, so a byte that the decoder leaves
  // unwritten shows up as a mismatch.
  Bytes buffer(size, 0xEE);
  const bool ok = Lz4DecodeBlock(block, buffer);
  out.assign(buffer.begin(), buffer.end());
  return ok;
}

TEST(Lz4DecodeBlock, DecodesLiteralsMatchesAndOverlaps) {
  struct Case {
    const char* what;
    Bytes block;
    std::string expected;
  };
  // A token holds the literal count in its high four bits and the match length minus 4 in its low
  // four; a two-byte offset, low byte first, follows the literals. So 0x23 with "ab" and offset 2
  // gives 2 literals and 3 + 4 = 7 copied bytes, 9 in all.
  const std::vector<Case> cases = {
      {"literals only", Concat({{0x50}, Text("hello")}), "hello"},
      // Ends with a match and no final literals: accepted when the size comes out exact.
      {"literals then match", Concat({{0x40}, Text("abcd"), {0x04, 0x00}}), "abcdabcd"},
      {"overlapping match repeats one byte", Concat({{0x16}, Text("a"), {0x01, 0x00}}),
       std::string(11, 'a')},
      {"overlapping match repeats a pair", Concat({{0x23}, Text("ab"), {0x02, 0x00}}), "ababababa"},
      {"match then final literals", Concat({{0x20}, Text("xy"), {0x02, 0x00}, {0x30}, Text("end")}),
       "xyxyxyend"},
      // Match length 15 + 255 + 3 + 4 = 277 copies of "z" after the first.
      {"extended match length", Concat({{0x1F}, Text("z"), {0x01, 0x00, 0xFF, 0x03}}),
       std::string(278, 'z')},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(Decode(c.block, c.expected.size(), out)) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(Lz4DecodeBlock, ExtendedLiteralLength) {
  // 15 + 255 + 10 = 280 literals: the 255 byte is followed by the closing byte.
  std::string literals;
  for (int i = 0; i < 280; ++i) literals += static_cast<char>('a' + i % 26);
  const Bytes block = Concat({{0xF0, 0xFF, 0x0A}, Text(literals)});
  std::string out;
  EXPECT_TRUE(Decode(block, 280, out));
  EXPECT_EQ(out, literals);
}

TEST(Lz4DecodeBlock, RejectsEveryMalformedBlock) {
  struct Case {
    const char* what;
    Bytes block;
    size_t size;
  };
  // For the two bad offsets the size is 1 literal + 4 matched bytes = 5, which a good offset would
  // fill exactly, so only the offset can cause the refusal.
  const std::vector<Case> cases = {
      {"empty input", {}, 0},
      {"literal length byte missing", {0xF0}, 15},
      {"literal length runs out after 255", {0xF0, 0xFF}, 300},
      {"literals past the input end", Concat({{0x30}, Text("a")}), 3},
      {"literals past the output size", Concat({{0x30}, Text("abc")}), 2},
      {"one offset byte only", Concat({{0x10}, Text("a"), {0x01}}), 5},
      {"offset zero", Concat({{0x10}, Text("a"), {0x00, 0x00}}), 5},
      {"offset before the output start", Concat({{0x10}, Text("a"), {0x02, 0x00}}), 5},
      {"match length byte missing", Concat({{0x1F}, Text("a"), {0x01, 0x00}}), 100},
      {"match past the output size", Concat({{0x10}, Text("a"), {0x01, 0x00}}), 3},
      {"fewer bytes than announced", Concat({{0x10}, Text("a")}), 2},
      {"literal into an output of size zero", Concat({{0x10}, Text("a")}), 0},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(Decode(c.block, c.size, out)) << c.what;
  }
}

}  // namespace
}  // namespace orvo

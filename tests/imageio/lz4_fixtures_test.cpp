// LZ4 blocks written by liblz4 and damaged copies of them (tests/data/lz4/make_fixtures.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "imageio/lz4_block.h"
#include "imageio/xisf.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kDir = fs::path(ORVO_SOURCE_DIR) / "tests" / "data" / "lz4";

// Checks with EXPECT because ASSERT cannot leave a function that returns a value. A missing file
// therefore fails the test but still yields an empty vector.
Bytes ReadBytes(const std::string& name) {
  std::ifstream in(kDir / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing or malformed manifest makes parse throw, which ends the test as failed.
nlohmann::json Manifest() {
  std::ifstream in(kDir / "manifest.json");
  return nlohmann::json::parse(in);
}

TEST(Lz4Fixtures, BlocksOfLiblz4DecodeAndTheirDamagedCopiesFail) {
  const nlohmann::json manifest = Manifest();
  int valid = 0;
  int damaged = 0;
  for (const nlohmann::json& entry : manifest["blocks"]) {
    const std::string file = entry["file"];
    const size_t size = entry["size"];
    SCOPED_TRACE(file + " into " + std::to_string(size) +
                 " bytes: " + entry["note"].get<std::string>());
    const Bytes block = ReadBytes(file);
    // An empty file must stop the test here: the decoder rejects empty input, so it would
    // otherwise count as a damaged copy that was properly refused.
    ASSERT_FALSE(block.empty());
    Bytes out(size, 0xEE);
    const bool ok = Lz4DecodeBlock(block, out);
    // The presence of an expected file alone decides which verdict the entry must get.
    if (entry.contains("expected")) {
      ++valid;
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, ReadBytes(entry["expected"]));
    } else {
      ++damaged;
      EXPECT_FALSE(ok);
    }
  }
  // A manifest that lost one kind of entry would pass the loop above without checking it.
  EXPECT_GT(valid, 0);
  EXPECT_GT(damaged, 0);
}

TEST(Lz4Fixtures, ShuffledLz4hcSamplesComeBackInOrder) {
  const nlohmann::json manifest = Manifest();
  // With no entries the loop below would pass without decompressing anything.
  ASSERT_FALSE(manifest["shuffled"].empty());
  for (const nlohmann::json& entry : manifest["shuffled"]) {
    const std::string compression = entry["compression"];
    SCOPED_TRACE(compression);
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(XisfDecompress(ReadBytes(entry["file"]), compression, "", data, error)) << error;
    // A byte-for-byte comparison also fails when the data is decompressed but its bytes are left
    // in shuffled order.
    EXPECT_EQ(data, ReadBytes(entry["expected"]));
  }
}

}  // namespace
}  // namespace orvo

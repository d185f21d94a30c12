#pragma once

// Helpers of the FITS tests: the fixture folders, the manifest of the shared fixtures and a
// writer of small FITS byte arrays for malformed files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/image_types.h"

namespace orvo::fits_test {

inline std::filesystem::path SharedFitsDir() {
  return std::filesystem::path(ORVO_FIXTURES_DIR) / "fits";
}

inline std::filesystem::path OwnFitsDir() {
  return std::filesystem::path(ORVO_SOURCE_DIR) / "tests" / "data" / "fits";
}

inline nlohmann::json LoadManifest() {
  std::ifstream in(SharedFitsDir() / "manifest.json");
  return nlohmann::json::parse(in);
}

// The manifest's expected values as planes (one per plane of a cube). A null is NaN for float
// data and 0 for integer data, where it marks a BLANK pixel.
inline std::vector<TDoubleImage> ExpectedPlanes(const nlohmann::json& entry) {
  const nlohmann::json& expected = entry.at("expected");
  const bool cube = expected.at(0).at(0).is_array();
  const int bitpix = entry.value("bitpix", 16);
  std::vector<TDoubleImage> planes;
  for (const nlohmann::json& plane : cube ? expected : nlohmann::json::array({expected})) {
    const int height = static_cast<int>(plane.size());
    const int width = static_cast<int>(plane.at(0).size());
    TDoubleImage out(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const nlohmann::json& v = plane.at(y).at(x);
        out(y, x) = v.is_null() ? (bitpix < 0 ? NAN : 0.0) : v.get<double>();
      }
    }
    planes.push_back(std::move(out));
  }
  return planes;
}

inline TDoubleImage FlipRows(const TDoubleImage& plane) {
  TDoubleImage out(plane.width(), plane.height());
  for (int y = 0; y < plane.height(); ++y) {
    for (int x = 0; x < plane.width(); ++x) out(y, x) = plane(plane.height() - 1 - y, x);
  }
  return out;
}

// Equal values with NaN matching NaN and the sign of zero kept.
inline ::testing::AssertionResult SamePlane(const TDoubleImage& actual,
                                            const TDoubleImage& expected) {
  if (actual.width() != expected.width() || actual.height() != expected.height()) {
    return ::testing::AssertionFailure()
           << "size " << actual.width() << "x" << actual.height() << ", expected "
           << expected.width() << "x" << expected.height();
  }
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const double a = actual(y, x);
      const double e = expected(y, x);
      const bool same =
          std::isnan(e) ? std::isnan(a) : (a == e && std::signbit(a) == std::signbit(e));
      if (!same) {
        return ::testing::AssertionFailure()
               << "row " << y << " col " << x << ": " << a << ", expected " << e;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A folder of its own for the files one test process writes, removed at exit.
inline std::filesystem::path ScratchDir() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      path = std::filesystem::temp_directory_path() /
             ("orvo_fits_test_" + std::to_string(std::random_device()()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

inline std::string Card(std::string text) {
  text.resize(80, ' ');
  return text;
}

// A header from card texts: each padded to 80 characters, the whole padded with spaces to a
// multiple of 2880 bytes.
inline std::string HeaderBytes(const std::vector<std::string>& cards) {
  std::string bytes;
  for (const std::string& card : cards) bytes += Card(card);
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
  return bytes;
}

inline std::string Int16BigEndian(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) {
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u & 0xff);
  }
  return bytes;
}

inline std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = ScratchDir() / name;
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// A small BITPIX 16 image file: the header cards with END, then the given data bytes.
inline std::string SmallFile(const std::string& name, std::vector<std::string> cards,
                             const std::string& data) {
  cards.push_back("END");
  return WriteFile(name, HeaderBytes(cards) + data);
}

inline std::vector<std::string> Cards(int naxis1, int naxis2, std::vector<std::string> extra = {}) {
  std::vector<std::string> cards = {
      "SIMPLE  =                    T", "BITPIX  =                   16",
      "NAXIS   =                    2", "NAXIS1  = " + std::to_string(naxis1),
      "NAXIS2  = " + std::to_string(naxis2)};
  cards.insert(cards.end(), extra.begin(), extra.end());
  return cards;
}

}  // namespace orvo::fits_test

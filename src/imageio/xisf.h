#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/image_types.h"

namespace orvo {

// The first image of a monolithic XISF 1.0 file.
struct TXisfImage {
  std::vector<TDoubleImage> Planes;  // one per channel
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Channels = 0;
  int32_t SampleFormat = 0;  // 0 UInt8, 1 UInt16, 2 UInt32, 3 Float32, 4 Float64
  std::string ColorSpace;    // "Gray" when the file names none
  std::string CfaPattern;    // upper-cased; empty when none
  TStringArray Keywords;     // FITS keywords as NAME=value, in document order
  std::string Compression;   // as written: codec[+sh]:size[:item size]
  double MaxValue = 0;       // full scale of the sample format or of the float bounds
};

// Reads the first image with all its channels. Returns false with `error` for a file that is
// not a readable XISF image; malformed XML and bad Base64 throw std::runtime_error.
bool ReadXisfImage(const std::string& file, TXisfImage& image, std::string& error);

// The same from the file's bytes held in memory.
bool ReadXisfImageFromBytes(std::span<const uint8_t> bytes, TXisfImage& image, std::string& error);

// Geometry, format and keywords without reading the pixels (`Planes` stays empty).
bool ReadXisfInfo(const std::string& file, TXisfImage& image, std::string& error);

// Turns a data block into the uncompressed bytes its compression and subblocks attributes
// describe (an empty compression copies the block). Output sizes are bounded by the declared
// size; false with `error` on any inconsistency or damaged data.
bool XisfDecompress(std::span<const uint8_t> raw, const std::string& compression,
                    const std::string& subblocks, std::vector<uint8_t>& data, std::string& error);

}  // namespace orvo

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_types.h"

namespace orvo {

// What ReadGreyPng did with a file.
enum class TGreyPngRead {
  NotPlainGrey,  // not a plain grey PNG (colour, palette, under 8 bits, interlaced, or no PNG
                 // at all): nothing read, the platform decoder takes it
  Read,
  Failed,  // a plain grey PNG that could not be read; `error` says why
};

// Reads a plain grey PNG of 8 or 16 bits a sample row by row straight into `plane`, each sample
// as the platform decoder delivers it (16 bits, an 8-bit sample v as v * 257), so that no
// full-size copy of the image is made on the way. A plane that has the file's size already
// keeps its memory. A transparent grey (tRNS) is no concern of the samples: like any alpha it is
// dropped, and the pixels keep their grey. `sixteen` tells whether some sample is not a
// multiple of 257. The size is
// checked against the plane limit before any pixel is stored; a plane under 16 x 16 pixels is
// read (the caller refuses it). On failure `plane` is empty.
TGreyPngRead ReadGreyPng(const std::string& file, TDoubleImage& plane, bool& sixteen,
                         std::string& error);

// The samples of a plain grey PNG as ReadGreyPng stores them, at 16 bits each: a quarter of
// the plane's memory, for a file read before its turn.
struct TGreySamples {
  int Width = 0;
  int Height = 0;
  bool Sixteen = false;  // some sample is not a multiple of 257
  std::vector<uint16_t> Values;
};

// ReadGreyPng into 16-bit samples; on anything but Read they are empty.
TGreyPngRead ReadGreyPngSamples(const std::string& file, TGreySamples& samples, std::string& error);

// The width and height in a PNG file's header, its CRC checked; false for any other file.
bool ReadPngSize(const std::string& file, int& width, int& height);

}  // namespace orvo

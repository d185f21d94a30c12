#pragma once

#include <string>
#include <string_view>

#include "common/image_types.h"

namespace orvo {

// How a single-plane image with a colour filter array is treated.
enum TOrvoBayerMode { obmAuto, obmMono, obmRGGB, obmBGGR, obmGRBG, obmGBRG };

enum TOrvoDebayerMethod { odmBilinear, odmVNG };

// True when the upper-cased text is "RGGB", "BGGR", "GRBG" or "GBRG".
bool IsValidBayerPattern(std::string_view pattern);

std::string BayerModeName(TOrvoBayerMode mode);
std::string DebayerMethodName(TOrvoDebayerMethod method);

// The pattern to demosaic with, empty for monochrome. obmAuto takes the file's pattern
// (upper-cased) when it is valid; obmMono never demosaics; the fixed modes name their pattern.
std::string ResolveBayerPattern(std::string_view file_pattern, TOrvoBayerMode mode = obmAuto);

// The 2 x 2 cell seen from an origin moved by the offsets: character (r, c) of the result is
// the pattern's character at row (r + y_offset) mod 2, column (c + x_offset) mod 2.
std::string ShiftBayerPattern(std::string_view pattern, int x_offset, int y_offset);

// Colour index of a pattern letter: R -> 0, B -> 2, any other letter -> 1 (green).
int BayerColourIndex(char letter);

// Demosaics a mosaic into three full-size planes. The colour of pixel (x, y) is the pattern's
// character at 2 * ((y xor y_offset) and 1) + ((x xor x_offset) and 1). Every method is
// bilinear (VNG is not provided). False, with empty planes, unless the pattern is valid and the
// mosaic is at least 2 x 2.
bool Demosaic(const TDoubleImage& mosaic, std::string_view pattern, int x_offset, int y_offset,
              TOrvoDebayerMethod method, TDoubleImage& r, TDoubleImage& g, TDoubleImage& b);

}  // namespace orvo

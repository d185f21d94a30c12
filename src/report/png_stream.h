#pragma once

// The image data of a PNG file as a PDF can hold it unchanged: the zlib stream of the filtered
// rows, which a FlateDecode filter with the PNG predictors (Predictor 15) turns back into the
// very pixels a PNG decoder gives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

struct TPngStream {
  int Width = 0;
  int Height = 0;
  std::string Deflated;  // the data of the IDAT chunks, joined
};

// The stream of `png` when it is a complete PNG of 8-bit RGB samples, not interlaced, without a
// transparent colour (tRNS), of at most `max_pixels` pixels, every chunk's CRC right, and its
// data inflating to exactly the rows of the image, each led by a known filter type. Anything else
// gives nullopt, and the caller decodes the file as any other picture.
std::optional<TPngStream> PlainRgbPngStream(std::string_view png, uint64_t max_pixels);

}  // namespace orvo

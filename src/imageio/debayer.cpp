/*
 * Turns a one-plane colour-filter mosaic into three full-size colour planes by averaging
 * neighbours, and works out which 2 x 2 pattern applies. Demosaic checks the pattern, spreads its
 * cell into a per-pixel mask of colour indices, then fills the planes row by row. That mask drives
 * both paths: clipped window means along the border and direct neighbour means inside it. Nothing
 * is kept between calls.
 */
#include "imageio/debayer.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace orvo {

namespace {

constexpr std::array<std::string_view, 4> kPatterns = {"RGGB", "BGGR", "GRBG", "GBRG"};

// Bilinear value of every colour at a pixel from the same-colour pixels of its 3 x 3 window,
// clipped to the image; the pixel's own colour, and a colour absent from the window, keep the
// mosaic value.
void WindowPixel(const TDoubleImage& mosaic, const TByteMask& colour, int x, int y,
                 std::array<double*, 3>& out) {
  std::array<double, 3> sum{};
  std::array<int, 3> count{};
  const int x0 = std::max(0, x - 1);
  const int x1 = std::min(mosaic.width() - 1, x + 1);
  const int y0 = std::max(0, y - 1);
  const int y1 = std::min(mosaic.height() - 1, y + 1);
  for (int yy = y0; yy <= y1; ++yy) {
    const double* values = mosaic.row(yy);
    const uint8_t* colours = colour.row(yy);
    for (int xx = x0; xx <= x1; ++xx) {
      sum[colours[xx]] += values[xx];
      ++count[colours[xx]];
    }
  }
  const double own = mosaic(y, x);
  const int own_colour = colour(y, x);
  for (int c = 0; c < 3; ++c) {
    // With a valid pattern and at least 2 x 2 pixels, even a corner window holds a whole cell, so
    // each colour has a sample; the zero test protects the division for other input.
    out[c][x] = (c == own_colour || count[c] == 0) ? own : sum[c] / count[c];
  }
}

}  // namespace

bool IsValidBayerPattern(std::string_view pattern) {
  const std::string upper = AsciiUpper(pattern);
  return std::find(kPatterns.begin(), kPatterns.end(), upper) != kPatterns.end();
}

std::string BayerModeName(TOrvoBayerMode mode) {
  switch (mode) {
    case obmAuto:
      return "auto";
    case obmMono:
      return "mono";
    case obmRGGB:
      return "RGGB";
    case obmBGGR:
      return "BGGR";
    case obmGRBG:
      return "GRBG";
    case obmGBRG:
      return "GBRG";
  }
  return "?";
}

std::string DebayerMethodName(TOrvoDebayerMethod method) {
  switch (method) {
    case odmBilinear:
      return "bilinear";
    case odmVNG:
      return "VNG";
  }
  return "?";
}

std::string ResolveBayerPattern(std::string_view file_pattern, TOrvoBayerMode mode) {
  switch (mode) {
    case obmAuto:
      // An invalid file pattern yields the same empty text as monochrome: "rggb" becomes "RGGB",
      // while "RGB" becomes "".
      return IsValidBayerPattern(file_pattern) ? AsciiUpper(file_pattern) : "";
    case obmMono:
      return "";
    case obmRGGB:
    case obmBGGR:
    case obmGRBG:
    case obmGBRG:
      return BayerModeName(mode);
  }
  return "";
}

std::string ShiftBayerPattern(std::string_view pattern, int x_offset, int y_offset) {
  if (pattern.size() != 4) return std::string(pattern);
  std::string shifted(4, ' ');
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      // Masking with 1 also wraps negative offsets, as -1 & 1 is 1. "RGGB" with x_offset 1 and
      // y_offset 0 gives "GRBG".
      shifted[2 * r + c] = pattern[2 * ((r + y_offset) & 1) + ((c + x_offset) & 1)];
    }
  }
  return shifted;
}

// The index is also the plane's position in the output row array, so 0, 1, 2 must stay in the
// order R, G, B.
int BayerColourIndex(char letter) {
  if (letter == 'R' || letter == 'r') return 0;
  if (letter == 'B' || letter == 'b') return 2;
  return 1;
}

bool Demosaic(const TDoubleImage& mosaic, std::string_view pattern, int x_offset, int y_offset,
              TOrvoDebayerMethod /*method: only bilinear is provided*/, TDoubleImage& r,
              TDoubleImage& g, TDoubleImage& b) {
  // The planes are emptied before the mosaic's size is read, so the mosaic must not be one of
  // them.
  r = TDoubleImage();
  g = TDoubleImage();
  b = TDoubleImage();
  const int width = mosaic.width();
  const int height = mosaic.height();
  if (!IsValidBayerPattern(pattern) || width < 2 || height < 2) return false;

  std::array<uint8_t, 4> cell{};
  for (int i = 0; i < 4; ++i) cell[i] = static_cast<uint8_t>(BayerColourIndex(pattern[i]));
  TByteMask colour(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = colour.row(y);
    // The low bit of the xor equals that of the sum, so these offsets act like ShiftBayerPattern;
    // applying an odd offset in both places cancels it.
    const int cell_row = 2 * ((y ^ y_offset) & 1);
    for (int x = 0; x < width; ++x) row[x] = cell[cell_row + ((x ^ x_offset) & 1)];
  }

  r = TDoubleImage(width, height);
  g = TDoubleImage(width, height);
  b = TDoubleImage(width, height);
  for (int y = 0; y < height; ++y) {
    std::array<double*, 3> out = {r.row(y), g.row(y), b.row(y)};
    // The first and last rows lack a neighbour row, so they must not reach the up and down
    // pointers below.
    if (y == 0 || y == height - 1) {
      for (int x = 0; x < width; ++x) WindowPixel(mosaic, colour, x, y, out);
      continue;
    }
    WindowPixel(mosaic, colour, 0, y, out);
    // Inside the border every 3 x 3 window of a valid pattern has the same shape, so the
    // window means reduce to the classical neighbour means.
    const double* up = mosaic.row(y - 1);
    const double* mid = mosaic.row(y);
    const double* down = mosaic.row(y + 1);
    const uint8_t* colours = colour.row(y);
    const uint8_t* colours_up = colour.row(y - 1);
    for (int x = 1; x < width - 1; ++x) {
      const int own = colours[x];
      out[own][x] = mid[x];
      if (own == 1) {
        // Beside a green pixel, one remaining colour lies left and right and the other above and
        // below; which is which changes by row, so the mask decides. Side values 10 and 14 give
        // 12.
        out[colours[x - 1]][x] = (mid[x - 1] + mid[x + 1]) / 2;
        out[colours_up[x]][x] = (up[x] + down[x]) / 2;
      } else {
        out[1][x] = (up[x] + mid[x - 1] + mid[x + 1] + down[x]) / 4;
        // The diagonals of a red pixel are blue and the reverse; 2 - own swaps indices 0 and 2.
        out[2 - own][x] = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) / 4;
      }
    }
    WindowPixel(mosaic, colour, width - 1, y, out);
  }
  return true;
}

}  // namespace orvo

#pragma once

#include <QImage>
#include <string>

namespace orvo {

// The one row filter of every row of a PNG written here: none for the camera picture, whose
// noise leaves nothing to predict; "up" for the graphs, whose flat areas and smooth colour maps
// repeat the row above.
enum class TPngRowFilter { None, Up };

// The picture as an 8-bit RGB PNG with `filter` on every row, deflated at zlib `level` (0 to 9).
// One fixed filter instead of one chosen row by row, as Qt's encoder does, writes the protocol's
// pictures in a third to a half of the time at about the same size. Throws std::runtime_error
// when libpng fails.
std::string EncodeRgbPng(const QImage& picture, TPngRowFilter filter, int level);

}  // namespace orvo

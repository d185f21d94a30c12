#pragma once

#include <QImage>
#include <string>

namespace orvo {

// The picture as an 8-bit RGB PNG without filters, deflated at zlib `level` (0 to 9). For the
// camera picture: its noise leaves the row filters nothing to predict, so that skipping them
// both packs it tighter and writes it in about half the time of Qt's encoder at level 3.
// Throws std::runtime_error when libpng fails.
std::string EncodeUnfilteredRgbPng(const QImage& picture, int level);

}  // namespace orvo

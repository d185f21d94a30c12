/*
 * Writes small image files for the calibration tests to read back: 16-bit greyscale PNGs through
 * QImage, and 32-bit float FITS files put together byte by byte. Pixels come from a callback asked
 * row by row, so one that draws random numbers is consumed in a fixed order.
 */
#pragma once

#include <QImage>
#include <QString>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "common/image_types.h"

namespace orvo::testing {

// Writes a 16-bit greyscale PNG whose pixel (row, col) is value(row, col), clamped and rounded.
inline void WritePng16(const std::string& file, int width, int height,
                       const std::function<double(int, int)>& value) {
  QImage image(width, height, QImage::Format_Grayscale16);
  for (int r = 0; r < height; ++r) {
    auto* line = reinterpret_cast<uint16_t*>(image.scanLine(r));
    for (int c = 0; c < width; ++c) {
      const double v = value(r, c);
      // The limits are tested before the cast, because converting an out-of-range double is
      // undefined. Adding 0.5 makes the truncation round: 99.6 becomes 100.1 and is stored as 100.
      line[c] = static_cast<uint16_t>(v <= 0 ? 0 : v >= 65535 ? 65535 : v + 0.5);
    }
  }
  if (!image.save(QString::fromStdString(file), "PNG")) std::abort();
}

inline void WriteFlatPng16(const std::string& file, int width, int height, double value) {
  WritePng16(file, width, height, [value](int, int) { return value; });
}

// Writes a minimal monochrome FITS file (BITPIX -32) with an EXPTIME card.
inline void WriteFitsFloat(const std::string& file, int width, int height, double exptime,
                           const std::function<double(int, int)>& value) {
  std::string header;
  auto card = [&header](const std::string& text) {
    header += text;
    // A card is 80 characters wide; a longer text would make this unsigned subtraction wrap.
    header.append(80 - text.size(), ' ');
  };
  auto number = [](const char* key, const std::string& v) {
    std::string c = key;
    c.append(8 - c.size(), ' ');
    c += "= ";
    c.append(20 - v.size(), ' ');
    return c + v;
  };
  card(number("SIMPLE", "T"));
  card(number("BITPIX", "-32"));
  card(number("NAXIS", "2"));
  card(number("NAXIS1", std::to_string(width)));
  card(number("NAXIS2", std::to_string(height)));
  card(number("EXPTIME", std::to_string(exptime)));
  card("END");
  // The outer modulo adds nothing to an already full block. Seven cards take 560 bytes, so 2320
  // spaces follow.
  header.append((2880 - header.size() % 2880) % 2880, ' ');
  std::string data;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value(r, c)));
      // FITS data is big-endian, so the highest byte goes first.
      for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(bits >> shift);
    }
  }
  data.append((2880 - data.size() % 2880) % 2880, '\0');
  std::ofstream(file, std::ios::binary) << header << data;
}

}  // namespace orvo::testing

#pragma once

#include <QImage>
#include <string>

namespace orvo {

// Draws the picture onto a white 24-bit bitmap of its size and writes it by the lower-cased
// extension: ".bmp" BMP, ".jpg"/".jpeg" JPEG quality 95, anything else PNG. The file is replaced
// only by a complete new one. Throws std::runtime_error naming the file when the picture is
// empty or the file cannot be written.
void SavePicture(const QImage& picture, const std::string& file);

}  // namespace orvo

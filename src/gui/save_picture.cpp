#include "gui/save_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "common/platform_files.h"

namespace orvo {
namespace {

// The encoder's name and quality (-1 its default) for the file's extension.
std::pair<const char*, int> FormatFor(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".bmp") return {"BMP", -1};
  if (ext == ".jpg" || ext == ".jpeg") return {"JPEG", 95};
  return {"PNG", -1};
}

}  // namespace

void SavePicture(const QImage& picture, const std::string& file) {
  const std::filesystem::path path(file);
  if (picture.isNull())
    throw std::runtime_error("Cannot save the picture " + file + ": it is empty");
  // Transparent parts of the picture come out white, as on the screen.
  QImage bitmap(picture.size(), QImage::Format_RGB888);
  bitmap.fill(Qt::white);
  {
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, picture);
  }
  const auto [format, quality] = FormatFor(path);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!bitmap.save(&buffer, format, quality))
    throw std::runtime_error("Cannot encode the picture " + file + " as " + format);
  try {
    WriteFileAtomically(path,
                        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot save the picture " + file + ": " + error.what());
  }
}

}  // namespace orvo

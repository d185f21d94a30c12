#include "gui/save_picture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "test_folder.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

std::string FirstBytes(const fs::path& file, size_t count) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Half transparent red on the left, opaque blue on the right.
QImage TestPicture() {
  QImage picture(64, 32, QImage::Format_ARGB32);
  picture.fill(qRgba(0, 0, 255, 255));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) picture.setPixel(x, y, qRgba(255, 0, 0, 0));
  return picture;
}

TEST(SavePicture, FormatFollowsTheLowerCasedExtension) {
  const testing::TestFolder folder;
  const struct {
    const char* Name;
    std::string Magic;
    const char* Format;  // as Qt's reader names it
  } cases[] = {
      {"view.png", "\x89PNG", "png"},
      {"view.PNG", "\x89PNG", "png"},
      {"view.bmp", "BM", "bmp"},
      {"view.Bmp", "BM", "bmp"},
      {"view.JPG", "\xFF\xD8\xFF", "jpeg"},
      {"view.jpeg", "\xFF\xD8\xFF", "jpeg"},
      {"view.tif", "\x89PNG", "png"},
      {"view", "\x89PNG", "png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path file = folder / c.Name;
    SavePicture(TestPicture(), file.string());
    EXPECT_EQ(FirstBytes(file, c.Magic.size()), c.Magic);
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format().toStdString(), c.Format);
    const QImage back = reader.read();
    ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(back.size(), QSize(64, 32));
    EXPECT_FALSE(back.hasAlphaChannel()) << "a 24-bit bitmap";
    // The transparent part comes out white; JPEG only approximately.
    const int tolerance = std::string(c.Format) == "jpeg" ? 12 : 0;
    const QRgb left = back.pixel(8, 16);
    const QRgb right = back.pixel(56, 16);
    EXPECT_NEAR(qRed(left), 255, tolerance);
    EXPECT_NEAR(qGreen(left), 255, tolerance);
    EXPECT_NEAR(qBlue(left), 255, tolerance);
    EXPECT_NEAR(qRed(right), 0, tolerance);
    EXPECT_NEAR(qBlue(right), 255, tolerance);
  }
  // Only the pictures: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 8);
}

TEST(SavePicture, ReplacesAnExistingFileWhole) {
  const testing::TestFolder folder;
  const fs::path file = folder / "map.bmp";
  std::ofstream(file) << std::string(100000, 'x');
  SavePicture(TestPicture(), file.string());
  EXPECT_EQ(FirstBytes(file, 2), "BM");
  // 64 x 32 pixels of 3 bytes in rows padded to 4 bytes, and the 54-byte header.
  EXPECT_EQ(fs::file_size(file), 54u + 64 * 3 * 32);
}

TEST(SavePicture, UnwritableFolderThrowsNamingTheFileAndLeavesNoFile) {
  const testing::TestFolder folder;
  // A plain file in place of a folder stops even a privileged user.
  std::ofstream(folder / "not_a_folder") << "x";
  for (const fs::path& file :
       {folder / "not_a_folder" / "view.png", folder / "missing" / "view.jpg"}) {
    SCOPED_TRACE(file.string());
    try {
      SavePicture(TestPicture(), file.string());
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("Cannot save the picture " + file.string()), std::string::npos)
          << message;
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(SavePicture, EmptyPictureThrows) {
  const testing::TestFolder folder;
  const fs::path file = folder / "empty.png";
  EXPECT_THROW(SavePicture(QImage(), file.string()), std::runtime_error);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace orvo

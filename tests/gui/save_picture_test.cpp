/*
 * Checks how pictures reach the disk, first through SavePicture alone and then through the popup
 * menu of a picture box. The direct tests work in a folder of their own and look at leading bytes,
 * decoded pixels and directory entries, so a stray file shows too. The menu test joins a box, a
 * zoomer, a session and a recording host, and compares the saved files with the picture in the
 * box. File names must be queued before an action is triggered, because an empty queue counts as a
 * cancelled dialog.
 */
#include "gui/save_picture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/analysis_session.h"
#include "gui/image_zoomer.h"
#include "gui/picture_box.h"
#include "test_folder.h"
#include "window_test_support.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// A missing or short file gives a shorter string, because the buffer is cut to gcount(); otherwise
// its padding zeros would stay in the result.
std::string FirstBytes(const fs::path& file, size_t count) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Half transparent red on the left, opaque blue on the right.
QImage TestPicture() {
  // ARGB32 keeps the red under its zero alpha, so a writer that merely drops the alpha channel
  // gives (255, 0, 0) on the left, not the white the tests expect.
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
    // Makes the reader go by the bytes and ignore the suffix, since view.tif holds PNG data.
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format().toStdString(), c.Format);
    const QImage back = reader.read();
    ASSERT_FALSE(back.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(back.size(), QSize(64, 32));
    EXPECT_FALSE(back.hasAlphaChannel()) << "a 24-bit bitmap";
    // The transparent part comes out white; JPEG only approximately.
    const int tolerance = std::string(c.Format) == "jpeg" ? 12 : 0;
    // The colours meet at x = 32, a multiple of JPEG's 8 and 16 pixel blocks, and both samples lie
    // 24 pixels from that edge, so the blocks they fall in hold a single colour.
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

// The old file has 100000 bytes and the new one 54 + 192 * 32 = 6198, so a tail left over from the
// old content would show in the size. A row of 192 bytes needs no padding.
TEST(SavePicture, ReplacesAnExistingFileWhole) {
  const testing::TestFolder folder;
  const fs::path file = folder / "map.bmp";
  std::ofstream(file) << std::string(100000, 'x');
  SavePicture(TestPicture(), file.string());
  EXPECT_EQ(FirstBytes(file, 2), "BM");
  // 64 x 32 pixels of 3 bytes in rows padded to 4 bytes, and the 54-byte header.
  EXPECT_EQ(fs::file_size(file), 54u + 64 * 3 * 32);
}

// Covers a parent that is a plain file and one that does not exist. The single entry counted at
// the end is not_a_folder itself, so neither a partial file nor the missing folder may appear.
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

// Remembers what the menu said on the status line and in error boxes.
class TRecordingHost : public TSessionHost {
 public:
  void Status(const std::string& text) override { statuses.push_back(text); }
  void Warning(const std::string& title, const std::string& text) override {
    boxes.push_back(title + ": " + text);
  }
  bool Confirm(const std::string&, const std::string&) override { return true; }

  std::vector<std::string> statuses;
  std::vector<std::string> boxes;
};

// QImage compares unequal when the pixel formats differ, so both sides of a comparison are brought
// to one format first.
QImage Rgb(const QImage& picture) { return picture.convertToFormat(QImage::Format_RGB888); }

QImage ReadBack(const fs::path& file) { return Rgb(QImage(QString::fromStdString(file.string()))); }

// The popup menu of a zoomed box saves either the magnified view or the whole picture, starts
// in the last folder and keeps the one chosen, and says why a file could not be written.
TEST(PictureMenu, SavesTheViewOrTheWholePictureAndSaysWhyNot) {
  const testing::TestFolder folder;
  test::TRecordingDialogs dialogs;
  TRecordingHost host;
  AnalysisSession session(host);
  session.SetLastFolder("/start");
  TPictureBox box("ImageLiveMap");
  box.resize(64, 32);
  TImageZoomer zoomer(&box, 8.0);
  AddPictureMenu(zoomer, session, host);
  QImage whole(64, 32, QImage::Format_RGB32);
  whole.fill(qRgb(255, 0, 0));
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) whole.setPixel(x, y, qRgb(0, 0, 255));
  zoomer.SetPicture(whole);

  auto* menu = box.findChild<QMenu*>("pmPicture");
  ASSERT_NE(menu, nullptr);
  // ASSERT_ macros return void and cannot stand in a lambda that returns a pointer, so a missing
  // action is only recorded here; the ASSERT_TRUE after the lookups stops the test before a null
  // pointer is used.
  const auto item = [&](const char* name) {
    QAction* action = box.findChild<QAction*>(name);
    EXPECT_NE(action, nullptr) << name;
    return action;
  };
  QAction* reset = item("miWholePicture");
  QAction* as_shown = item("miSavePictureAsShown");
  QAction* save_whole = item("miSaveWholePicture");
  ASSERT_TRUE(reset && as_shown && save_whole);
  EXPECT_EQ(reset->text(), "Whole picture");
  EXPECT_EQ(as_shown->text(), "Save picture as shown...");
  EXPECT_EQ(save_whole->text(), "Save the whole picture...");
  // The menu is never popped up, so the test emits the signal itself before it looks at which
  // items are enabled.
  emit menu->aboutToShow();
  EXPECT_FALSE(reset->isEnabled());
  EXPECT_FALSE(save_whole->isEnabled());

  zoomer.ZoomAt(20, 16, 3);
  emit menu->aboutToShow();
  EXPECT_TRUE(reset->isEnabled());
  EXPECT_TRUE(save_whole->isEnabled());
  // Taken before saving and required to differ from the whole picture: if the two were equal, an
  // action that saved the wrong one would still pass.
  const QImage shown = Rgb(box.Picture());
  ASSERT_NE(shown, Rgb(whole));

  // No extension with the BMP filter: a BMP file.
  dialogs.Answer({(folder / "shown").string()}, 2);
  as_shown->trigger();
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].Title, "Save picture");
  EXPECT_TRUE(dialogs.requests[0].Save);
  EXPECT_EQ(dialogs.requests[0].Folder, "/start");
  EXPECT_EQ(dialogs.requests[0].Proposed, "livemap.png");
  ASSERT_FALSE(host.statuses.empty());
  EXPECT_EQ(host.statuses.back(), "Image saved: " + (folder / "shown.bmp").string());
  EXPECT_EQ(ReadBack(folder / "shown.bmp"), shown);
  EXPECT_EQ(session.LastFolder(), folder.path().string());

  dialogs.Answer({(folder / "whole.png").string()});
  save_whole->trigger();
  ASSERT_EQ(dialogs.requests.size(), 2u);
  EXPECT_EQ(dialogs.requests[1].Folder, folder.path().string());
  EXPECT_EQ(ReadBack(folder / "whole.png"), Rgb(whole));

  reset->trigger();
  EXPECT_FALSE(zoomer.IsZoomed());
  EXPECT_EQ(Rgb(box.Picture()), Rgb(whole));

  // A cancelled dialog writes and says nothing.
  const size_t said = host.statuses.size();
  // The answer queue is empty here, so the dialog stub returns no file names.
  as_shown->trigger();
  EXPECT_EQ(host.statuses.size(), said);

  // A folder that cannot hold files (its parent is a file, which even root cannot write into).
  std::ofstream(folder / "blocker") << "a file";
  const fs::path blocked = folder / "blocker" / "map.png";
  dialogs.Answer({blocked.string()});
  as_shown->trigger();
  const std::string why = "Cannot save the picture " + blocked.string();
  ASSERT_EQ(host.boxes.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test; whatever follows
  // the file name is left open.
  EXPECT_EQ(host.boxes[0].rfind("Save picture: " + why, 0), 0u) << host.boxes[0];
  EXPECT_EQ(host.statuses.back().rfind(why, 0), 0u) << host.statuses.back();
  EXPECT_EQ(session.LastFolder(), folder.path().string());
}

}  // namespace
}  // namespace orvo

// The tab "Live" driven as a user would: a folder chosen, live mode started, frames written into
// the folder one by one by a camera program, a file that is no image, then stopped into an
// ordinary measurement.

#include "gui/live_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/live_frames.h"
#include "app/settings.h"
#include "gui/main_form.h"
#include "gui/picture_box.h"
#include "shcore/set_file.h"
#include "test_folder.h"
#include "window_test_support.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::Find;
using test::Trigger;

constexpr int kWaitMs = 30000;  // a debug build with the sanitizers evaluates slowly

class LiveView : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseOwnSettingsFolder(dir_.path());
    window_ = std::make_unique<TSHMainForm>();
    window_->resize(1200, 721);
    window_->show();
    QApplication::processEvents();
    panel_ = window_->findChild<TLivePanel*>("tsLive");
    ASSERT_NE(panel_, nullptr);
  }
  void TearDown() override { window_.reset(); }

  void OpenSet() {
    const fs::path set = dir_ / "set";
    fs::copy(test::SharedSetFolder(), set, fs::copy_options::recursive);
    dialogs_.Answer({(set / "measurement.shset").string()});
    Trigger(window_.get(), "miOpenSet");
  }
  QString Text(const char* label) { return Find<QLabel>(window_.get(), label)->text(); }
  void ClickLive() {
    QTest::mouseClick(Find<QPushButton>(window_.get(), "btLive"), Qt::LeftButton);
  }
  // The folder "camera" made in the test folder and entered as the live folder.
  fs::path CameraFolder() {
    const fs::path camera = dir_ / "camera";
    fs::create_directory(camera);
    Find<QLineEdit>(window_.get(), "edLiveFolder")
        ->setText(QString::fromStdString(camera.string()));
    return camera;
  }
  bool WaitFor(int evaluated, int skipped = 0) {
    return QTest::qWaitFor(
        [&] {
          return panel_->Shown().Evaluated >= evaluated && panel_->Shown().Skipped >= skipped &&
                 !panel_->Shown().Busy;
        },
        kWaitMs);
  }

  testing::TestFolder dir_;
  test::TRecordingDialogs dialogs_;
  std::unique_ptr<TSHMainForm> window_;
  TLivePanel* panel_ = nullptr;
};

TEST_F(LiveView, FollowsACameraAndStopsIntoAMeasurement) {
  OpenSet();
  const fs::path camera = CameraFolder();
  test::WriteLiveFrame(camera / "old_frame.png", 9, 0);  // there before the start: not a frame
  auto* tabs = Find<QTabWidget>(window_.get(), "PageControl");
  tabs->setCurrentWidget(panel_);
  EXPECT_TRUE(Text("lbLiveState").startsWith("Live view off"));
  Find<QSpinBox>(window_.get(), "seLiveFrames")->setValue(3);
  ClickLive();
  ASSERT_TRUE(panel_->Running()) << Text("lbStatus").toStdString();
  EXPECT_EQ(Find<QPushButton>(window_.get(), "btLive")->text(), "Stop live");

  std::vector<std::string> frames;
  for (int k = 1; k <= 4; ++k) {
    frames.push_back((camera / ("frame_" + std::to_string(k) + ".png")).string());
    test::WriteLiveFrame(frames.back(), k, 10.0 * k);
    ASSERT_TRUE(WaitFor(k)) << "frame " << k << ": " << Text("lbLiveState").toStdString();
  }
  std::ofstream(camera / "capture.log") << "frame 4 written";
  ASSERT_TRUE(WaitFor(4, 1)) << Text("lbLiveState").toStdString();
  EXPECT_EQ(panel_->Shown().Dropped, 0);
  EXPECT_EQ(panel_->Shown().Files, std::vector<std::string>(frames.begin() + 1, frames.end()));
  EXPECT_TRUE(Text("lbLiveState")
                  .contains("4 frame(s) evaluated, 0 dropped (evaluation busy), 1 skipped; 3 of 3"))
      << Text("lbLiveState").toStdString();
  EXPECT_TRUE(Text("lbLiveFigures").startsWith("Rolling analysis of 3 frame(s): PV "))
      << Text("lbLiveFigures").toStdString();
  EXPECT_EQ(Text("lbLiveNote"), "capture.log: not an image file - skipped");
  QTest::qWait(300);
  test::SaveScreenshot(window_.get(), "main-live");

  ClickLive();
  EXPECT_FALSE(panel_->Running());
  const AnalysisSession& session = window_->Session();
  std::vector<std::string> images;
  for (const TSHImageItem& item : session.Measurement().Images) images.push_back(item.FileName);
  EXPECT_EQ(images, panel_->Shown().Files);
  ASSERT_TRUE(session.Result().Valid) << session.Result().ErrorText;
  EXPECT_EQ(session.Result().ImagesUsed, 3);
  // The same frames analysed by the Analyze action give the rolling analysis' figures.
  EXPECT_DOUBLE_EQ(session.Result().RmsNm, panel_->Shown().Result.RmsNm);
  EXPECT_DOUBLE_EQ(session.Result().CoefNm[4], panel_->Shown().Result.CoefNm[4]);
  EXPECT_TRUE(session.Modified());
  EXPECT_EQ(session.SetFile(), "");
  EXPECT_TRUE(Text("lbStatus").startsWith("Done: wavefront PV ")) << Text("lbStatus").toStdString();
  EXPECT_TRUE(Text("lbLiveState").startsWith("Live view off"));

  // Saved, it is a set of the frames' files, proposed under its title, not the set it came from.
  const std::string saved = (dir_ / "live.shset").string();
  dialogs_.Answer({saved});
  Trigger(window_.get(), "miSaveSet");
  EXPECT_EQ(dialogs_.requests.back().Proposed, session.Measurement().Title + ".shset");
  TSHMeasurement reread;
  std::string error;
  ASSERT_TRUE(ReadSetFile(saved, reread, error)) << error;
  std::vector<std::string> reread_images;
  for (const TSHImageItem& item : reread.Images) reread_images.push_back(item.FileName);
  EXPECT_EQ(reread_images, images);
  EXPECT_FALSE(session.Modified());
}

// Closing the window while live mode runs ends the worker with it, the frame in work included.
TEST_F(LiveView, ClosesWhileRunning) {
  OpenSet();
  const fs::path camera = CameraFolder();
  ClickLive();
  ASSERT_TRUE(panel_->Running());
  test::WriteLiveFrame(camera / "frame_1.png", 1, 0);
  ASSERT_TRUE(WaitFor(1));
  // The next frame is taken into work once it has settled, and is still there at the close.
  test::WriteLiveFrame(camera / "frame_2.png", 2, 0);
  QTest::qWait(400);
  window_.reset();
}

// Stopping replaces the image list: a measurement changed meanwhile is offered for saving, and
// Cancel leaves it as it is.
TEST_F(LiveView, StoppingAsksBeforeReplacingAChangedMeasurement) {
  OpenSet();
  const fs::path camera = CameraFolder();
  ClickLive();
  ASSERT_TRUE(panel_->Running());
  test::WriteLiveFrame(camera / "frame.png", 1, 0);
  ASSERT_TRUE(WaitFor(1));
  test::TypeInto(window_.get(), "edTitle", "changed while live");
  ASSERT_TRUE(window_->Session().Modified());
  const std::vector<TSHImageItem> before = window_->Session().Measurement().Images;
  dialogs_.answer = TBoxAnswer::Cancel;
  ClickLive();
  EXPECT_FALSE(panel_->Running());
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.boxes.back().Text, "The measurement was changed. Save it?");
  EXPECT_EQ(window_->Session().Measurement().Images.size(), before.size());
  EXPECT_EQ(window_->Session().Measurement().Images.front().FileName, before.front().FileName);
  EXPECT_EQ(Text("lbStatus"), "Live view stopped: the frames were not taken into the measurement.");
}

// Without a folder, or without a reference, live mode does not start and says why.
TEST_F(LiveView, DoesNotStartWithoutFolderOrReference) {
  ClickLive();
  EXPECT_FALSE(panel_->Running());
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.boxes.back().Text,
            "Choose the folder your camera program writes its frames into.");
  Find<QLineEdit>(window_.get(), "edLiveFolder")
      ->setText(QString::fromStdString(dir_.path().string()));
  ClickLive();
  EXPECT_FALSE(panel_->Running());
  EXPECT_EQ(dialogs_.boxes.back().Title, "Reference");
  EXPECT_EQ(Text("lbStatus"), "Choose the reference (calibration) image.");
}

// The folder and the frame count are there again in the next window, from the settings file.
TEST_F(LiveView, NextWindowShowsTheFolderAndFramesLeft) {
  EXPECT_EQ(Find<QLineEdit>(window_.get(), "edLiveFolder")->text(), "");
  EXPECT_EQ(Find<QSpinBox>(window_.get(), "seLiveFrames")->value(), kDefaultLiveFrames);
  const std::string camera = (dir_ / "camera 1").string();
  Find<QLineEdit>(window_.get(), "edLiveFolder")->setText(QString::fromStdString(camera));
  Find<QSpinBox>(window_.get(), "seLiveFrames")->setValue(17);
  window_.reset();
  TOrvoSettings saved;
  LoadSettings(SettingsFile(), saved);
  EXPECT_EQ(saved.LiveFolder, camera);
  EXPECT_EQ(saved.LiveFrames, 17);

  window_ = std::make_unique<TSHMainForm>();
  EXPECT_EQ(Find<QLineEdit>(window_.get(), "edLiveFolder")->text().toStdString(), camera);
  EXPECT_EQ(Find<QSpinBox>(window_.get(), "seLiveFrames")->value(), 17);

  // A count typed and not confirmed with Enter when the window closes is kept too.
  auto* frames = Find<QSpinBox>(window_.get(), "seLiveFrames");
  frames->selectAll();
  QTest::keyClicks(frames, "23");
  window_.reset();
  LoadSettings(SettingsFile(), saved);
  EXPECT_EQ(saved.LiveFrames, 23);
}

// The map, the coefficients and the history save from the same popup menu as the result's
// pictures, the picture as the box shows it.
TEST_F(LiveView, PicturesSaveFromTheirPopupMenu) {
  Find<QTabWidget>(window_.get(), "PageControl")->setCurrentWidget(panel_);
  QApplication::processEvents();
  for (const char* name : {"ImageLiveMap", "ImageLiveZernike", "ImageLiveHistory"}) {
    SCOPED_TRACE(name);
    auto* box = Find<TPictureBox>(window_.get(), name);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->findChild<QMenu*>("pmPicture"), nullptr);
    const QImage shown = box->Picture().convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(shown.isNull());
    const fs::path file = dir_ / (std::string(name) + ".png");
    dialogs_.Answer({file.string()});
    box->findChild<QAction*>("miSavePictureAsShown")->trigger();
    EXPECT_EQ(Text("lbStatus").toStdString(), "Image saved: " + file.string());
    EXPECT_EQ(QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB888),
              shown);
  }
}

}  // namespace
}  // namespace orvo

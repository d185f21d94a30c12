// The main window driven through its widgets, as a user would: a simulated measurement loaded,
// evaluated and analysed; sets opened and saved; many images dropped; bad input; screenshots.

#include "gui/main_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/result_json.h"
#include "app/session_fixture.h"
#include "app/window_texts.h"
#include "common/numbers.h"
#include "gui/picture_box.h"
#include "shcore/parameters.h"
#include "test_folder.h"
#include "window_test_support.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::Find;
using test::Trigger;
using test::TypeInto;

// The simulated measurement of the session tests: 15 lenslets across, two images, astigmatism
// 60 nm, coma 45 nm and spherical 30 nm RMS.
constexpr double kTruthRmsNm = 80.777;  // sqrt(60^2 + 45^2 + 30^2)

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseOwnSettingsFolder(dir_.path());
    window_ = std::make_unique<TSHMainForm>();
    window_->show();
    QApplication::processEvents();
  }
  void TearDown() override { window_.reset(); }

  // The simulated set copied into this test's folder.
  fs::path Set() {
    const fs::path set = dir_ / "set";
    if (!fs::exists(set)) fs::copy(test::SharedSetFolder(), set, fs::copy_options::recursive);
    return set;
  }

  // Loads the reference and both images through their buttons and dialogs.
  void LoadSimulatedMeasurement() {
    dialogs_.Answer({(Set() / "reference.png").string()});
    QTest::mouseClick(Find<QPushButton>(window_.get(), "btRefImage"), Qt::LeftButton);
    dialogs_.Answer({(Set() / "image_01.png").string(), (Set() / "image_02.png").string()});
    QTest::mouseClick(Find<QPushButton>(window_.get(), "btAddImages2"), Qt::LeftButton);
  }

  QString StatusText() { return Find<QLabel>(window_.get(), "lbStatus")->text(); }
  QTableWidget* Grid(const char* name) { return Find<QTableWidget>(window_.get(), name); }
  QString Cell(const char* grid, int row, int column) {
    QTableWidgetItem* item = Grid(grid)->item(row, column);
    return item == nullptr ? QString() : item->text();
  }
  bool Enabled(const char* name) {
    if (auto* action = window_->findChild<QAction*>(name)) return action->isEnabled();
    return Find<QWidget>(window_.get(), name)->isEnabled();
  }
  QColor PanelColour() {
    return Find<QWidget>(window_.get(), "pnReliability")->palette().color(QPalette::Window);
  }
  const AnalysisSession& Session() { return window_->Session(); }

  testing::TestFolder dir_;
  test::TRecordingDialogs dialogs_;
  std::unique_ptr<TSHMainForm> window_;
};

TEST_F(MainWindow, StartsWithTheDefaultMeasurement) {
  EXPECT_TRUE(window_->windowTitle().startsWith(
      "OrvoWave - evaluation of optics with a Shack-Hartmann sensor  ["));
  EXPECT_EQ(Find<QTabWidget>(window_.get(), "PageControl")->currentIndex(), 0);
  EXPECT_EQ(StatusText(),
            "Enter the sensor, load the reference (calibration) image or file, then add the "
            "measurement images and press Analyze.");
  const std::pair<const char*, const char*> kDefaults[] = {
      {"edPitch", "150"},        {"edLensletFocal", "5.2"}, {"edPixel", "5"},
      {"edWavelength", "632.8"}, {"edDiameter", "200"},     {"edFocal", "1600"},
      {"edObstruction", "0"},    {"edConic", "-1"},         {"edThreshold", "15"},
      {"edMinFlux", "50"},
  };
  for (const auto& [name, text] : kDefaults) {
    EXPECT_EQ(Find<QLineEdit>(window_.get(), name)->text(), text) << name;
  }
  EXPECT_EQ(Find<QSpinBox>(window_.get(), "seOrder")->value(), 6);
  EXPECT_EQ(Find<QLabel>(window_.get(), "lbFNumber")->text(), "f/8.00");
  EXPECT_EQ(Find<QLabel>(window_.get(), "lbFocal")->text(), "Focal length [mm]:");
  EXPECT_FALSE(Enabled("edConic"));
  EXPECT_EQ(Find<QLabel>(window_.get(), "lbReliability")->text(), "No result yet - press Analyze.");
  EXPECT_FALSE(Session().Modified());
}

// The enabled states of the buttons and menu items through a measurement's life.
TEST_F(MainWindow, EnabledStatesFollowTheMeasurement) {
  struct Expect {
    const char* control;
    bool empty, images, analysed, disabled;
  };
  const Expect kTable[] = {
      {"btAnalyze", false, true, true, false},       {"miAnalyze", false, true, true, false},
      {"miEvaluate", false, true, true, false},      {"btEvaluate", false, true, true, false},
      {"miAutoPupil", false, true, true, false},     {"btAutoPupil", false, true, true, false},
      {"btProtocol", false, false, true, false},     {"miProtocol", false, false, true, false},
      {"btSaveProtocol", false, false, true, false}, {"miSaveProtocol", false, false, true, false},
      {"btExport", false, false, true, false},       {"miExport", false, false, true, false},
      {"btRemove", false, true, true, true},         {"btRemoveAll", false, true, true, true},
      {"btSaveCal", false, true, true, true},        {"miSaveCal", false, true, true, true},
      {"cbUseImage", false, true, true, true},       {"cbCalibrateRef", false, false, false, false},
  };
  const auto check = [&](const char* stage, bool Expect::*column) {
    SCOPED_TRACE(stage);
    for (const Expect& e : kTable) EXPECT_EQ(Enabled(e.control), e.*column) << e.control;
  };
  check("empty", &Expect::empty);
  LoadSimulatedMeasurement();
  check("images", &Expect::images);
  Trigger(window_.get(), "btAnalyze");
  ASSERT_TRUE(Session().Result().Valid) << StatusText().toStdString();
  check("analysed", &Expect::analysed);
  // Both images switched off: nothing left to analyse, the result is gone.
  for (int row = 0; row < 2; ++row) {
    Grid("sgImages")->setCurrentCell(row, 0);
    Find<QCheckBox>(window_.get(), "cbUseImage")->setChecked(false);
  }
  EXPECT_EQ(Cell("sgImages", 0, 2), "no");
  check("disabled", &Expect::disabled);
}

TEST_F(MainWindow, AnalysesASimulatedMeasurementTypedIn) {
  // The sensor typed as a user would, with a decimal comma.
  TypeInto(window_.get(), "edPitch", "150,0");
  TypeInto(window_.get(), "edLensletFocal", "5.2");
  EXPECT_EQ(Session().Measurement().Sensor.PitchUm, 150);
  LoadSimulatedMeasurement();
  EXPECT_EQ(Find<QTabWidget>(window_.get(), "PageControl")->currentIndex(), 1);
  EXPECT_TRUE(Session().Reference().Valid);
  EXPECT_TRUE(Find<QLabel>(window_.get(), "lbRefInfo")->text().startsWith("Reference"));
  EXPECT_EQ(Grid("sgImages")->rowCount(), 2);
  EXPECT_EQ(Cell("sgImages", 1, 1), "image_02.png");
  EXPECT_EQ(Cell("sgImages", 0, 2), "yes");

  QTest::mouseClick(Find<QPushButton>(window_.get(), "btEvaluate"), Qt::LeftButton);
  EXPECT_TRUE(StatusText().startsWith("Spots measured: 2 of 2")) << StatusText().toStdString();
  const TSHImageEval& eval = Session().Measurement().Images[0].Eval;
  ASSERT_TRUE(eval.Valid);
  EXPECT_EQ(Cell("sgImages", 0, 3).toInt(), eval.Stats.ValidCount);
  EXPECT_GT(Cell("sgImages", 0, 3).toInt(), 100);

  Trigger(window_.get(), "miAnalyze");
  const TSHResult& result = Session().Result();
  ASSERT_TRUE(result.Valid) << StatusText().toStdString();
  EXPECT_EQ(Find<QTabWidget>(window_.get(), "PageControl")->currentIndex(), 2);
  EXPECT_TRUE(StatusText().startsWith("Done: wavefront PV ")) << StatusText().toStdString();
  EXPECT_NEAR(result.RmsNm, kTruthRmsNm, 0.05 * kTruthRmsNm);
  EXPECT_EQ(Cell("sgImages", 0, 5), QString::fromStdString(FormatFixed(result.ImageRmsNm[0], 1)));

  EXPECT_EQ(Find<QLabel>(window_.get(), "lbReliability")->text().toStdString(),
            ReliabilityPanelText(result));
  EXPECT_EQ(PanelColour().rgb() & 0xFFFFFF, static_cast<QRgb>(ReliabilityPanelColour(result)));
  // One row per Zernike term from j = 1, with the protocol's values.
  ASSERT_EQ(Grid("sgResult")->rowCount(), result.ModeCount - 1);
  EXPECT_EQ(Cell("sgResult", 4, 2).toStdString(), "Astigmatism 0 deg");
  EXPECT_NEAR(Cell("sgResult", 4, 3).toDouble(), result.CoefNm[5], 0.006);
  EXPECT_EQ(Cell("sgResult", 0, 7), "removed");
  const QString memo = Find<QPlainTextEdit>(window_.get(), "MemoSummary")->toPlainText();
  EXPECT_TRUE(memo.startsWith(
      QString::fromStdString("Wavefront error PV " + FormatFixed(result.PvNm, 1) + " +- ")))
      << memo.toStdString();
  EXPECT_TRUE(memo.contains(
      QString::fromStdString("2 images, " + std::to_string(result.Lenslets.size()) + " lenslets")));
  EXPECT_TRUE(Find<QLabel>(window_.get(), "lbSensorInfo")->text().contains("Pupil on the sensor"));

  // The pictures show the result at their box sizes.
  QTest::qWait(300);  // the delayed redraw of the tab that has just appeared
  for (const char* name : {"ImageMap", "ImagePSF", "ImageMTF", "ImageProfile", "ImageZernike"}) {
    const auto* box = Find<TPictureBox>(window_.get(), name);
    EXPECT_EQ(box->Picture().size(), box->size()) << name;
  }
}

TEST_F(MainWindow, OptionChangesClearTheResult) {
  LoadSimulatedMeasurement();
  Trigger(window_.get(), "btAnalyze");
  ASSERT_TRUE(Session().Result().Valid);
  Find<QSpinBox>(window_.get(), "seOrder")->setValue(4);
  EXPECT_FALSE(Session().Result().Valid);
  EXPECT_EQ(Find<QLabel>(window_.get(), "lbReliability")->text(), "No result yet - press Analyze.");
  EXPECT_EQ(Grid("sgResult")->rowCount(), 0);
  EXPECT_TRUE(Find<QPlainTextEdit>(window_.get(), "MemoSummary")->toPlainText().isEmpty());
  EXPECT_FALSE(Session().SpotsDirty());  // the order needs no new spots

  Find<QComboBox>(window_.get(), "cbChannel")->setCurrentIndex(2);
  EXPECT_EQ(Session().Measurement().Options.Channel, 2);
  EXPECT_TRUE(Session().SpotsDirty());
  EXPECT_TRUE(Cell("sgImages", 0, 3).isEmpty());

  // The hand-made pupil: its spins follow the check box; a new value clears the result again.
  Trigger(window_.get(), "btAnalyze");
  ASSERT_TRUE(Session().Result().Valid);
  auto* manual = Find<QCheckBox>(window_.get(), "cbPupilManual");
  EXPECT_FALSE(Enabled("sePupilR"));
  manual->setChecked(true);
  EXPECT_TRUE(Enabled("sePupilR"));
  Find<QDoubleSpinBox>(window_.get(), "sePupilR")->setValue(200);
  EXPECT_FALSE(Session().Result().Valid);
  EXPECT_EQ(Session().Measurement().Options.PupilR, 200);
  Trigger(window_.get(), "btAnalyze");
  EXPECT_NEAR(Session().Result().Pupil.RadiusPx, 200, 1e-9);

  // The centre-of-curvature test: R 3200 mm, D 200 mm is f/8 with the conic enabled.
  Find<QComboBox>(window_.get(), "cbTestMode")->setCurrentIndex(2);
  TypeInto(window_.get(), "edFocal", "3200");
  EXPECT_EQ(Find<QLabel>(window_.get(), "lbFocal")->text(), "Radius of curvature [mm]:");
  EXPECT_EQ(Find<QLabel>(window_.get(), "lbFNumber")->text(), "f/8.00 (focal length R/2)");
  EXPECT_TRUE(Enabled("edConic"));
  EXPECT_FALSE(Enabled("cbRemoveDefocus"));
}

TEST_F(MainWindow, OpensAndSavesSets) {
  dialogs_.Answer({(Set() / "measurement.shset").string()});
  Trigger(window_.get(), "miOpenSet");
  EXPECT_EQ(StatusText().toStdString(), "Set opened: " + (Set() / "measurement.shset").string());
  EXPECT_EQ(Grid("sgImages")->rowCount(), 2);
  EXPECT_TRUE(Find<QLabel>(window_.get(), "lbRefFile")->text().endsWith("reference.png"));
  EXPECT_EQ(dialogs_.requests.back().Title, "Open a Shack-Hartmann set");

  TypeInto(window_.get(), "edTitle", "Mirror 1");
  EXPECT_TRUE(Session().Modified());
  const fs::path saved = dir_ / "saved.shset";
  dialogs_.Answer({saved.string()});
  EXPECT_EQ(window_->findChild<QAction*>("miSaveSet")->shortcut(), QKeySequence("Ctrl+S"));
  Trigger(window_.get(), "miSaveSet");
  EXPECT_EQ(dialogs_.requests.back().Title, "Save the Shack-Hartmann set");
  EXPECT_EQ(StatusText().toStdString(), "Set saved: " + saved.string());
  EXPECT_FALSE(Session().Modified());
  std::ifstream in(saved);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Mirror 1"), std::string::npos);

  // A file that is not a set: an error box, the open measurement stays.
  const fs::path junk = dir_ / "junk.shset";
  std::ofstream(junk) << "\x01\x02 not a set";
  dialogs_.Answer({junk.string()});
  Trigger(window_.get(), "miOpenSet");
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.boxes.back().Title, "Open set");
  EXPECT_EQ(Session().SetFile(), saved.string());
  EXPECT_EQ(Grid("sgImages")->rowCount(), 2);
}

// Dropping 300 files keeps the first 200; a dropped folder is not opened.
TEST_F(MainWindow, DropsAtMost200Images) {
  const fs::path many = dir_ / "many";
  fs::create_directories(many);
  QList<QUrl> urls;
  for (int k = 0; k < 300; ++k) {
    const fs::path file = many / ("image_" + std::to_string(k) + ".png");
    fs::create_symlink(Set() / "image_01.png", file);
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  }
  const auto drop = [&](const QList<QUrl>& list) {
    QMimeData data;
    data.setUrls(list);
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &event);
  };
  drop(urls);
  EXPECT_EQ(Grid("sgImages")->rowCount(), 200);
  EXPECT_EQ(Session().Measurement().Images.size(), 200u);
  drop({QUrl::fromLocalFile(QString::fromStdString(many.string()))});
  EXPECT_TRUE(StatusText().startsWith("Folders are not opened")) << StatusText().toStdString();
  EXPECT_EQ(Session().Measurement().Images.size(), 200u);
  dialogs_.Answer({(Set() / "image_02.png").string()});
  Trigger(window_.get(), "btAddImages");
  EXPECT_EQ(StatusText(), "At most 200 images.");
  EXPECT_EQ(Session().Measurement().Images.size(), 200u);
}

// Text that is not a number in any number field: the analysis says which field, nothing of the
// measurement changes, and no box other than the specified warning appears.
TEST_F(MainWindow, NumberFieldsRefuseText) {
  LoadSimulatedMeasurement();
  const std::pair<const char*, const char*> kFields[] = {
      {"edPitch", "lenslet pitch"},
      {"edLensletFocal", "lenslet focal length"},
      {"edPixel", "pixel size"},
      {"edWavelength", "wavelength"},
      {"edDiameter", "aperture diameter"},
      {"edFocal", "focal length / radius of curvature"},
      {"edObstruction", "central obstruction"},
      {"edThreshold", "spot threshold"},
      {"edMinFlux", "minimum spot flux"},
  };
  const TSHMeasurement before = Session().Measurement();
  for (const auto& [name, field] : kFields) {
    SCOPED_TRACE(name);
    QLineEdit* edit = Find<QLineEdit>(window_.get(), name);
    const QString old_text = edit->text();
    TypeInto(window_.get(), name, "abc");
    dialogs_.boxes.clear();
    Trigger(window_.get(), "btAnalyze");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].Title, "Analyze");
    EXPECT_EQ(dialogs_.boxes[0].Text, std::string("Invalid number: ") + field + ".");
    EXPECT_FALSE(Session().Result().Valid);
    edit->setText(old_text);
  }
  const TSHMeasurement& after = Session().Measurement();
  EXPECT_EQ(after.Sensor.PitchUm, before.Sensor.PitchUm);
  EXPECT_EQ(after.System.DiameterMm, before.System.DiameterMm);
  EXPECT_EQ(after.Options.ThresholdPct, before.Options.ThresholdPct);
  EXPECT_EQ(after.Images.size(), 2u);

  // A pixel size of 0 shows the sensor's error in place of its figures.
  TypeInto(window_.get(), "edPixel", "0");
  EXPECT_EQ(Find<QLabel>(window_.get(), "lbSensorInfo")->text().toStdString(),
            ValidateSensor(Session().Measurement().Sensor));
}

TEST_F(MainWindow, SavesPicturesAndReportsAFolderItCannotWrite) {
  LoadSimulatedMeasurement();
  Trigger(window_.get(), "btAnalyze");
  ASSERT_TRUE(Session().Result().Valid);
  auto* box = Find<TPictureBox>(window_.get(), "ImageMap");
  auto* menu = box->findChild<QMenu*>("pmPicture");
  ASSERT_NE(menu, nullptr);
  emit box->customContextMenuRequested(QPoint(10, 10));
  EXPECT_FALSE(box->findChild<QAction*>("miWholePicture")->isEnabled());  // not zoomed
  EXPECT_FALSE(box->findChild<QAction*>("miSaveWholePicture")->isEnabled());
  menu->close();

  // "map" with the BMP filter and no extension is written as map.bmp, from the set's name.
  dialogs_.Answer({(dir_ / "map").string()}, 2);
  box->findChild<QAction*>("miSavePictureAsShown")->trigger();
  EXPECT_EQ(dialogs_.requests.back().Proposed, "map.png");
  EXPECT_EQ(StatusText().toStdString(), "Image saved: " + (dir_ / "map.bmp").string());
  std::ifstream bmp(dir_ / "map.bmp", std::ios::binary);
  char magic[2] = {};
  bmp.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");

  // A folder that cannot hold files (its parent is a file, which even root cannot write into):
  // an error box, and the window goes on.
  const fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "a file";
  dialogs_.Answer({(blocker / "map.png").string()});
  box->findChild<QAction*>("miSavePictureAsShown")->trigger();
  ASSERT_FALSE(dialogs_.boxes.empty());
  EXPECT_EQ(dialogs_.boxes.back().Title, "Save picture");
  EXPECT_FALSE(fs::exists(blocker / "map.png"));
  EXPECT_TRUE(Session().Result().Valid);
}

// The pupil drawn with the mouse on the spot view becomes the hand-made pupil.
TEST_F(MainWindow, PupilDrawnWithTheMouse) {
  LoadSimulatedMeasurement();
  Find<QCheckBox>(window_.get(), "cbEditMouse")->setChecked(true);
  auto* box = Find<TPictureBox>(window_.get(), "ImageSpots");
  const QPoint centre = box->rect().center();
  QTest::mousePress(box, Qt::LeftButton, Qt::ControlModifier, centre);
  QTest::mouseMove(box, centre + QPoint(60, 0));
  QTest::mouseRelease(box, Qt::LeftButton, Qt::ControlModifier, centre + QPoint(60, 0));
  const TSHOptions& options = Session().Measurement().Options;
  EXPECT_TRUE(Find<QCheckBox>(window_.get(), "cbPupilManual")->isChecked());
  EXPECT_TRUE(options.PupilManual);
  EXPECT_GT(options.PupilR, 5);
  EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>(window_.get(), "sePupilR")->value(), options.PupilR);
  EXPECT_TRUE(StatusText().endsWith(" (entered by hand) - press Evaluate the spots."))
      << StatusText().toStdString();
}

// The three tabs after an analysis, at the smallest size and on a full-HD screen.
TEST_F(MainWindow, Screenshots) {
  dialogs_.Answer({(Set() / "measurement.shset").string()});
  Trigger(window_.get(), "miOpenSet");
  Trigger(window_.get(), "btAnalyze");
  ASSERT_TRUE(Session().Result().Valid);
  auto* tabs = Find<QTabWidget>(window_.get(), "PageControl");
  const std::pair<QSize, const char*> kSizes[] = {{QSize(1200, 721), "min"},
                                                  {QSize(1920, 1080), "1920"}};
  const char* kTabs[] = {"sensor", "images", "result"};
  for (const auto& [size, label] : kSizes) {
    window_->resize(size);
    for (int tab = 0; tab < 3; ++tab) {
      tabs->setCurrentIndex(tab);
      QApplication::processEvents();
      QTest::qWait(250);  // the delayed redraw after the size change
      test::SaveScreenshot(window_.get(), std::string("main-") + kTabs[tab] + "-" + label);
    }
  }
}

// The threshold of leaving out images is edited only while that is chosen. Choosing the stand's
// wavefront turns its subtraction on and clears the result; the next analysis subtracts it: the
// measurement less a stand that holds its coma leaves the rest of its wavefront. Saves the
// pictures of the options and of the corrected result for the user guide.
TEST_F(MainWindow, LeavingOutImagesAndSubtractingTheStand) {
  dialogs_.Answer({(Set() / "measurement.shset").string()});
  Trigger(window_.get(), "miOpenSet");
  auto* leave_out = Find<QCheckBox>(window_.get(), "cbLeaveOut");
  EXPECT_FALSE(Enabled("seLeaveOutSigma"));
  leave_out->setChecked(true);
  EXPECT_TRUE(Enabled("seLeaveOutSigma"));
  leave_out->setChecked(false);
  EXPECT_FALSE(Enabled("seLeaveOutSigma"));
  Trigger(window_.get(), "btAnalyze");
  ASSERT_TRUE(Session().Result().Valid) << StatusText().toStdString();
  const TSHResult measured = Session().Result();
  TSHResult stand = measured;
  for (size_t j = 0; j < stand.CircleCoefNm.size(); ++j) {
    if (j != 7 && j != 8) stand.CircleCoefNm[j] = 0;
  }
  const fs::path file = dir_ / "stand" / "result.json";
  fs::create_directories(file.parent_path());
  WriteResultJson(file, Session().Measurement(), Session().Reference(), stand, Session().Optics(),
                  TResultJsonContext());

  EXPECT_FALSE(Enabled("edSystemFile"));
  dialogs_.Answer({file.string()});
  QTest::mouseClick(Find<QPushButton>(window_.get(), "btSystemFile"), Qt::LeftButton);
  EXPECT_TRUE(Find<QCheckBox>(window_.get(), "cbSubtractSystem")->isChecked());
  EXPECT_TRUE(Enabled("edSystemFile"));
  EXPECT_EQ(Find<QLineEdit>(window_.get(), "edSystemFile")->text().toStdString(), file.string());
  EXPECT_FALSE(Session().Result().Valid) << "another stand clears the result";
  leave_out->setChecked(true);
  Trigger(window_.get(), "btAnalyze");
  const TSHResult& r = Session().Result();
  ASSERT_TRUE(r.Valid) << StatusText().toStdString();
  EXPECT_TRUE(Session().Measurement().Options.SubtractSystem);
  EXPECT_EQ(Session().Measurement().Options.SystemFile, file.string());
  EXPECT_EQ(r.SystemSubtracted.File, file.string());
  // Coma is orthogonal to the rest: its power leaves the RMS, the other modes stay.
  const double coma2 =
      measured.CoefNm[7] * measured.CoefNm[7] + measured.CoefNm[8] * measured.CoefNm[8];
  EXPECT_NEAR(r.RmsNm, std::sqrt(measured.RmsNm * measured.RmsNm - coma2), 0.01 * measured.RmsNm);
  EXPECT_NEAR(r.CoefNm[5], measured.CoefNm[5], 1e-6 * std::abs(measured.CoefNm[5]) + 1e-9);
  EXPECT_NEAR(r.CoefNm[7], 0, 0.01 * std::sqrt(coma2));

  window_->resize(1200, 721);
  Find<QTabWidget>(window_.get(), "PageControl")->setCurrentIndex(0);
  QApplication::processEvents();
  test::SaveScreenshot(Find<QWidget>(window_.get(), "gbEvaluation"), "evaluation-options");
  Find<QTabWidget>(window_.get(), "PageControl")->setCurrentIndex(2);
  QApplication::processEvents();
  QTest::qWait(250);  // the delayed redraw after the size change
  test::SaveScreenshot(window_.get(), "main-result-stand-subtracted");
}

}  // namespace
}  // namespace orvo

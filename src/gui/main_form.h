#pragma once

// The program's main window: the parameters of the measurement in input controls, the reference,
// the measurement images and the result. Every user action is one call into the analysis
// session or the workspace; the window itself only lays out, shows and saves pictures.

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/analysis_session.h"
#include "app/session_host.h"
#include "gui/protocol_form.h"
#include "host/contract.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QToolButton;

namespace orvo {

class TImageZoomer;
class TLivePanel;
class TPictureBox;
class TPupilEditor;
struct TPupilCircle;

class TSHMainForm : public QMainWindow, public TSessionHost {
  Q_OBJECT

 public:
  explicit TSHMainForm(QWidget* parent = nullptr);
  ~TSHMainForm() override;

  AnalysisSession& Session() { return session_; }
  // Opens command-line or dropped files in their order (sets, calibration files, images).
  void OpenFiles(const std::vector<std::string>& files);
  // An interactive host job (a batch job runs without a window): its first timer tick opens the
  // job's set; later ticks watch the host process and close the window when it has ended.
  void StartJob(const TOrvoContract& contract);
  // The scripted test-set run "SET;OUT;PRINT" of the window self-check, on the first timer tick.
  void StartTestSet(const std::string& script);
  // The exit code a test-set run has set, 0 otherwise.
  int ExitCode() const { return exit_code_; }

  // --- TSessionHost ---
  void Status(const std::string& text) override;
  void Warning(const std::string& title, const std::string& text) override;
  bool Confirm(const std::string& title, const std::string& text) override;
  void Error(const std::string& title, const std::string& text) override;
  TSaveAnswer AskSave(const std::string& title, const std::string& text) override;
  std::string StoreControls(TSHMeasurement& measurement) override;
  void Refresh(unsigned views) override;
  void ShowTab(TSessionTab tab) override;
  void Busy(bool busy) override;
  std::string ChooseSetSavePath(const std::string& proposed, const std::string& folder) override;
  bool ChooseCalibrationFrames(std::string& single_dark, TOrvoCalibFiles& lists,
                               const std::string& folder) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Building (main_form.cpp).
  void BuildMenu();
  void BuildToolBar();
  QWidget* BuildSensorTab();
  QWidget* BuildImagesTab();
  QWidget* BuildResultTab();
  TPictureBox* NewPictureBox(const QString& name, QWidget* parent);
  void ConnectChangeReactions();
  void LoadSettingsIntoControls();
  void SaveSettingsOfControls();
  void LayOutSensorTab();
  void LayOutImagesTab();
  void LayOutResultTab();
  void ScheduleRedraw();

  // Views (main_form_views.cpp).
  void WriteControls();
  void RefreshReference();
  void RefreshImages();
  void RefreshResult();
  void RefreshButtons();
  void RefreshInfo();
  void RefreshTestMode();
  void RefreshPupil();
  void DrawReferenceView();
  void DrawSpotView();
  void DrawStabilityPictures();
  void DrawResultPictures();
  void RenderReferenceZoomed(TImageZoomer& zoomer);
  void RenderSpotsZoomed(TImageZoomer& zoomer);
  void RedrawChangedPictures();
  QImage SpotViewImage(QSize size, double zoom, double pan_x, double pan_y);
  TSHPupil PupilInForce() const;
  QPointF SpotPictureToImage(double x, double y) const;
  QPointF SpotImageToPicture(double x, double y) const;
  // The tool tip of the lenslet under the mouse: valid, or why its spot was lost.
  void ShowSpotToolTip(QPointF pos);
  bool SpotPupilEditable() const;
  void PupilEdited(const TPupilCircle& circle, int kind);

  // Host jobs and the test-set run (main_form_jobs.cpp).
  void TestTimerTick();
  void RunJobTick();
  void RunTestSet();
  bool WriteInteractiveJobOutputs(std::string& error) override;
  // The protocol window's contents from the current result and the pictures of the boxes.
  void ProtocolContents(std::string& text, TProtocolHeader& header, TProtocolPictures& pictures);
  // The close query: a set-up job saves its set into the job, every other run asks whether
  // changes may be dropped.
  bool MayClose();

  // Actions (main_form_actions.cpp).
  std::function<void()> Handler(const std::string& key);
  void NewMeasurement();
  void OpenSetDialog();
  void SaveSetDialog();
  void CalibrationFramesDialog();
  void ExitProgram();
  void AnalyzeClick();
  void EvaluateClick();
  void AutoPupilClick();
  void ReferenceImageDialog();
  void SystemWavefrontDialog();
  void CalibrationFileDialog();
  void SaveCalibrationDialog();
  void AddImagesDialog();
  void SaveProtocolDialog();
  // The protocol text, its pictures and the PDF into `file`; false when it failed (reported).
  bool SaveProtocolTo(const std::string& file);
  void ExportWftDialog();
  void ShowProtocol();
  void OpenUserGuide();
  void ShowAboutWindow();
  QAction* NewAction(const std::string& key, const QString& text, std::function<void()> handler);
  void SetActionEnabled(const std::string& key, bool enabled);

  AnalysisSession session_;
  std::string version_;
  int busy_depth_ = 0;

  // Toolbar, menus and status line.
  // The toolbar's and the menu's actions under one key, so both share their enabled state.
  std::multimap<std::string, QAction*> actions_;
  QTabWidget* tabs_ = nullptr;
  QLabel* lbStatus_ = nullptr;

  // Sensor and calibration.
  QLineEdit* edTitle_ = nullptr;
  QLineEdit* edPitch_ = nullptr;
  QLineEdit* edLensletFocal_ = nullptr;
  QLineEdit* edPixel_ = nullptr;
  QLineEdit* edWavelength_ = nullptr;
  QCheckBox* cbFlipX_ = nullptr;
  QCheckBox* cbFlipY_ = nullptr;
  QCheckBox* cbInvertSign_ = nullptr;
  QComboBox* cbTestMode_ = nullptr;
  QLineEdit* edDiameter_ = nullptr;
  QLabel* lbFocal_ = nullptr;
  QLineEdit* edFocal_ = nullptr;
  QLineEdit* edObstruction_ = nullptr;
  QLabel* lbConic_ = nullptr;
  QLineEdit* edConic_ = nullptr;
  QLabel* lbFNumber_ = nullptr;
  QComboBox* cbCalSource_ = nullptr;
  QLabel* lbRefFile_ = nullptr;
  QPushButton* btRefImage_ = nullptr;
  QPushButton* btCalFile_ = nullptr;
  QPushButton* btSaveCal_ = nullptr;
  QLabel* lbRefInfo_ = nullptr;
  QWidget* sensorLeft_ = nullptr;
  TPictureBox* imageReference_ = nullptr;
  QLabel* lbSensorInfo_ = nullptr;

  // Measurement images.
  QWidget* imagesLeft_ = nullptr;
  QWidget* imagesMiddle_ = nullptr;
  QWidget* imagesRight_ = nullptr;
  QTableWidget* sgImages_ = nullptr;
  QPushButton* btAddImages_ = nullptr;
  QPushButton* btRemove_ = nullptr;
  QPushButton* btRemoveAll_ = nullptr;
  QCheckBox* cbUseImage_ = nullptr;
  QCheckBox* cbCalibrate_ = nullptr;
  QPushButton* btCalibration_ = nullptr;
  QLabel* lbCalibFrames_ = nullptr;
  QCheckBox* cbCalibrateRef_ = nullptr;
  QComboBox* cbChannel_ = nullptr;
  QSpinBox* seOrder_ = nullptr;
  QComboBox* cbMapMethod_ = nullptr;
  QCheckBox* cbRemoveDefocus_ = nullptr;
  QCheckBox* cbLeaveOut_ = nullptr;
  QDoubleSpinBox* seLeaveOutSigma_ = nullptr;
  QCheckBox* cbSubtractSystem_ = nullptr;
  QLineEdit* edSystemFile_ = nullptr;
  QPushButton* btSystemFile_ = nullptr;
  QLineEdit* edThreshold_ = nullptr;
  QLineEdit* edMinFlux_ = nullptr;
  QCheckBox* cbPupilManual_ = nullptr;
  QDoubleSpinBox* sePupilX_ = nullptr;
  QDoubleSpinBox* sePupilY_ = nullptr;
  QDoubleSpinBox* sePupilR_ = nullptr;
  QPushButton* btAutoPupil_ = nullptr;
  QCheckBox* cbEditMouse_ = nullptr;
  QPushButton* btEvaluate_ = nullptr;
  TPictureBox* imageSpots_ = nullptr;
  QLabel* lbSpotsHint_ = nullptr;
  TPictureBox* imageStability_ = nullptr;
  TPictureBox* imageTilt_ = nullptr;

  // Result.
  QWidget* resultBody_ = nullptr;
  QLabel* lbReliability_ = nullptr;
  QWidget* pnReliability_ = nullptr;
  TPictureBox* imageMap_ = nullptr;
  TPictureBox* imageProfile_ = nullptr;
  TPictureBox* imageZernike_ = nullptr;
  TPictureBox* imagePsf_ = nullptr;
  TPictureBox* imageMtf_ = nullptr;
  QTableWidget* sgResult_ = nullptr;
  QPlainTextEdit* memoSummary_ = nullptr;

  // Live view: the folder a camera program writes into, followed frame by frame.
  TLivePanel* live_ = nullptr;

  // One zoomer per picture box, the pupil editor of the spot view, and the box sizes the
  // pictures were last drawn at.
  std::map<TPictureBox*, std::unique_ptr<TImageZoomer>> zoomers_;
  std::unique_ptr<TPupilEditor> pupilEditor_;
  std::map<TPictureBox*, QSize> drawnSizes_;
  // The size of the image plane the spot view last drew; the mouse maps onto it even when the
  // session has let the plane go since.
  QSize spotPlaneSize_;

  bool job_started_ = false;
  bool set_opened_from_job_ = false;
  std::string test_set_;
  int exit_code_ = 0;

  QTimer tmTest_;
  QTimer tmRedraw_;
};

}  // namespace orvo

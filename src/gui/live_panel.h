#pragma once

// The tab "Live": watches the folder a camera program writes its frames into, evaluates every
// new complete frame against the current reference on the live worker's thread and shows the
// rolling analysis of the last N frames with the history of its figures. Stopping leaves the
// rolling set in the session as an ordinary measurement.

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "app/analysis_session.h"
#include "app/live_folder_scan.h"
#include "app/live_worker.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace orvo {

class TImageZoomer;
class TPictureBox;

class TLivePanel : public QWidget {
  Q_OBJECT

 public:
  // The session whose reference and parameters the frames are evaluated with, and the host
  // whose status line and boxes live mode speaks through.
  TLivePanel(AnalysisSession& session, TSessionHost& host, QWidget* parent = nullptr);
  // Ends the worker; the session is not touched, since it may be gone already.
  ~TLivePanel() override;

  bool Running() const { return worker_ != nullptr; }
  // Starts watching the folder of the edit; says why not when it cannot.
  void Start();
  // Ends live mode: the frame in work and the waiting one are finished, then the rolling set
  // becomes the session's image list and is analysed, once unsaved changes of the measurement
  // were saved or may be dropped.
  void Stop();
  // Looks into the folder now (the watcher and the poll do this by themselves).
  void Look();
  // What the panel shows now; tests wait on it.
  const TLiveState& Shown() const { return shown_; }
  // The folder and the frame count as the user left them, for the settings file.
  std::string Folder() const;
  int Frames() const;
  // Shows a remembered folder and frame count; a count outside 1 .. 50 is brought into it.
  void SetFolderAndFrames(const std::string& folder, int frames);

 private:
  void StartStopClicked();
  void ChooseFolder();
  void ShowState();
  void ShowLabels();
  void DrawPictures();
  void LayOutPictures();
  TPictureBox* NewPictureBox(const char* name, std::unique_ptr<TImageZoomer>& zoomer);
  double Now() const;

  AnalysisSession& session_;
  TSessionHost& host_;
  QLineEdit* edLiveFolder_ = nullptr;
  QPushButton* btLiveFolder_ = nullptr;
  QSpinBox* seLiveFrames_ = nullptr;
  QPushButton* btLive_ = nullptr;
  QLabel* lbLiveState_ = nullptr;
  QLabel* lbLiveFigures_ = nullptr;
  QLabel* lbLiveNote_ = nullptr;
  QWidget* body_ = nullptr;
  TPictureBox* imageLiveMap_ = nullptr;
  TPictureBox* imageLiveZernike_ = nullptr;
  TPictureBox* imageLiveHistory_ = nullptr;
  std::unique_ptr<TImageZoomer> zoomLiveMap_;
  std::unique_ptr<TImageZoomer> zoomLiveZernike_;
  std::unique_ptr<TImageZoomer> zoomLiveHistory_;

  QFileSystemWatcher watcher_;
  QTimer tmLivePoll_;
  QElapsedTimer clock_;
  std::string folder_;
  TLiveFolderScan scan_;
  std::string scan_error_;
  TLiveState shown_;
  std::unique_ptr<TLiveWorker> worker_;  // last: ended first, while the rest still exists
};

}  // namespace orvo

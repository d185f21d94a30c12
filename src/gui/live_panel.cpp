/*
 * Follows a folder into which frames are written, has a worker evaluate them and shows the rolling
 * result. Timer and folder watcher both lead to Look, which offers complete files to the worker;
 * the worker's callback is queued to the window's thread, where ShowState copies the worker's
 * state into shown_ and refreshes labels and pictures. Start switches nothing on until all its
 * checks have passed. Stop ends the supply of files, lets the worker finish and then offers the
 * evaluated frames to the session. Labels and pictures draw on shown_, so the last result stays
 * visible after the worker is gone.
 */
#include "gui/live_panel.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "app/busy_cursor.h"
#include "app/live_texts.h"
#include "gui/image_zoomer.h"
#include "gui/layout_panel.h"
#include "gui/picture_box.h"
#include "gui/save_picture.h"
#include "report/draw_canvas.h"
#include "report/draw_graph.h"
#include "report/result_pictures.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

// How often the folder is looked at besides the watcher's reports: network folders and some
// file systems report nothing.
constexpr int kPollMs = 250;
constexpr char kBoxTitle[] = "Live view";
// As far as the result tab's pictures zoom.
constexpr double kMaxPictureZoom = 8.0;

// At least 40 pixels each way, so that a box not laid out yet still gives a size that can be
// drawn.
QSize DrawSize(const QWidget* box) {
  return QSize(std::max(box->width(), 40), std::max(box->height(), 40));
}

QLabel* Label(const char* name, bool bold = false) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

// The CR LF of the texts as line breaks of a label.
QString LabelText(const std::string& text) {
  return QString::fromStdString(text).replace("\r\n", "\n");
}

// Turns the history into four curves over one shared time vector; each entry adds one value to
// every vector, so the lengths agree.
QImage HistoryPicture(QSize size, const std::vector<TLiveHistoryPoint>& history) {
  TDoubleVector t, rms, defocus, astig, coma;
  for (const TLiveHistoryPoint& p : history) {
    t.push_back(p.TimeS);
    rms.push_back(p.RmsNm);
    defocus.push_back(p.DefocusNm);
    astig.push_back(p.AstigNm);
    coma.push_back(p.ComaNm);
  }
  const TGraphSeriesArray series = {
      MakeSeries(t, rms, qRgb(0x00, 0x40, 0xC0), kSeriesLine, "RMS"),
      MakeSeries(t, defocus, qRgb(0xD0, 0x80, 0x00), kSeriesLine, "defocus Z(2,0)"),
      MakeSeries(t, astig, qRgb(0xC0, 0x00, 0x00), kSeriesLine, "astigmatism"),
      MakeSeries(t, coma, qRgb(0x00, 0x80, 0x00), kSeriesLine, "coma"),
  };
  TGraphOptions options =
      MakeGraphOptions("History of the rolling analysis", "time since start [s]", "nm");
  // The legend sits in the plot's top left corner: the range leaves the top 30 % free for it,
  // so that no line runs under it or along the frame.
  double lo = 0;
  // Both limits start at 0, so the zero line stays in the plot even when all values lie between 20
  // and 90.
  double hi = 0;
  for (const TGraphSeries& s : series) {
    for (const double y : s.Y) {
      // An infinite value would stretch the range beyond use.
      if (!std::isfinite(y)) continue;
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
  }
  // Without a finite value other than 0 there is no range to fix, and the graph's own scaling
  // stays in force.
  if (hi > lo) {
    options.FixedY = true;
    options.YMin = lo;
    // Values from 0 to 70 give an upper limit of 100, so the curves fill the lower 70 % of the
    // plot.
    options.YMax = lo + (hi - lo) / 0.7;
  }
  return DrawGraph(size, series, options);
}

}  // namespace

TLivePanel::TLivePanel(AnalysisSession& session, TSessionHost& host, QWidget* parent)
    : QWidget(parent), session_(session), host_(host) {
  setObjectName("tsLive");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(4);

  auto* controls = new QHBoxLayout;
  edLiveFolder_ = new QLineEdit;
  edLiveFolder_->setObjectName("edLiveFolder");
  edLiveFolder_->setPlaceholderText("the folder your camera program writes its frames into");
  btLiveFolder_ = new QPushButton("Folder...");
  btLiveFolder_->setObjectName("btLiveFolder");
  seLiveFrames_ = new QSpinBox;
  seLiveFrames_->setObjectName("seLiveFrames");
  seLiveFrames_->setRange(kMinLiveFrames, kMaxLiveFrames);
  seLiveFrames_->setValue(kDefaultLiveFrames);
  // Typing 25 then reports 25 once it is confirmed, not 2 on the way, which would briefly shrink
  // the rolling set of a running worker.
  seLiveFrames_->setKeyboardTracking(false);
  btLive_ = new QPushButton("Start live");
  btLive_->setObjectName("btLive");
  QFont bold = btLive_->font();
  bold.setBold(true);
  btLive_->setFont(bold);
  controls->addWidget(new QLabel("Folder:"));
  controls->addWidget(edLiveFolder_, 1);
  controls->addWidget(btLiveFolder_);
  controls->addSpacing(12);
  // The range is written out in the text and has to be changed together with kMinLiveFrames and
  // kMaxLiveFrames.
  controls->addWidget(new QLabel("Frames in the rolling analysis (1 .. 50):"));
  controls->addWidget(seLiveFrames_);
  controls->addSpacing(12);
  controls->addWidget(btLive_);
  column->addLayout(controls);

  lbLiveState_ = Label("lbLiveState", true);
  lbLiveFigures_ = Label("lbLiveFigures");
  lbLiveNote_ = Label("lbLiveNote");
  QPalette grey = lbLiveNote_->palette();
  grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  lbLiveNote_->setPalette(grey);
  // Room for three lines from the start: a label that grew with its text would resize the pictures
  // below, and a picture of a new size loses the user's zoom.
  lbLiveFigures_->setMinimumHeight(lbLiveFigures_->fontMetrics().lineSpacing() * 3);
  column->addWidget(lbLiveState_);
  column->addWidget(lbLiveFigures_);
  column->addWidget(lbLiveNote_);

  // The callback uses all three boxes and their zoomers, so they have to be created before the
  // body gets its first resize event.
  body_ = new TLayoutPanel([this] { LayOutPictures(); });
  body_->setObjectName("pnLiveBody");
  imageLiveMap_ = NewPictureBox("ImageLiveMap", zoomLiveMap_);
  imageLiveZernike_ = NewPictureBox("ImageLiveZernike", zoomLiveZernike_);
  imageLiveHistory_ = NewPictureBox("ImageLiveHistory", zoomLiveHistory_);
  column->addWidget(body_, 1);

  tmLivePoll_.setObjectName("tmLivePoll");
  tmLivePoll_.setInterval(kPollMs);
  // Timer and watcher run the same scan; a report of the watcher only makes it happen sooner.
  connect(&tmLivePoll_, &QTimer::timeout, this, [this] { Look(); });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Look(); });
  connect(btLive_, &QPushButton::clicked, this, [this] { StartStopClicked(); });
  connect(btLiveFolder_, &QPushButton::clicked, this, [this] { ChooseFolder(); });
  connect(seLiveFrames_, &QSpinBox::valueChanged, this, [this](int frames) {
    // Without a worker nothing needs to be done, since Start reads the spin box itself.
    if (worker_) worker_->SetCapacity(frames);
  });
  ShowLabels();
}

// The worker goes first, while the members its callback leads to still exist.
TLivePanel::~TLivePanel() { worker_.reset(); }

TPictureBox* TLivePanel::NewPictureBox(const char* name, std::unique_ptr<TImageZoomer>& zoomer) {
  auto* box = new TPictureBox(name, body_);
  // The box belongs to body_ through Qt's parent link, the zoomer to the panel. The zoomer holds
  // the box by a QPointer, so either may be destroyed first.
  zoomer = std::make_unique<TImageZoomer>(box, kMaxPictureZoom);
  AddPictureMenu(*zoomer, session_, host_);
  return box;
}

std::string TLivePanel::Folder() const { return edLiveFolder_->text().trimmed().toStdString(); }

int TLivePanel::Frames() const {
  // A number typed but not confirmed yet (the window closed with it) counts as well.
  bool ok = false;
  // Text that is no number, or a number outside the range, falls back to the last confirmed value.
  const int typed = seLiveFrames_->cleanText().toInt(&ok);
  const bool in_range = typed >= seLiveFrames_->minimum() && typed <= seLiveFrames_->maximum();
  return ok && in_range ? typed : seLiveFrames_->value();
}

void TLivePanel::SetFolderAndFrames(const std::string& folder, int frames) {
  edLiveFolder_->setText(QString::fromStdString(folder));
  seLiveFrames_->setValue(frames);  // the spin box holds it to its range
}

// Seconds since Start set the clock going. The folder scan and the offers to the worker share this
// time base.
double TLivePanel::Now() const { return static_cast<double>(clock_.nsecsElapsed()) * 1e-9; }

void TLivePanel::StartStopClicked() {
  if (Running()) {
    Stop();
  } else {
    Start();
  }
}

void TLivePanel::ChooseFolder() {
  const QString folder =
      QFileDialog::getExistingDirectory(this, "Folder of the live frames", edLiveFolder_->text());
  // A cancelled dialog returns an empty string and leaves the folder as it was.
  if (!folder.isEmpty()) edLiveFolder_->setText(folder);
}

void TLivePanel::Start() {
  if (Running()) return;
  // The reason always goes to the status line; the warning box is left out when the session has an
  // automation marker.
  const auto refuse = [this](const std::string& why) {
    host_.Status(why);
    if (session_.AutomationMarker().empty()) host_.Warning(kBoxTitle, why);
  };
  const std::string folder = Folder();
  std::error_code ec;
  if (folder.empty()) {
    return refuse("Choose the folder your camera program writes its frames into.");
  }
  // With the error code a path that can't be examined counts as not found instead of throwing.
  if (!fs::is_directory(folder, ec)) return refuse("Live folder not found: " + folder);
  std::string error = session_.ReadParameters();
  if (!error.empty()) return refuse(error);
  if (!session_.BuildReference(false)) return;  // it has said why
  // A failure comes back through error, which is known to be empty at this point.
  TLiveSetup setup = MakeLiveSetup(session_.Measurement(), session_.Reference(), error);
  if (!error.empty()) return refuse(error);
  // From here on the run uses this copy of the folder, not the edit field.
  folder_ = folder;
  // The clock has to run before the scan is set up, because Now reads it.
  clock_.start();
  scan_ = StartLiveFolderScan(folder_, Now());
  scan_error_.clear();
  // Clears the figures and pictures of an earlier run. The capacity is filled in by hand so that
  // the labels have it before the worker first reports.
  shown_ = TLiveState();
  shown_.Capacity = seLiveFrames_->value();
  worker_ = std::make_unique<TLiveWorker>(std::move(setup), seLiveFrames_->value(), [this] {
    // On the worker's thread: the news is shown on the window's.
    QMetaObject::invokeMethod(
        this, [this] { ShowState(); }, Qt::QueuedConnection);
  });
  // If the folder can't be watched, the timer still finds the frames.
  watcher_.addPath(QString::fromStdString(folder_));
  tmLivePoll_.start();
  edLiveFolder_->setEnabled(false);
  btLiveFolder_->setEnabled(false);
  btLive_->setText("Stop live");
  ShowLabels();
  DrawPictures();
  host_.Status("Live view started: frames written into " + folder_ +
               " from now on are evaluated against the reference.");
}

void TLivePanel::Stop() {
  if (!Running()) return;
  // Timer and watcher are silenced first, so that no further file is offered while the worker
  // finishes.
  tmLivePoll_.stop();
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  {
    // The frame in work and the one waiting belong to the last rolling set.
    BusyCursor busy(host_);
    // The order matters: waiting lets the last frames count, the state is then copied, and only
    // after that may the worker go.
    worker_->WaitIdle();
    shown_ = worker_->State();
    worker_.reset();
  }
  edLiveFolder_->setEnabled(true);
  btLiveFolder_->setEnabled(true);
  btLive_->setText("Start live");
  ShowLabels();
  DrawPictures();
  if (shown_.Files.empty()) {
    host_.Status("Live view stopped: no frame was evaluated - the measurement is unchanged.");
    return;
  }
  // The frames replace the image list: unsaved changes are offered for saving first.
  if (!session_.ConfirmDiscard()) {
    host_.Status("Live view stopped: the frames were not taken into the measurement.");
    return;
  }
  // Uses the copy in shown_, as the worker no longer exists.
  session_.TakeLiveFrames(shown_.Files);
  session_.Analyze(false);
}

void TLivePanel::Look() {
  if (!Running()) return;
  const TLiveScanResult scan = ScanLiveFolder(scan_, Now());
  if (!scan.Error.empty()) {
    // A network folder may come back: say it once and keep looking.
    if (scan.Error != scan_error_) host_.Status(scan.Error);
    scan_error_ = scan.Error;
    return;
  }
  // Forgotten after a good scan, so that the same error is told again if it returns later.
  scan_error_.clear();
  for (const std::string& note : scan.Notes) worker_->Skip(note);
  for (const std::string& file : scan.Complete) worker_->Offer(file, Now());
}

void TLivePanel::ShowState() {
  // A call queued by the worker can arrive after Stop has dropped it.
  if (!Running()) return;
  const TLiveState state = worker_->State();
  // Several reports may have merged into one state, and the status line takes a single message:
  // drops come before skips, and skips before evaluations. If Dropped goes from 2 to 3 while
  // Evaluated goes from 7 to 8, only the drop is told.
  if (state.Dropped > shown_.Dropped) {
    host_.Status(LiveDroppedStatus(state.Dropped));
  } else if (state.Skipped > shown_.Skipped) {
    host_.Status("Live: " + state.Note);
  } else if (state.Evaluated > shown_.Evaluated) {
    host_.Status(LiveFrameStatus(state));
  }
  // Has to be worked out before shown_ is overwritten. A skipped or dropped frame alone changes
  // the texts but not the pictures, so the costlier drawing is spared.
  const bool redraw = state.Evaluated != shown_.Evaluated || state.Files != shown_.Files;
  shown_ = state;
  ShowLabels();
  if (redraw) DrawPictures();
}

void TLivePanel::ShowLabels() {
  // Depends on the run state as well as on shown_, so Start and Stop call this only after the
  // worker has been made or dropped.
  lbLiveState_->setText(QString::fromStdString(LiveStateText(shown_, Running(), folder_)));
  lbLiveFigures_->setText(LabelText(LiveFiguresText(shown_.Result)));
  lbLiveNote_->setText(QString::fromStdString(shown_.Note));
}

void TLivePanel::DrawPictures() {
  // Also runs on each resize of the body, even before the first start, when shown_ still holds its
  // default values and the history is replaced by a message.
  const TSHResult& result = shown_.Result;
  // A picture of the same size keeps the user's zoom, so a zoomed part can be watched live.
  zoomLiveMap_->SetPicture(WavefrontMapPicture(DrawSize(imageLiveMap_), result,
                                               session_.Measurement().Options.Reconstruction));
  zoomLiveZernike_->SetPicture(ZernikePicture(DrawSize(imageLiveZernike_), result));
  zoomLiveHistory_->SetPicture(shown_.History.empty()
                                   ? DrawMessage(DrawSize(imageLiveHistory_), "History")
                                   : HistoryPicture(DrawSize(imageLiveHistory_), shown_.History));
}

void TLivePanel::LayOutPictures() {
  // The map square on the left; the coefficients above the history on the right.
  const int w = body_->width();
  const int h = body_->height();
  // A body of 1000 x 400 gives a map width of min(400, 497) = 400. The right column then starts at
  // 406 and is 594 wide, with the coefficients 197 high and the history below them from 203, also
  // 197 high. The lower limits of 40 keep sizes positive in a tiny window, where the boxes may
  // reach beyond the body.
  const int map_side = std::max(40, std::min(h, w / 2 - 3));
  imageLiveMap_->setGeometry(0, 0, map_side, h);
  const int right_x = map_side + 6;
  const int right_w = std::max(40, w - right_x);
  const int upper = std::max(40, (h - 6) / 2);
  imageLiveZernike_->setGeometry(right_x, 0, right_w, upper);
  imageLiveHistory_->setGeometry(right_x, upper + 6, right_w, std::max(40, h - upper - 6));
  // Comes after the geometry because each picture is drawn at its box's size. A box whose size
  // changed shows its whole picture again.
  DrawPictures();
}

}  // namespace orvo

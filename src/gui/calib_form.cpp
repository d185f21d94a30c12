/*
 * Lets the user collect files for four kinds of calibration frames, check them and accept or
 * discard the choice. The list widgets are the only store of the files while the window is open:
 * SetFiles fills them, the buttons edit them, and Files reads them back for the check and for the
 * caller. Any edit through the buttons empties the report box, so a report does not outlast the
 * lists it describes. ShowCalibDialog wraps this in one modal call that writes the caller's lists
 * back only after OK.
 */
#include "gui/calib_form.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "calibration/calibration_lists.h"
#include "gui/dialogs.h"
#include "imageio/image_load.h"

namespace orvo {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

const char* const kIntro =
    "Each image becomes (image - dark) / normalised flat + the median of the dark (the "
    "background level stays). Every part is optional: with a dark only, only the dark is "
    "subtracted (as before). One file of a kind is used directly; two files are averaged, more "
    "are combined by the per-pixel median. Each flat is reduced by the flat dark (or the bias) "
    "and normalised by its own median. With a bias the thermal part (dark - bias) is scaled to "
    "the EXPTIME of FITS images whose exposure differs. The frames must have the size, binning "
    "and orientation of the images (FITS, PNG, TIFF, ...).";

// The hourglass while the masters are built, restored however the build ends.
class WaitCursor {
 public:
  // Qt keeps override cursors on a stack, so each one set here must be taken off exactly once. A
  // copy would take off one it never set, hence the deleted copy operations.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

void AddEntry(QListWidget* list, const std::string& file) {
  // Passing the list as parent appends the item and makes the list its owner, so clearing the list
  // also frees it.
  auto* item = new QListWidgetItem(Q(file), list);
  item->setToolTip(Q(file));
}

}  // namespace

// Builds pairs of label and patterns separated by bars. Only a star is put before each camera
// extension, so those must bring their own dot: ".raw" adds ";*.raw".
std::string CalibFramesFilter() {
  std::string patterns = "*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.bmp;*.jpg;*.jpeg";
  for (const std::string& ext : CameraRawExtensions()) patterns += ";*" + ext;
  return "Images (" + patterns + ")|" + patterns + "|All files (*.*)|*.*";
}

TOrvoCalibForm::TOrvoCalibForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Calibration frames");
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Scales the design sizes from 96 dots per inch; at 144 the factor is 1.5, so s(80) gives 120.
  const double scale = std::max(1, logicalDpiX()) / 96.0;
  const auto s = [scale](int value) { return static_cast<int>(std::lround(value * scale)); };

  auto* intro = new QLabel(kIntro, this);
  intro->setObjectName("lbIntro");
  intro->setWordWrap(true);

  auto* lists = new QWidget(this);
  lists->setObjectName("pnLists");
  auto* grid = new QGridLayout(lists);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(MakeGroup(ockDark, "Dark (same exposure and temperature as the images)"), 0, 0);
  grid->addWidget(MakeGroup(ockFlat, "Flat (evenly lit field)"), 0, 1);
  grid->addWidget(MakeGroup(ockFlatDark, "Flat dark (exposure of the flats)"), 1, 0);
  grid->addWidget(MakeGroup(ockBias, "Bias / offset (shortest exposure, optional)"), 1, 1);
  for (int k = 0; k < 2; ++k) {
    // Equal stretch for both rows and both columns lets the four groups share any extra room
    // evenly.
    grid->setRowStretch(k, 1);
    grid->setColumnStretch(k, 1);
  }

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("MemoInfo");
  memo_->setReadOnly(true);
  memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  memo_->setMinimumHeight(s(80));
  memo_->setMaximumHeight(s(130));

  check_ = new QPushButton("Check the frames", this);
  check_->setObjectName("btCheck");
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("btOK");
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("btCancel");
  connect(check_, &QPushButton::clicked, this, &TOrvoCalibForm::CheckClick);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(check_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  // The lists alone have a stretch factor, so they take the height gained when the window is
  // enlarged, while the report box stops at its maximum.
  layout->addWidget(lists, 1);
  layout->addWidget(memo_);
  layout->addLayout(buttons);

  // Never so small that the layout must cut a text: with a large font the layout's own minimum
  // exceeds the designed one. The wrapped introduction counts with the height it needs at the
  // narrowest width, which the layout's minimum does not know.
  const QMargins margins = layout->contentsMargins();
  const QSize least = layout->minimumSize();
  const int width = std::max(s(600), least.width());
  const int intro_height = intro->heightForWidth(width - margins.left() - margins.right());
  // Swaps the introduction's minimum height, already counted in the layout's, for its wrapped
  // height. With a layout minimum of 500, a hint of 60 and a wrapped height of 110, the result is
  // 500 - 60 + 110 = 550.
  const int height = least.height() - intro->minimumSizeHint().height() + intro_height;
  setMinimumSize(width, std::max(s(480), height));
  resize(s(760), s(640));
}

// Creates the widgets of one kind and stores them in groups_, where SetFiles, Files and the click
// handlers look them up. It therefore has to run for every kind before any of those is used.
QGroupBox* TOrvoCalibForm::MakeGroup(TOrvoCalibKind kind, const QString& caption) {
  const QString stem = Q(CalibKeyStem(kind));
  TGroup& group = groups_[kind];
  group.Box = new QGroupBox(caption, this);
  group.Box->setObjectName("gb" + stem);
  group.List = new QListWidget(group.Box);
  group.List->setObjectName("lb" + stem);
  group.List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Long paths lose their middle, not the file name at their end; the tip shows them whole.
  group.List->setTextElideMode(Qt::ElideMiddle);
  group.List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  group.Add = new QPushButton("Add...", group.Box);
  group.Add->setObjectName("bt" + stem + "Add");
  group.Remove = new QPushButton("Remove", group.Box);
  group.Remove->setObjectName("bt" + stem + "Remove");
  group.Clear = new QPushButton("Clear", group.Box);
  group.Clear->setObjectName("bt" + stem + "Clear");
  // The kind is captured by value because the lambda runs long after this call has returned; it
  // lets one handler serve all the groups.
  connect(group.Add, &QPushButton::clicked, this, [this, kind] { AddClick(kind); });
  connect(group.Remove, &QPushButton::clicked, this, [this, kind] { RemoveClick(kind); });
  connect(group.Clear, &QPushButton::clicked, this, [this, kind] { ClearClick(kind); });

  auto* column = new QVBoxLayout;
  column->addWidget(group.Add);
  column->addWidget(group.Remove);
  column->addWidget(group.Clear);
  column->addStretch(1);
  auto* row = new QHBoxLayout(group.Box);
  row->addWidget(group.List, 1);
  row->addLayout(column);
  return group.Box;
}

void TOrvoCalibForm::SetFiles(const TOrvoCalibFiles& files) {
  for (TOrvoCalibKind kind : kCalibKinds) {
    QListWidget* list = groups_[kind].List;
    // Emptied first, so the given files replace the present entries instead of joining them.
    list->clear();
    for (const std::string& file : files[kind]) AddEntry(list, file);
  }
}

TOrvoCalibFiles TOrvoCalibForm::Files() const {
  TOrvoCalibFiles files;
  for (TOrvoCalibKind kind : kCalibKinds) {
    const QListWidget* list = groups_[kind].List;
    // An item's text is the full path even where the view draws it shortened, so nothing is lost
    // on the way back.
    for (int k = 0; k < list->count(); ++k)
      files[kind].push_back(list->item(k)->text().toStdString());
  }
  return files;
}

void TOrvoCalibForm::AddClick(TOrvoCalibKind kind) {
  std::string name = CalibKindName(kind);
  // tolower is defined only for values of unsigned char and EOF, which is why the lambda takes its
  // argument as unsigned char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  TFileRequest request;
  request.Multiple = true;
  request.Title = "Add " + name + " frames";
  request.Folder = open_folder_;
  request.Filter = CalibFramesFilter();
  const TFileAnswer answer = ChooseFiles(this, request);
  // Without a chosen file, the list, the remembered folder and the report all stay as they are.
  if (answer.Files.empty()) return;
  QListWidget* list = groups_[kind].List;
  for (const std::string& file : answer.Files) {
    // Skips a path that this list already holds. Each file is added before the next is tested, so
    // a repeat within one answer is caught too; the same path may still stand in another kind's
    // list.
    if (list->findItems(Q(file), Qt::MatchExactly).isEmpty()) AddEntry(list, file);
  }
  // The folder of the first chosen file becomes the starting point of the next Add, whichever kind
  // that is for.
  open_folder_ = std::filesystem::path(answer.Files.front()).parent_path().string();
  memo_->clear();
}

void TOrvoCalibForm::RemoveClick(TOrvoCalibKind kind) {
  QListWidget* list = groups_[kind].List;
  // Runs backwards because taking a row moves the later ones up: with rows 1 and 2 selected,
  // removing 2 first leaves 1 in its place. takeItem hands the item over to the caller, so it must
  // be deleted here.
  for (int k = list->count() - 1; k >= 0; --k) {
    if (list->item(k)->isSelected()) delete list->takeItem(k);
  }
  memo_->clear();
}

void TOrvoCalibForm::ClearClick(TOrvoCalibKind kind) {
  groups_[kind].List->clear();
  memo_->clear();
}

void TOrvoCalibForm::CheckClick() {
  const TOrvoCalibFiles files = Files();
  if (CalibFileCount(files) == 0) {
    memo_->setPlainText("No calibration frame chosen - the images are used as loaded.");
    return;
  }
  std::string report;
  {
    // The inner block ends the wait cursor before the report is displayed.
    WaitCursor wait;
    report = CalibCheckReport(files);
  }
  // Each CR LF pair becomes a single LF, so the text box gets one line break per line.
  memo_->setPlainText(Q(report).replace("\r\n", "\n"));
}

// The caller's single dark and its lists are merged for editing and split again on OK. The result
// is false after Cancel or closing the window, and the split is then skipped.
bool ShowCalibDialog(QWidget* owner, std::string& single_dark, TOrvoCalibFiles& lists,
                     const std::string& folder) {
  TOrvoCalibForm form(owner);
  form.SetFiles(MergeCalibFiles(single_dark, lists));
  std::error_code ec;
  // With the error code, a folder that cannot be examined counts as unusable instead of throwing,
  // and the folder of the single dark is tried next.
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    form.SetOpenFolder(folder);
  } else if (!single_dark.empty()) {
    form.SetOpenFolder(std::filesystem::path(single_dark).parent_path().string());
  }
  if (form.exec() != QDialog::Accepted) return false;
  SplitCalibFiles(form.Files(), single_dark, lists);
  return true;
}

}  // namespace orvo

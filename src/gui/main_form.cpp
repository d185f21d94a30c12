/*
 * Builds the main window out of plain Qt widgets and connects it to the measurement session, which
 * gets the window itself as its host. The constructor creates the controls first, then fills them
 * from the settings and the session, and connects the change reactions last, so that filling them
 * does not count as user input. From then on an edit is reported to the session by kind (sensor,
 * system, spots, pupil, option), while menu items, tool buttons and push buttons reach the
 * window's commands through one table of keys. Pictures are redrawn through a short timer that
 * gathers many requests into one. Most picture areas are placed by hand-written geometry rather
 * than by Qt layouts, so each layout method depends on the widgets its tab builder has created.
 */
#include "gui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/settings.h"
#include "common/numbers.h"
#include "gui/image_zoomer.h"
#include "gui/layout_panel.h"
#include "gui/live_panel.h"
#include "gui/picture_box.h"
#include "gui/program_icon.h"
#include "gui/pupil_editor.h"
#include "gui/save_picture.h"

namespace orvo {

namespace {

constexpr char kCaption[] = "OrvoWave - evaluation of optics with a Shack-Hartmann sensor";
constexpr char kFirstStatus[] =
    "Enter the sensor, load the reference (calibration) image or file, then add the measurement "
    "images and press Analyze.";
constexpr int kMinWidth = 1200;
constexpr int kMinHeight = 721;
// Applies to the two pictures that bring a render function of their own; NewPictureBox gives the
// others a limit of 8.
constexpr double kMaxZoom = 16;

// The edit has no parent yet; the form layout it is added to gives it one, and with it an owner.
// The maximum width matters because Form lets its fields grow, which would stretch a short number
// over the whole row.
QLineEdit* NumberEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  edit->setMaximumWidth(110);
  return edit;
}

QCheckBox* CheckBox(const char* name, const char* text) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  return box;
}

QComboBox* List(const char* name, const QStringList& items) {
  auto* list = new QComboBox;
  list->setObjectName(name);
  list->addItems(items);
  list->setEditable(false);
  return list;
}

QPushButton* Button(const char* name, const char* text, bool bold = false) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  if (bold) {
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
  }
  return button;
}

QLabel* Label(const char* name, const QString& text, bool wrap = false) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWordWrap(wrap);
  return label;
}

// Wraps its text in every case and takes the colour from the palette, so the label keeps the font
// and style of the others.
QLabel* GreyLabel(const char* name, const QString& text) {
  QLabel* label = Label(name, text, true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  label->setPalette(palette);
  return label;
}

// Pupil figures are in image pixels with one decimal. With keyboard tracking off, valueChanged
// comes when the entry is finished and not after each digit; typing 512 would otherwise report 5,
// 51 and 512 as three pupils.
QDoubleSpinBox* PupilSpin(const char* name) {
  auto* spin = new QDoubleSpinBox;
  spin->setObjectName(name);
  spin->setDecimals(1);
  spin->setSingleStep(0.5);
  spin->setRange(0, 100000);
  spin->setKeyboardTracking(false);
  spin->setMaximumWidth(84);
  return spin;
}

// Makes an empty read-only table in which a click selects one whole row. There must not be more
// widths than headers, since the caption of column k is looked up by the same index.
QTableWidget* Grid(const char* name, const QStringList& headers, const std::vector<int>& widths) {
  auto* grid = new QTableWidget(0, static_cast<int>(headers.size()));
  grid->setObjectName(name);
  grid->setHorizontalHeaderLabels(headers);
  grid->verticalHeader()->setVisible(false);
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->horizontalHeader()->setStretchLastSection(true);
  // The design widths, or wider where this font needs it for the caption.
  const QFontMetrics metrics(grid->horizontalHeader()->font());
  // Takes the larger of the two widths: a design width of 32 with a caption measured at 26 px
  // becomes 26 + 12 = 38. The last column is stretched to the edge, so its width here is not
  // final.
  for (size_t k = 0; k < widths.size(); ++k) {
    const int caption = metrics.horizontalAdvance(headers[static_cast<qsizetype>(k)]) + 12;
    grid->setColumnWidth(static_cast<int>(k), std::max(widths[k], caption));
  }
  return grid;
}

// Fields take the free width of the row unless their own maximum width or size policy stops them,
// which is why the number edits and spin boxes set a maximum.
QFormLayout* Form(QWidget* parent) {
  auto* form = new QFormLayout(parent);
  form->setContentsMargins(8, 6, 8, 6);
  form->setVerticalSpacing(3);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  return form;
}

}  // namespace

// The order of the steps is binding. The tabs must exist before the settings are loaded, because
// loading writes into the sensor edits and the live panel, and the reactions are connected only
// after the first Refresh, because check boxes, lists and spin boxes signal a change by the
// program just as one by the user.
TSHMainForm::TSHMainForm(QWidget* parent) : QMainWindow(parent), session_(*this) {
  setObjectName("SHMainForm");
  version_ = ProgramVersion();
  setWindowTitle(version_.empty()
                     ? kCaption
                     : QString(kCaption) + "  [" + QString::fromStdString(version_) + "]");
  setWindowIcon(ProgramIcon());
  setAcceptDrops(true);

  BuildMenu();
  BuildToolBar();
  tabs_ = new QTabWidget;
  tabs_->setObjectName("PageControl");
  tabs_->addTab(BuildSensorTab(), "Sensor and calibration");
  tabs_->addTab(BuildImagesTab(), "Measurement images");
  tabs_->addTab(BuildResultTab(), "Result");
  // The panel keeps references to the session and to this window as host. As a child widget it is
  // deleted by the base class destructor, after session_ is gone, so its own destructor must not
  // use the session.
  live_ = new TLivePanel(session_, *this);
  tabs_->addTab(live_, "Live");
  setCentralWidget(tabs_);
  lbStatus_ = Label("lbStatus", kFirstStatus);
  lbStatus_->setMinimumHeight(22);
  statusBar()->addWidget(lbStatus_, 1);
  statusBar()->setSizeGripEnabled(true);

  // This timer repeats every 300 ms once started, and it is only prepared here; nothing in the
  // constructor starts it.
  tmTest_.setObjectName("tmTest");
  tmTest_.setInterval(300);
  tmRedraw_.setObjectName("tmRedraw");
  tmRedraw_.setInterval(150);
  // Single shot, so one series of requests ends in one redraw; ScheduleRedraw starts it anew for
  // the next.
  tmRedraw_.setSingleShot(true);
  connect(&tmRedraw_, &QTimer::timeout, this, [this] { RedrawChangedPictures(); });
  connect(&tmTest_, &QTimer::timeout, this, [this] { TestTimerTick(); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { ScheduleRedraw(); });

  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth, kMinHeight);
  if (const QScreen* screen = QApplication::primaryScreen()) {
    // Puts the window's centre on the centre of the free desktop area. With 1920 x 1080 available
    // that centre is (959, 539), the centre of a 1200 x 721 window is (599, 360), and the top left
    // corner lands at (360, 179).
    move(screen->availableGeometry().center() - rect().center());
  }

  LoadSettingsIntoControls();
  Refresh(svAll);
  // From here on a change in a control reaches the session, so any code that fills controls later
  // has to reckon with these signals.
  ConnectChangeReactions();
  ShowTab(TSessionTab::SensorAndCalibration);
  // Replaces whatever status text loading, refreshing and showing the tab may have left, so the
  // window opens with the first hint.
  lbStatus_->setText(kFirstStatus);
}

// The settings have to be collected here, while session_ and the child widgets both still exist:
// the members go right after this body and the children only in the base class destructor. A
// session with an automation marker leaves the settings file as it was.
TSHMainForm::~TSHMainForm() {
  if (session_.AutomationMarker().empty()) SaveSettingsOfControls();
  // The editor unregisters from its zoomer, so it goes first.
  pupilEditor_.reset();
  // The picture boxes are child widgets and still alive at this point, so each zoomer ends before
  // the box it was made for.
  zoomers_.clear();
}

// Creates an action owned by the window and files it under its key. A command in both the menu and
// the toolbar calls this twice with the same key, so actions_ has to accept several entries per
// key.
QAction* TSHMainForm::NewAction(const std::string& key, const QString& text,
                                std::function<void()> handler) {
  auto* action = new QAction(text, this);
  action->setObjectName(QString::fromStdString("mi" + key));
  // The wrapper drops the checked flag that triggered carries, since the handlers take no
  // argument.
  connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  actions_.emplace(key, action);
  return action;
}

// Switches each action filed under the key, so the menu item and the tool button of a command
// change together. An unknown key gives an empty range and does nothing. Push buttons on the tabs
// are not made by NewAction and need their own switching.
void TSHMainForm::SetActionEnabled(const std::string& key, bool enabled) {
  const auto [first, last] = actions_.equal_range(key);
  for (auto it = first; it != last; ++it) it->second->setEnabled(enabled);
}

// The handlers of the buttons, menu items and toolbar, by key.
std::function<void()> TSHMainForm::Handler(const std::string& key) {
  // The table is built once, at the first call. A new key used in the menu, the toolbar or a tab
  // button needs an entry here first.
  static const std::map<std::string, void (TSHMainForm::*)()> kHandlers = {
      {"New", &TSHMainForm::NewMeasurement},
      {"OpenSet", &TSHMainForm::OpenSetDialog},
      {"SaveSet", &TSHMainForm::SaveSetDialog},
      {"RefImage", &TSHMainForm::ReferenceImageDialog},
      {"CalFile", &TSHMainForm::CalibrationFileDialog},
      {"SaveCal", &TSHMainForm::SaveCalibrationDialog},
      {"AddImages", &TSHMainForm::AddImagesDialog},
      {"CalFrames", &TSHMainForm::CalibrationFramesDialog},
      {"Protocol", &TSHMainForm::ShowProtocol},
      {"SaveProtocol", &TSHMainForm::SaveProtocolDialog},
      {"Export", &TSHMainForm::ExportWftDialog},
      {"Exit", &TSHMainForm::ExitProgram},
      {"Analyze", &TSHMainForm::AnalyzeClick},
      {"Evaluate", &TSHMainForm::EvaluateClick},
      {"AutoPupil", &TSHMainForm::AutoPupilClick},
      {"UserGuide", &TSHMainForm::OpenUserGuide},
      {"About", &TSHMainForm::ShowAboutWindow},
  };
  // An unknown key makes at() throw std::out_of_range. That happens while the window is being
  // built and not at the click, so a mistyped key shows at once. The member pointer is copied, so
  // the returned function does not depend on the key string.
  const auto handler = kHandlers.at(key);
  return [this, handler] { (this->*handler)(); };
}

void TSHMainForm::BuildMenu() {
  // Returns the action so that a shortcut can be set in the same line.
  const auto item = [this](QMenu* menu, const std::string& key, const QString& text) {
    QAction* action = NewAction(key, text, Handler(key));
    menu->addAction(action);
    return action;
  };
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("mnFile");
  item(file, "New", "&New");
  // Shortcuts belong to the menu actions alone. If the toolbar action of the same command had one
  // too, Qt would see an ambiguous shortcut in this window and trigger neither.
  item(file, "OpenSet", "&Open set...")->setShortcut(QKeySequence("Ctrl+O"));
  item(file, "SaveSet", "&Save set...")->setShortcut(QKeySequence("Ctrl+S"));
  file->addSeparator();
  item(file, "RefImage", "&Reference image...");
  item(file, "CalFile", "&Calibration file...");
  item(file, "SaveCal", "Save ca&libration...");
  item(file, "AddImages", "&Add images...");
  item(file, "CalFrames", "&Calibration frames...");
  file->addSeparator();
  item(file, "Protocol", "&Protocol...");
  item(file, "SaveProtocol", "Save pro&tocol...");
  item(file, "Export", "&Export DFTFringe...");
  file->addSeparator();
  item(file, "Exit", "E&xit");
  QMenu* processing = menuBar()->addMenu("&Processing");
  processing->setObjectName("mnProcessing");
  item(processing, "Analyze", "&Analyze");
  item(processing, "Evaluate", "&Evaluate the spots");
  item(processing, "AutoPupil", "Auto &pupil");
  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("mnHelp");
  item(help, "UserGuide", "&User guide");
  help->addSeparator();
  item(help, "About", "&About");
}

void TSHMainForm::BuildToolBar() {
  QToolBar* bar = addToolBar("Toolbar");
  bar->setObjectName("ToolBar");
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(32, 32));
  bar->setFixedHeight(46);
  // QMainWindow offers the toggle action of each toolbar in its context menu; with the action
  // invisible the user cannot hide the bar there.
  bar->toggleViewAction()->setVisible(false);
  auto* logo = new QToolButton;
  logo->setObjectName("ImageLogo");
  logo->setIcon(ProgramIcon());
  logo->setIconSize(QSize(32, 32));
  logo->setToolTip("About OrvoWave");
  logo->setAutoRaise(true);
  connect(logo, &QToolButton::clicked, this, [this] { ShowAboutWindow(); });
  bar->addWidget(logo);
  const std::pair<const char*, const char*> kButtons[] = {
      {"New", "New"},
      {"OpenSet", "Open set..."},
      {"SaveSet", "Save set..."},
      {"RefImage", "Reference..."},
      {"AddImages", "Add images..."},
      {"Analyze", "Analyze"},
      {"Protocol", "Protocol..."},
      {"SaveProtocol", "Save protocol..."},
      {"Export", "Export DFTFringe..."},
  };
  for (const auto& [key, text] : kButtons) {
    QAction* action = NewAction(key, text, Handler(key));
    action->setIconText(text);  // a tool button would drop the trailing "..."
    // NewAction has just named this action "mi" plus the key, like its twin in the menu. The new
    // name keeps the two apart when objects are looked up by name.
    action->setObjectName(QString("bt") + key);
    bar->addAction(action);
    // The button exists only once the action has been added to the bar, so its name and the bold
    // font for Analyze can be set no earlier than here.
    if (QWidget* button = bar->widgetForAction(action)) {
      button->setObjectName(QString("bt") + key);
      if (std::string(key) == "Analyze") {
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
      }
    }
  }
}

// The page gets LayOutSensorTab as its layout function, which uses sensorLeft_, imageReference_
// and lbSensorInfo_ unchecked. All three must therefore be created before the page is laid out for
// the first time.
QWidget* TSHMainForm::BuildSensorTab() {
  auto* page = new TLayoutPanel([this] { LayOutSensorTab(); });
  page->setObjectName("tsSensor");

  sensorLeft_ = new QWidget(page);
  auto* left = new QVBoxLayout(sensorLeft_);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(6);

  auto* sensor = new QGroupBox("Shack-Hartmann sensor");
  sensor->setObjectName("gbSensor");
  QFormLayout* form = Form(sensor);
  edTitle_ = new QLineEdit;
  edTitle_->setObjectName("edTitle");
  edPitch_ = NumberEdit("edPitch");
  edLensletFocal_ = NumberEdit("edLensletFocal");
  edPixel_ = NumberEdit("edPixel");
  edWavelength_ = NumberEdit("edWavelength");
  form->addRow("System name / note:", edTitle_);
  form->addRow("Lenslet pitch [um]:", edPitch_);
  form->addRow("Lenslet focal length [mm]:", edLensletFocal_);
  form->addRow("Pixel size (with binning) [um]:", edPixel_);
  form->addRow("Wavelength [nm]:", edWavelength_);
  cbFlipX_ = CheckBox("cbFlipX", "image mirrored horizontally (x axis flipped)");
  cbFlipY_ = CheckBox("cbFlipY", "image mirrored vertically (y axis flipped)");
  cbInvertSign_ = CheckBox("cbInvertSign", "invert the sign of the wavefront");
  form->addRow(cbFlipX_);
  form->addRow(cbFlipY_);
  form->addRow(cbInvertSign_);
  left->addWidget(sensor);

  auto* system = new QGroupBox("Tested system");
  system->setObjectName("gbSystem");
  form = Form(system);
  cbTestMode_ =
      List("cbTestMode", {"Single pass (star, collimator)", "Double pass (autocollimation)",
                          "Mirror at the centre of curvature"});
  edDiameter_ = NumberEdit("edDiameter");
  edFocal_ = NumberEdit("edFocal");
  lbFocal_ = Label("lbFocal", "Focal length [mm]:");
  edObstruction_ = NumberEdit("edObstruction");
  edConic_ = NumberEdit("edConic");
  lbConic_ = Label("lbConic", "Target conic (centre of curvature):");
  lbFNumber_ = GreyLabel("lbFNumber", "f/8");
  form->addRow("Test:", cbTestMode_);
  form->addRow("Aperture diameter [mm]:", edDiameter_);
  form->addRow(lbFocal_, edFocal_);
  form->addRow("Central obstruction [% of D]:", edObstruction_);
  form->addRow(lbConic_, edConic_);
  form->addRow(lbFNumber_);
  left->addWidget(system);

  auto* calibration = new QGroupBox("Calibration (reference spots)");
  calibration->setObjectName("gbCalibration");
  form = Form(calibration);
  cbCalSource_ = List("cbCalSource", {"Reference image", "Calibration file (JSON / TXT)",
                                      "Ideal grid (no reference)"});
  form->addRow("Reference:", cbCalSource_);
  lbRefFile_ = Label("lbRefFile", "Image: not chosen", true);
  form->addRow(lbRefFile_);
  auto* buttons = new QHBoxLayout;
  btRefImage_ = Button("btRefImage", "Reference image...");
  btCalFile_ = Button("btCalFile", "Calibration file...");
  btSaveCal_ = Button("btSaveCal", "Save calibration...");
  for (QPushButton* b : {btRefImage_, btCalFile_, btSaveCal_}) buttons->addWidget(b);
  form->addRow(buttons);
  lbRefInfo_ = Label("lbRefInfo", "Reference: not set.", true);
  lbRefInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->addRow(lbRefInfo_);
  // The calibration group is the one with a stretch factor, so it takes the spare height of the
  // column and gives its wrapped texts room to grow.
  left->addWidget(calibration, 1);

  imageReference_ = NewPictureBox("ImageReference", page);
  lbSensorInfo_ = Label("lbSensorInfo", "", true);
  // Label returns a widget without a parent, and no layout adopts this one because LayOutSensorTab
  // places it. Without the explicit parent it would be a window of its own.
  lbSensorInfo_->setParent(page);
  lbSensorInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbSensorInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // The buttons run the same methods as the menu items of these keys, so a command behaves alike
  // wherever it is called from.
  connect(btRefImage_, &QPushButton::clicked, this, Handler("RefImage"));
  connect(btCalFile_, &QPushButton::clicked, this, Handler("CalFile"));
  connect(btSaveCal_, &QPushButton::clicked, this, Handler("SaveCal"));
  return page;
}

// The page holds three columns placed by LayOutImagesTab. The left one arranges its groups with Qt
// layouts, while the middle and right ones have none and are arranged by eventFilter.
QWidget* TSHMainForm::BuildImagesTab() {
  auto* page = new TLayoutPanel([this] { LayOutImagesTab(); });
  page->setObjectName("tsImages");

  imagesLeft_ = new QWidget(page);
  auto* left = new QVBoxLayout(imagesLeft_);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(6);

  auto* images = new QGroupBox("Measurement images (spot patterns)");
  images->setObjectName("gbImages");
  auto* image_box = new QVBoxLayout(images);
  image_box->setContentsMargins(8, 6, 8, 6);
  sgImages_ = Grid("sgImages", {"#", "File", "Use", "Spots", "Sat.", "RMS [nm]", "Note"},
                   {22, 112, 32, 40, 32, 62, 144});
  // The default minimum section size follows from font and style and can be wider than the 22 px
  // designed for the "#" column.
  sgImages_->horizontalHeader()->setMinimumSectionSize(22);
  image_box->addWidget(sgImages_, 1);
  auto* row = new QHBoxLayout;
  btAddImages_ = Button("btAddImages2", "Add images...");
  btRemove_ = Button("btRemove", "Remove");
  btRemoveAll_ = Button("btRemoveAll", "Remove all");
  cbUseImage_ = CheckBox("cbUseImage", "use the selected image");
  for (QPushButton* b : {btAddImages_, btRemove_, btRemoveAll_}) row->addWidget(b);
  row->addWidget(cbUseImage_);
  row->addStretch();
  image_box->addLayout(row);
  left->addWidget(images, 1);

  auto* frames = new QGroupBox("Calibration frames (dark / flat / bias)");
  frames->setObjectName("gbFrames");
  auto* frames_box = new QGridLayout(frames);
  frames_box->setContentsMargins(8, 6, 8, 6);
  frames_box->setVerticalSpacing(3);
  cbCalibrate_ = CheckBox("cbCalibrate", "calibrate the images (dark, flat, bias)");
  btCalibration_ = Button("btCalibration", "Calibration...");
  lbCalibFrames_ = Label("lbCalibFrames", "Calibration frames: not chosen");
  cbCalibrateRef_ =
      CheckBox("cbCalibrateRef", "calibrate also the reference image (same exposure)");
  frames_box->addWidget(cbCalibrate_, 0, 0);
  frames_box->addWidget(btCalibration_, 0, 1, Qt::AlignRight);
  frames_box->addWidget(lbCalibFrames_, 1, 0, 1, 2);
  frames_box->addWidget(cbCalibrateRef_, 2, 0, 1, 2);
  left->addWidget(frames);

  auto* evaluation = new QGroupBox("Evaluation");
  evaluation->setObjectName("gbEvaluation");
  QFormLayout* options = Form(evaluation);
  cbChannel_ = List("cbChannel", {"auto (largest signal)", "luminance", "red", "green", "blue"});
  seOrder_ = new QSpinBox;
  seOrder_->setObjectName("seOrder");
  // The limits are repeated in the text of the form row below, so the two have to change together.
  seOrder_->setRange(2, 10);
  seOrder_->setValue(6);
  seOrder_->setKeyboardTracking(false);
  seOrder_->setMaximumWidth(70);
  cbMapMethod_ = List("cbMapMethod", {"modal (Zernike)", "zonal (Southwell)"});
  cbRemoveDefocus_ = CheckBox("cbRemoveDefocus", "remove defocus (focus position of the test)");
  cbLeaveOut_ = CheckBox("cbLeaveOut", "leave out images that disagree with the others");
  seLeaveOutSigma_ = new QDoubleSpinBox;
  seLeaveOutSigma_->setObjectName("seLeaveOutSigma");
  seLeaveOutSigma_->setRange(kMinDisagreeSigma, kMaxDisagreeSigma);
  seLeaveOutSigma_->setDecimals(1);
  seLeaveOutSigma_->setSingleStep(0.5);
  seLeaveOutSigma_->setValue(3);
  seLeaveOutSigma_->setSuffix(" sigma");
  seLeaveOutSigma_->setKeyboardTracking(false);
  // Matches the check box, which starts unchecked; ConnectChangeReactions later ties the enabled
  // state to it. The file edit of the system wavefront is handled the same way.
  seLeaveOutSigma_->setEnabled(false);
  cbSubtractSystem_ = CheckBox("cbSubtractSystem", "subtract a system wavefront:");
  edSystemFile_ = new QLineEdit;
  edSystemFile_->setObjectName("edSystemFile");
  edSystemFile_->setPlaceholderText("result.json or DFTFringe .wft of the test stand");
  edSystemFile_->setEnabled(false);
  btSystemFile_ = Button("btSystemFile", "...");
  btSystemFile_->setToolTip("Choose the saved wavefront of the test stand");
  edThreshold_ = NumberEdit("edThreshold");
  edMinFlux_ = NumberEdit("edMinFlux");
  cbPupilManual_ = CheckBox("cbPupilManual", "pupil entered by hand:");
  sePupilX_ = PupilSpin("sePupilX");
  sePupilY_ = PupilSpin("sePupilY");
  sePupilR_ = PupilSpin("sePupilR");
  btAutoPupil_ = Button("btAutoPupil", "Auto pupil");
  cbEditMouse_ = CheckBox("cbEditMouse", "edit with mouse");
  cbEditMouse_->setToolTip(
      "Edit the pupil on the spot image with the mouse: drag inside = move, at the edge = "
      "radius, outside (or with Ctrl) = new circle; middle button = pan, wheel = zoom");
  btEvaluate_ = Button("btEvaluate", "Evaluate the spots", true);
  // Packs widgets into one form row. The stretch at the end keeps them together on the left
  // instead of spreading them over the width.
  const auto line_of = [](std::initializer_list<QWidget*> widgets) {
    auto* line = new QHBoxLayout;
    for (QWidget* widget : widgets) line->addWidget(widget);
    line->addStretch();
    return line;
  };
  options->addRow("Colour channel:", line_of({cbChannel_}));
  options->addRow("Zernike radial order n (2 .. 10):", line_of({seOrder_}));
  options->addRow("Map and statistics:", line_of({cbMapMethod_}));
  options->addRow(cbRemoveDefocus_);
  options->addRow(line_of({cbLeaveOut_, seLeaveOutSigma_}));
  // Not made with line_of, because here the file edit itself is to take the free width, which a
  // stretch at the end would share.
  auto* system_line = new QHBoxLayout;
  system_line->addWidget(cbSubtractSystem_);
  system_line->addWidget(edSystemFile_, 1);
  system_line->addWidget(btSystemFile_);
  options->addRow(system_line);
  options->addRow("Spot threshold [% of the peak]:", line_of({edThreshold_}));
  options->addRow("Min. spot flux [% of the median]:", line_of({edMinFlux_}));
  options->addRow(
      line_of({cbPupilManual_, sePupilX_, sePupilY_, sePupilR_, new QLabel("x, y, r [px]")}));
  QHBoxLayout* actions = line_of({btAutoPupil_, cbEditMouse_});
  // Added after the stretch that line_of put at the end, so this button stands at the right edge
  // while the other two stay on the left.
  actions->addWidget(btEvaluate_);
  options->addRow(actions);
  left->addWidget(evaluation);

  imagesMiddle_ = new QWidget(page);
  imageSpots_ = NewPictureBox("ImageSpots", imagesMiddle_);
  lbSpotsHint_ = GreyLabel("lbSpotsHint",
                           "Spots: green = valid (yellow = saturated), red = displacement "
                           "relative to the mean shift (magnified), red circle = pupil.");
  lbSpotsHint_->setParent(imagesMiddle_);
  lbSpotsHint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Installed after the picture and the hint exist, since eventFilter sets their geometry at the
  // next resize without checking the pointers.
  imagesMiddle_->installEventFilter(this);

  imagesRight_ = new QWidget(page);
  imageStability_ = NewPictureBox("ImageStability", imagesRight_);
  imageTilt_ = NewPictureBox("ImageTilt", imagesRight_);
  imagesRight_->installEventFilter(this);

  connect(btAddImages_, &QPushButton::clicked, this, Handler("AddImages"));
  connect(btEvaluate_, &QPushButton::clicked, this, Handler("Evaluate"));
  connect(btAutoPupil_, &QPushButton::clicked, this, Handler("AutoPupil"));
  connect(btRemove_, &QPushButton::clicked, this, [this] { session_.RemoveSelectedImage(); });
  connect(btRemoveAll_, &QPushButton::clicked, this, [this] { session_.ClearImages(); });
  connect(btCalibration_, &QPushButton::clicked, this, Handler("CalFrames"));
  return page;
}

// The strip on top and the summary below have fixed heights, so the body between them takes every
// change of the window height and passes it to LayOutResultTab.
QWidget* TSHMainForm::BuildResultTab() {
  auto* page = new QWidget;
  page->setObjectName("tsResult");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(6);

  pnReliability_ = new QWidget;
  pnReliability_->setObjectName("pnReliability");
  pnReliability_->setFixedHeight(44);
  // Without this a plain child widget does not paint the background colour of its own palette.
  pnReliability_->setAutoFillBackground(true);
  auto* panel = new QHBoxLayout(pnReliability_);
  panel->setContentsMargins(8, 2, 8, 2);
  lbReliability_ = Label("lbReliability", "No result yet - press Analyze.", true);
  QFont bold = lbReliability_->font();
  bold.setBold(true);
  lbReliability_->setFont(bold);
  panel->addWidget(lbReliability_);
  column->addWidget(pnReliability_);

  resultBody_ = new TLayoutPanel([this] { LayOutResultTab(); });
  resultBody_->setObjectName("pnResultBody");
  imageMap_ = NewPictureBox("ImageMap", resultBody_);
  imageProfile_ = NewPictureBox("ImageProfile", resultBody_);
  imageZernike_ = NewPictureBox("ImageZernike", resultBody_);
  imagePsf_ = NewPictureBox("ImagePSF", resultBody_);
  imageMtf_ = NewPictureBox("ImageMTF", resultBody_);
  sgResult_ = Grid(
      "sgResult", {"n", "m", "Name", "Coef [nm]", "Sigma [nm]", "Waves", "Circle fit [nm]", "Note"},
      {24, 30, 150, 70, 70, 60, 90, 44});
  sgResult_->setParent(resultBody_);
  column->addWidget(resultBody_, 1);

  memoSummary_ = new QPlainTextEdit;
  memoSummary_->setObjectName("MemoSummary");
  memoSummary_->setReadOnly(true);
  // LayOutResultTab counts this height and the column spacing of 6 as 114 px, so a change here has
  // to be made there too.
  memoSummary_->setFixedHeight(108);
  memoSummary_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memoSummary_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  memoSummary_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  column->addWidget(memoSummary_);
  return page;
}

// Creates a picture box with its zoomer and connects its resizing to a redraw. The name decides
// the behaviour: "ImageReference" and "ImageSpots" get a render function and the higher zoom
// limit, and "ImageSpots" the pupil editor as well. Renaming one of them without changing the
// comparisons here would silently drop these. The box belongs to its parent widget, the zoomer to
// zoomers_.
TPictureBox* TSHMainForm::NewPictureBox(const QString& name, QWidget* parent) {
  auto* box = new TPictureBox(name, parent);
  const bool own_drawing = name == "ImageReference" || name == "ImageSpots";
  TImageZoomer::TRender render;
  if (name == "ImageReference") render = [this](TImageZoomer& z) { RenderReferenceZoomed(z); };
  if (name == "ImageSpots") render = [this](TImageZoomer& z) { RenderSpotsZoomed(z); };
  auto zoomer = std::make_unique<TImageZoomer>(box, own_drawing ? kMaxZoom : 8.0, render);
  if (name == "ImageSpots") {
    // The editor is made from a reference to the zoomer. Moving the unique_ptr into zoomers_
    // further down leaves the zoomer at its address, so that reference stays valid.
    pupilEditor_ = std::make_unique<TPupilEditor>(*zoomer);
    pupilEditor_->OnCanEdit = [this](TImageZoomer&, int, Qt::MouseButton) {
      return SpotPupilEditable();
    };
    // Returns true even without a usable pupil; whether the circle holds is told by its last
    // field, taken from pupil.Valid.
    pupilEditor_->OnGetPupil = [this](TPupilCircle& circle) {
      const TSHPupil pupil = PupilInForce();
      circle = TPupilCircle{pupil.CentreX, pupil.CentreY, pupil.RadiusPx, pupil.Valid};
      return true;
    };
    pupilEditor_->OnPictureToImage = [this](double x, double y) {
      return SpotPictureToImage(x, y);
    };
    pupilEditor_->OnImageToPicture = [this](double x, double y) {
      return SpotImageToPicture(x, y);
    };
    pupilEditor_->OnPupilChanged = [this](const TPupilCircle& circle, int kind) {
      PupilEdited(circle, kind);
    };
    connect(box, &TPictureBox::MouseMove, this,
            [this](Qt::MouseButtons, Qt::KeyboardModifiers, QPointF pos) { ShowSpotToolTip(pos); });
  }
  // Has to come before the next line, which moves the zoomer away and leaves the local pointer
  // null.
  AddPictureMenu(*zoomer, session_, *this);
  zoomers_.emplace(box, std::move(zoomer));
  connect(box, &TPictureBox::Resized, this, [this] { ScheduleRedraw(); });
  return box;
}

// Connects each control to the session method for its kind of change. The handlers mostly pass no
// values, so the session has to fetch the current ones itself.
void TSHMainForm::ConnectChangeReactions() {
  // Number edits react when editing is finished and their text was changed by the user.
  const auto on_edit = [this](QLineEdit* edit, std::function<void()> reaction) {
    // editingFinished also comes when the edit merely loses the focus. The modified flag tells the
    // cases apart: typing sets it, while setText by the program clears it, so tabbing through the
    // edits or refreshing them triggers nothing.
    connect(edit, &QLineEdit::editingFinished, this, [edit, reaction = std::move(reaction)] {
      if (!edit->isModified()) return;
      // Cleared before the reaction runs. If the reaction takes the focus away, for example with a
      // message box, editingFinished comes a second time and must find nothing left to do.
      edit->setModified(false);
      reaction();
    });
  };
  const auto sensor = [this] { session_.SensorChanged(); };
  const auto system = [this] { session_.SystemChanged(); };
  const auto option = [this] { session_.EvaluationOptionChanged(); };
  const auto spots = [this] { session_.SpotOptionChanged(); };
  const auto pupil = [this] { session_.PupilChanged(); };
  on_edit(edTitle_, [this] { session_.TitleChanged(edTitle_->text().toStdString()); });
  for (QLineEdit* edit : {edPitch_, edLensletFocal_, edPixel_, edWavelength_})
    on_edit(edit, sensor);
  for (QLineEdit* edit : {edDiameter_, edFocal_, edObstruction_, edConic_}) on_edit(edit, system);
  for (QLineEdit* edit : {edThreshold_, edMinFlux_}) on_edit(edit, spots);
  for (QCheckBox* box : {cbFlipX_, cbFlipY_, cbInvertSign_}) {
    connect(box, &QCheckBox::toggled, this, sensor);
  }
  connect(cbTestMode_, &QComboBox::currentIndexChanged, this, system);
  connect(cbCalSource_, &QComboBox::currentIndexChanged, this,
          [this] { session_.ReferenceSourceChanged(); });
  connect(cbChannel_, &QComboBox::currentIndexChanged, this, option);
  connect(seOrder_, &QSpinBox::valueChanged, this, option);
  connect(cbMapMethod_, &QComboBox::currentIndexChanged, this, option);
  connect(cbRemoveDefocus_, &QCheckBox::toggled, this, option);
  connect(cbLeaveOut_, &QCheckBox::toggled, this, option);
  connect(seLeaveOutSigma_, &QDoubleSpinBox::valueChanged, this, option);
  // A threshold or a file that is not in use is shown, but not edited.
  connect(cbLeaveOut_, &QCheckBox::toggled, seLeaveOutSigma_, &QWidget::setEnabled);
  connect(cbSubtractSystem_, &QCheckBox::toggled, edSystemFile_, &QWidget::setEnabled);
  connect(cbSubtractSystem_, &QCheckBox::toggled, this, option);
  on_edit(edSystemFile_, option);
  connect(btSystemFile_, &QPushButton::clicked, this, [this] { SystemWavefrontDialog(); });
  connect(cbPupilManual_, &QCheckBox::toggled, this, pupil);
  for (QDoubleSpinBox* spin : {sePupilX_, sePupilY_, sePupilR_}) {
    connect(spin, &QDoubleSpinBox::valueChanged, this, pupil);
  }
  const auto frames = [this] {
    // Either box reports both states, so the session gets the full choice whichever one was
    // toggled.
    session_.CalibrationChecksChanged(cbCalibrate_->isChecked(), cbCalibrateRef_->isChecked());
  };
  connect(cbCalibrate_, &QCheckBox::toggled, this, frames);
  connect(cbCalibrateRef_, &QCheckBox::toggled, this, frames);
  connect(cbUseImage_, &QCheckBox::toggled, this,
          [this](bool use) { session_.SetImageEnabled(use); });
  // Table rows count from 0 and images from 1, so row 2 selects image 3; a table without a current
  // cell gives row -1 and thus image 0. While the session marks itself as updating, moves of the
  // current cell are ignored, because then they come from the program.
  connect(sgImages_, &QTableWidget::currentCellChanged, this, [this](int row) {
    if (!session_.Updating()) session_.SelectImage(row + 1);
  });
  connect(cbEditMouse_, &QCheckBox::toggled, this, [this] { DrawSpotView(); });
}

// Fills a settings record that starts with the session's sensor, and hands folder, live values and
// sensor on only if loading succeeded. It needs the sensor edits and the live panel, so it runs
// after the tabs are built.
void TSHMainForm::LoadSettingsIntoControls() {
  TOrvoSettings settings;
  settings.Sensor = session_.Measurement().Sensor;
  try {
    LoadSettings(SettingsFile(), settings);
  } catch (const std::exception&) {
    // Leaves before anything is handed on, so a record that was filled only in part is dropped as
    // a whole.
    return;  // an unreadable configuration folder leaves the defaults
  }
  session_.SetLastFolder(settings.LastDir);
  live_->SetFolderAndFrames(settings.LiveFolder, settings.LiveFrames);
  // The settings' sensor goes through the controls into the record, as a user's entry would.
  session_.SetUpdating(true);
  // The session is marked as updating during these writes. setText also leaves the edits
  // unmodified, so a later loss of focus does not take the loaded numbers for an entry.
  edPitch_->setText(QString::fromStdString(FormatGeneral(settings.Sensor.PitchUm, 10)));
  edLensletFocal_->setText(
      QString::fromStdString(FormatGeneral(settings.Sensor.LensletFocalMm, 10)));
  edPixel_->setText(QString::fromStdString(FormatGeneral(settings.Sensor.PixelUm, 10)));
  edWavelength_->setText(QString::fromStdString(FormatGeneral(settings.Sensor.WavelengthNm, 10)));
  session_.SetUpdating(false);
  // Called after the updating mark is taken back, once all four edits hold their new text, so the
  // session reads a consistent set.
  session_.ReadParameters();
}

// Takes the sensor from the session's record and not from the text of the edits; folder and frame
// count come from the live panel, which must still exist.
void TSHMainForm::SaveSettingsOfControls() {
  TOrvoSettings settings;
  settings.LastDir = session_.LastFolder();
  settings.Sensor = session_.Measurement().Sensor;
  settings.LiveFolder = live_->Folder();
  settings.LiveFrames = live_->Frames();
  try {
    // This runs inside the window's destructor, where an exception getting out would end the
    // program.
    SaveSettings(SettingsFile(), settings);
  } catch (const std::exception&) {
    // An unwritable configuration folder loses only the settings of this run.
  }
}

// Starting a running timer sets it back to its full 150 ms. Dragging the window border, with a
// resize every few milliseconds, therefore redraws once after the movement pauses and not at every
// step.
void TSHMainForm::ScheduleRedraw() { tmRedraw_.start(); }

// Left column and info text have fixed widths and the picture gets the rest. At a page width of
// 1192 it starts at 462 and is 1192 - 450 - 358 - 30 = 354 wide, ending 12 px before the text at
// 828. The floor of 40 prevents a negative width on a very narrow page.
void TSHMainForm::LayOutSensorTab() {
  QWidget* page = sensorLeft_->parentWidget();
  const int w = page->width();
  const int h = page->height();
  const int left_w = 450;
  const int info_w = 358;
  sensorLeft_->setGeometry(6, 6, left_w, h - 12);
  lbSensorInfo_->setGeometry(w - info_w - 6, 6, info_w, h - 12);
  imageReference_->setGeometry(left_w + 12, 6, std::max(40, w - left_w - info_w - 30), h - 12);
}

// Shares the width beyond 1192 px among the columns: a quarter to the left, 35 % to the right and
// the remainder to the middle. At 1592 the surplus d is 400, so left is 638, right 450 and the
// middle 1592 - 638 - 450 - 24 = 480, against 320 without surplus.
void TSHMainForm::LayOutImagesTab() {
  QWidget* page = imagesLeft_->parentWidget();
  const int w = page->width();
  const int h = page->height();
  const int d = std::max(0, w - 1192);
  const int left_w = 538 + d / 4;
  const int right_w = 310 + d * 35 / 100;
  imagesLeft_->setGeometry(6, 6, left_w, h - 12);
  imagesRight_->setGeometry(w - right_w - 6, 6, right_w, h - 12);
  imagesMiddle_->setGeometry(left_w + 12, 6, std::max(60, w - left_w - right_w - 24), h - 12);
}

// Arranges the contents of the middle and right columns when they are resized. The event is passed
// on to the base class in every case, so the columns still handle it themselves.
bool TSHMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == imagesMiddle_) {
      const int w = imagesMiddle_->width();
      // The spot picture is square, limited by the column's width or by its height less the room
      // for the hint. A column of 320 x 600 gives min(312, 482) = 312, so the picture starts at x
      // = 4 and the hint at y = 318.
      const int side = std::max(60, std::min(w - 8, imagesMiddle_->height() - 118));
      imageSpots_->setGeometry((w - side) / 2, 0, side, side);
      lbSpotsHint_->setGeometry(4, side + 6, w - 8, 60);
    } else if (watched == imagesRight_) {
      const int w = imagesRight_->width();
      // Two pictures of equal height with an 18 px gap: a height of 600 gives 291 each, the second
      // starting at 309. The second takes what is left, so an odd pixel goes to it.
      const int half = std::max(60, (imagesRight_->height() - 18) / 2);
      imageStability_->setGeometry(0, 0, w, half);
      imageTilt_->setGeometry(0, half + 18, w, std::max(60, imagesRight_->height() - half - 18));
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Places three pictures in an upper row and two pictures and the table in a lower one. A body
// height of 500 gives an upper row of (500 + 114 - 130) * 240 / 440 = 264, and the lower one
// starts at 270 with 230 left. The products are formed before the division, since integer division
// first would round the share to 0.
void TSHMainForm::LayOutResultTab() {
  const int w = resultBody_->width();
  const int h = resultBody_->height();
  // The rule counts the summary memo below as part of the body (108 px and the spacing).
  const int upper = std::max(80, (h + 114 - 130) * 240 / 440);
  const int row_w = w - 12;
  // The shares refer to a row of 1164 px without its two gaps. At a body width of 1176 the map
  // gets 370, the profile 400 and the Zernike picture the remaining 394.
  const int map_w = std::max(40, row_w * 370 / 1164);
  const int profile_w = std::max(40, row_w * 400 / 1164);
  imageMap_->setGeometry(0, 0, map_w, upper);
  imageProfile_->setGeometry(map_w + 6, 0, profile_w, upper);
  imageZernike_->setGeometry(map_w + profile_w + 12, 0, std::max(40, w - map_w - profile_w - 12),
                             upper);
  const int lower_y = upper + 6;
  const int lower_h = std::max(40, h - lower_y);
  // As wide as the lower row is high, which makes this picture square. The table at the end of the
  // row gets the rest, so a taller window narrows it.
  const int psf_w = std::max(40, lower_h);
  const int mtf_w = std::max(40, row_w * 316 / 1164);
  imagePsf_->setGeometry(0, lower_y, psf_w, lower_h);
  imageMtf_->setGeometry(psf_w + 6, lower_y, mtf_w, lower_h);
  sgResult_->setGeometry(psf_w + mtf_w + 12, lower_y, std::max(40, w - psf_w - mtf_w - 12),
                         lower_h);
}

}  // namespace orvo

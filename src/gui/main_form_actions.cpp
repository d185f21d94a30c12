// What the main window's buttons, menu items, dialogs, drops and popup menus do: each is one
// call into the session or the workspace, or the saving of what the window shows.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <exception>
#include <filesystem>

#include "app/settings.h"
#include "app/window_texts.h"
#include "app/workspace.h"
#include "common/numbers.h"
#include "gui/about_form.h"
#include "gui/calib_form.h"
#include "gui/dialogs.h"
#include "gui/file_filters.h"
#include "gui/image_zoomer.h"
#include "gui/main_form.h"
#include "gui/picture_box.h"
#include "gui/protocol_form.h"
#include "report/protocol_files.h"
#include "report/protocol_pdf.h"
#include "report/protocol_text.h"
#include "report/wft_export.h"
#include "shcore/figures.h"
#include "shcore/parameters.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

constexpr char kAboutDescription[] =
    "Optical systems measured with a Shack-Hartmann sensor: reference + spot images - Zernike, "
    "wavefront, Strehl, PSF, MTF, conic.";
constexpr char kAboutCompanion[] = "Companion of OrvoBeta, OrvoEpsilon and OrvoDelta";
constexpr char kProtocolTitle[] = "OrvoWave protocol";

// Swaps the last extension, or appends one when there is none: "m.1.shset" with ".wft" becomes
// "m.1.wft", folder included.
std::string WithExtension(const std::string& file, const char* extension) {
  fs::path path(file);
  path.replace_extension(extension);
  return path.string();
}

}  // namespace

// --- TSessionHost ---

void TSHMainForm::Status(const std::string& text) {
  lbStatus_->setText(QString::fromStdString(text));
  // Long steps do not return to the event loop: paint now, and let the window repaint between
  // images, without taking the user's input while a step runs.
  lbStatus_->repaint();
  // Runs only between Busy(true) and its matching Busy(false). Clicks and keys stay queued until
  // the step is over, so a second step cannot be started by the user from inside the first; paint
  // and timer events are still handled here.
  if (busy_depth_ > 0) QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// A host job or a scripted run shows no boxes: its messages go to the status line only.
void TSHMainForm::Warning(const std::string& title, const std::string& text) {
  // With a marker set nothing happens here, not even in the status line, so a caller whose message
  // must remain visible in such a run has to call Status itself.
  if (session_.AutomationMarker().empty()) ShowWarning(this, title, text);
}

bool TSHMainForm::Confirm(const std::string& title, const std::string& text) {
  return AskYesNo(this, title, text);
}

void TSHMainForm::Error(const std::string& title, const std::string& text) {
  if (session_.AutomationMarker().empty()) ShowError(this, title, text);
}

TSaveAnswer TSHMainForm::AskSave(const std::string& title, const std::string& text) {
  return AskYesNoCancel(this, title, text);
}

// Calls may nest, and the depth also tells Status to pump events and closeEvent to refuse. Two
// nested steps count 0, 1, 2, 1, 0: the wait cursor is set on the first call and restored on the
// last.
void TSHMainForm::Busy(bool busy) {
  if (busy) {
    // Qt keeps override cursors on a stack, so setting one per nested call would need as many
    // restores; only the outermost step sets it.
    if (busy_depth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busy_depth_ > 0 && --busy_depth_ == 0) {
    // The test for a positive depth comes before the decrement, so a surplus Busy(false) leaves
    // the depth at 0 and restores no cursor.
    QApplication::restoreOverrideCursor();
  }
}

std::string TSHMainForm::ChooseSetSavePath(const std::string& proposed, const std::string& folder) {
  TFileRequest request;
  request.Save = true;
  request.Title = "Save the Shack-Hartmann set";
  request.Filter = "Shack-Hartmann set (*.shset)|*.shset";
  request.DefaultExt = ".shset";
  request.Folder = folder;
  request.Proposed = proposed;
  const TFileAnswer answer = ChooseFiles(this, request);
  // An empty string tells the session that no path was chosen; front() on an empty list would be
  // undefined.
  return answer.Files.empty() ? "" : answer.Files.front();
}

bool TSHMainForm::ChooseCalibrationFrames(std::string& single_dark, TOrvoCalibFiles& lists,
                                          const std::string& folder) {
  return ShowCalibDialog(this, single_dark, lists, folder);
}

// --- Window events ---

void TSHMainForm::closeEvent(QCloseEvent* event) {
  // The depth is tested first, so MayClose does not run, and asks nothing, while a step is still
  // working on the session.
  if (busy_depth_ > 0 || !MayClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

void TSHMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers no drop unless the drag was accepted on entry. Any URL passes here; dropEvent
  // sorts out what is not a local file.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TSHMainForm::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  std::string folders;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir()) {
      // A later folder overwrites an earlier one, since the name serves only the message below.
      // Files dropped together with a folder are opened and the folder is passed over without a
      // message.
      folders = path.toStdString();
    } else {
      files.push_back(path.toStdString());
    }
  }
  event->acceptProposedAction();
  if (!files.empty()) OpenFiles(files);
  // A folder is not a measurement; only files are opened.
  if (!folders.empty() && files.empty()) Status("Folders are not opened, only files: " + folders);
}

void TSHMainForm::OpenFiles(const std::vector<std::string>& files) {
  // The window comes first, so that status lines and message boxes raised while opening have a
  // visible parent. On a window already shown the call changes nothing.
  show();
  OpenCommandLineFiles(session_, files);
}

// --- Buttons and menu items ---

void TSHMainForm::NewMeasurement() { session_.ResetMeasurement(); }

void TSHMainForm::OpenSetDialog() {
  // The question about unsaved changes comes before the file dialog; a refusal ends here with the
  // session untouched.
  if (!session_.ConfirmDiscard()) return;
  TFileRequest request;
  request.Title = "Open a Shack-Hartmann set";
  request.Filter = "Shack-Hartmann set (*.shset)|*.shset|All files|*.*";
  request.DefaultExt = ".shset";
  request.Folder = session_.LastFolder();
  const TFileAnswer answer = ChooseFiles(this, request);
  if (!answer.Files.empty()) session_.OpenSet(answer.Files.front());
}

void TSHMainForm::SaveSetDialog() { session_.SaveSetAs(); }

void TSHMainForm::ReferenceImageDialog() {
  TFileRequest request;
  request.Title = "Reference (calibration) image";
  request.Filter = ImageFileFilter();
  request.Folder = session_.LastFolder();
  const TFileAnswer answer = ChooseFiles(this, request);
  if (!answer.Files.empty()) session_.LoadReferenceImage(answer.Files.front());
}

// Choosing the stand's wavefront turns its subtraction on.
void TSHMainForm::SystemWavefrontDialog() {
  TFileRequest request;
  request.Title = "System wavefront to subtract";
  request.Filter = "Result or DFTFringe wavefront (*.json;*.wft)|*.json;*.wft|All files|*.*";
  request.Folder = session_.LastFolder();
  const TFileAnswer answer = ChooseFiles(this, request);
  if (answer.Files.empty()) return;
  // The path has to be in its field before the option changes below, so that whatever reacts to
  // the option finds the new file and not the previous one.
  edSystemFile_->setText(QString::fromStdString(answer.Files.front()));
  // setChecked(true) on a box that is already checked emits no signal, so a mere change of file is
  // reported to the session directly.
  if (cbSubtractSystem_->isChecked()) {
    session_.EvaluationOptionChanged();
  } else {
    cbSubtractSystem_->setChecked(true);
  }
}

void TSHMainForm::CalibrationFileDialog() {
  TFileRequest request;
  request.Title = "Open a calibration file";
  request.Filter = "Calibration (*.json;*.txt;*.cal)|*.json;*.txt;*.cal|All files|*.*";
  request.DefaultExt = ".json";
  request.Folder = session_.LastFolder();
  const TFileAnswer answer = ChooseFiles(this, request);
  if (!answer.Files.empty()) session_.LoadCalibrationFile(answer.Files.front());
}

void TSHMainForm::SaveCalibrationDialog() {
  TFileRequest request;
  request.Save = true;
  request.Title = "Save the calibration";
  request.Filter = "Calibration JSON (*.json)|*.json|Calibration text (*.txt)|*.txt";
  request.Folder = session_.LastFolder();
  request.Proposed = ProposedCalibrationFile(session_);
  const TFileAnswer answer = ChooseFiles(this, request);
  if (answer.Files.empty()) return;
  // The extension follows the chosen filter; the session adds ".txt" for the text format.
  const bool text = answer.FilterIndex == 2;
  std::string file = answer.Files.front();
  // Filter indexes count from 1, so 2 is the text format. With the JSON filter "cal" becomes
  // "cal.json", while a name that already has an extension is kept as typed.
  if (!text && !fs::path(file).has_extension()) file += ".json";
  session_.SaveCalibration(file, text);
}

void TSHMainForm::AddImagesDialog() {
  TFileRequest request;
  request.Title = "Add measurement images";
  request.Multiple = true;
  request.Filter = ImageFileFilter();
  request.Folder = session_.LastFolder();
  const TFileAnswer answer = ChooseFiles(this, request);
  if (!answer.Files.empty()) session_.AddImages(answer.Files);
}

void TSHMainForm::CalibrationFramesDialog() {
  session_.EditCalibrationFrames(cbCalibrateRef_->isChecked());
}

void TSHMainForm::ExitProgram() { close(); }

void TSHMainForm::AnalyzeClick() { session_.Analyze(false); }

void TSHMainForm::EvaluateClick() {
  // The old result is invalidated before the evaluation; in the reverse order the call would hit
  // the result just computed.
  session_.InvalidateResult();
  session_.EvaluateSpots(false);
}

void TSHMainForm::AutoPupilClick() { session_.ApplyAutoPupil(); }

// Does not check that the result is valid: SaveProtocolDialog does so before calling, and any
// other caller must too. The lambda writes the protocol files from the session's present state,
// under the path SaveProtocolPdf hands it.
bool TSHMainForm::SaveProtocolTo(const std::string& file) {
  const TSHMeasurement& m = session_.Measurement();
  const TProtocolSaveResult saved =
      SaveProtocolPdf(file, kProtocolTitle, [&](const fs::path& text_file) {
        SaveProtocolFiles(text_file, m, session_.Reference(), session_.Result(), session_.Optics(),
                          version_, session_.SelectedImage());
      });
  if (!saved.Ok) {
    // The status line is written as well as the box, because Error shows nothing in an automated
    // run.
    Status("Protocol not saved: " + saved.Error);
    Error("Save protocol", saved.Error);
    return false;
  }
  // Remembered only after a successful save, so a folder that could not be written to does not
  // become the next proposal.
  session_.SetLastFolder(fs::path(file).parent_path().string());
  Status("Protocol saved: " + saved.Message);
  return true;
}

void TSHMainForm::SaveProtocolDialog() {
  if (!session_.Result().Valid) return;
  TFileRequest request;
  request.Save = true;
  request.Title = "Save the protocol";
  request.Filter = "Text protocol (*.txt)|*.txt";
  request.DefaultExt = ".txt";
  request.Folder = session_.LastFolder();
  if (!session_.SetFile().empty()) {
    fs::path proposed(session_.SetFile());
    // Without an argument this removes the extension: "sets/m12.shset" is proposed as
    // "m12_protocol.txt". Only the name is taken, as the folder comes from the request.
    proposed.replace_extension();
    request.Proposed = proposed.filename().string() + "_protocol.txt";
  }
  const TFileAnswer answer = ChooseFiles(this, request);
  if (!answer.Files.empty()) SaveProtocolTo(answer.Files.front());
}

void TSHMainForm::ExportWftDialog() {
  const TSHResult& result = session_.Result();
  if (!result.Valid) return;
  // An automated run skips the question and goes on with the export; otherwise a "no" ends it
  // before a file is chosen.
  if (result.Reliability == rlLow && session_.AutomationMarker().empty() &&
      !AskYesNo(this, "Export DFTFringe", "The reliability of the result is LOW. Export anyway?")) {
    return;
  }
  TFileRequest request;
  request.Save = true;
  request.Title = "Export for DFTFringe";
  request.Filter = "DFTFringe wavefront (*.wft)|*.wft";
  request.DefaultExt = ".wft";
  // The full path is proposed here, so the set's own folder comes with it and the request has no
  // separate folder.
  if (!session_.SetFile().empty()) request.Proposed = WithExtension(session_.SetFile(), ".wft");
  const TFileAnswer answer = ChooseFiles(this, request);
  if (answer.Files.empty()) return;
  const std::string& file = answer.Files.front();
  try {
    // Failure arrives as an exception, which must be caught here because it may not pass through
    // Qt's event handling.
    ExportWft(file, result, session_.Measurement());
  } catch (const std::exception& e) {
    Error("Export DFTFringe", e.what());
    return;
  }
  Status("Exported for DFTFringe: " + file);
}

// All three outputs are reset or replaced, so nothing of an earlier call survives in them. The
// caller checks beforehand that the result is valid.
void TSHMainForm::ProtocolContents(std::string& text, TProtocolHeader& header,
                                   TProtocolPictures& pictures) {
  const TSHResult& result = session_.Result();
  const TSHMeasurement& m = session_.Measurement();
  text.clear();
  for (const std::string& line :
       BuildProtocolText(m, session_.Reference(), result, session_.Optics(), version_)) {
    text += line + "\r\n";
  }
  header = TProtocolHeader();
  // An empty title drops out together with its separator: with the title "M1" the version is
  // followed by "; M1; D ", without one by "; D ".
  header.InfoText = "Version " + version_ + "; " + (m.Title.empty() ? "" : m.Title + "; ") + "D " +
                    FormatFixed(m.System.DiameterMm, 1) + " mm, " +
                    TestModeName(m.System.TestMode) + ", reliability " +
                    ReliabilityName(result.Reliability);
  header.WarningText = ReliabilityLineText(result);
  header.ResultsText = FigureSummaryText(m.Sensor.WavelengthNm, result);
  const int32_t colour = ReliabilityPanelColour(result);
  // A negative value means that there is no panel colour, and white is used. QColor ignores the
  // alpha bits of a QRgb, so the colour is opaque.
  header.ResultsColor = colour < 0 ? QColor(Qt::white) : QColor(QRgb(colour));
  // Every box named below needs an entry in zoomers_: at() throws for a missing one, where
  // operator[] would insert a null pointer and follow it.
  const auto source = [this](TPictureBox* box) { return zoomers_.at(box)->Source(); };
  // The kind ppkImage occurs more than once, so it cannot serve as a key; the captions tell those
  // pictures apart.
  pictures = {
      {ppkMap, "Wavefront error", source(imageMap_)},
      {ppkPSF, "PSF", source(imagePsf_)},
      {ppkMTF, "MTF", source(imageMtf_)},
      {ppkProfile, "Cross-sections of the wavefront", source(imageProfile_)},
      {ppkGraph2, "Zernike coefficients", source(imageZernike_)},
      {ppkImage, "Spot image with the displacement vectors", source(imageSpots_)},
  };
  // One image has nothing to be compared with, so the two per-image pictures need at least two.
  // The list has 7 entries for one image used and 9 from two on, with the reference last in both
  // cases.
  if (result.ImagesUsed >= 2) {
    pictures.push_back({ppkImage, "RMS of the single images", source(imageStability_)});
    pictures.push_back({ppkImage, "Tilt of the single images", source(imageTilt_)});
  }
  pictures.push_back({ppkImage, "Reference", source(imageReference_)});
}

void TSHMainForm::ShowProtocol() {
  if (!session_.Result().Valid) return;
  std::string text;
  TProtocolHeader header;
  TProtocolPictures pictures;
  ProtocolContents(text, header, pictures);
  // Saving from the protocol window goes back through SaveProtocolDialog, which checks validity
  // again and writes the session's result at that moment, not the text collected above.
  ShowProtocolWindow(this, text, header, pictures, [this] { SaveProtocolDialog(); });
}

void TSHMainForm::OpenUserGuide() {
  const std::string guide = UserGuideFile("OrvoWave");
  if (!fs::is_regular_file(guide)) {
    Error("User guide", "User guide not found:\r\n" + guide);
    return;
  }
  // fromLocalFile builds a proper file URL, so spaces and drive letters in the path survive. A
  // false return means the desktop could not open the file.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(guide)))) {
    Error("User guide", "PDF extension not associated.");
  }
}

void TSHMainForm::ShowAboutWindow() {
  ShowAbout(this, "OrvoWave", kAboutDescription, kAboutCompanion, version_);
}

}  // namespace orvo

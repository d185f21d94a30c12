/*
 * Carries out the session's actions on the image list, the reference, the calibration frames and
 * the set file. An action changes measurement_ first, then marks what was computed from it as
 * stale, and then has the host refresh the views concerned. A change of the image list also makes
 * the reference stale unless it comes from a reference image, because an ideal grid is fitted to
 * the measurement images. modified_ tracks unsaved changes: saving clears it, and ConfirmDiscard
 * reads it before a measurement is given up. With automation_marker_ set, several paths leave out
 * the message box or question and go on alone.
 */
#include "app/workspace.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "app/busy_cursor.h"
#include "app/command_line.h"
#include "calibration/calibration_lists.h"
#include "shcore/calibration_file.h"
#include "shcore/image_prepare.h"
#include "shcore/set_file.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

// Only the last extension goes and the folder stays: "a/ref.01.fits" gives
// "a/ref.01_calibration.json".
std::string WithCalibrationSuffix(const std::string& file) {
  fs::path p(file);
  p.replace_extension();
  return p.string() + "_calibration.json";
}

// The error code overload keeps a path that cannot be queried from throwing; it counts as missing,
// as does a folder.
bool FileExists(const std::string& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// The single dark file and the further lists are counted together, so one frame in either is
// enough.
bool NoFramesChosen(const TSHDarkFrame& dark) {
  return CalibFileCount(MergeCalibFiles(dark.File, dark.Files)) == 0;
}

}  // namespace

// Appends the paths until the set is full or a stop is requested, and keeps what was added by
// then. When nothing was added, the reference, the result and the modified mark stay as they were.
void AnalysisSession::AddImages(const std::vector<std::string>& paths) {
  int added = 0;
  BusyCursor busy(host_);
  for (const std::string& path : paths) {
    if (measurement_.Images.size() >= static_cast<size_t>(kMaxSetImages)) {
      Say("At most " + std::to_string(kMaxSetImages) + " images.");
      break;
    }
    if (host_.StopRequested()) break;  // the images added so far stay
    if (paths.size() > 1) SayLoading(added + 1, static_cast<int>(paths.size()));
    TSHImageItem item;
    item.FileName = path;
    item.Enabled = true;
    measurement_.Images.push_back(std::move(item));
    const int index = static_cast<int>(measurement_.Images.size()) - 1;
    // The evaluation prepares each image once; only a file that is not there gets its reason
    // now, so that the list shows it at once.
    if (!FileExists(path)) PrepareImageItem(measurement_, index);
    // Moves along with each file, so the last image added ends up selected.
    selected_ = index;
    SetLastFolderOf(path);
    ++added;
  }
  if (added == 0) return;
  ImageListChanged();
  host_.ShowTab(TSessionTab::MeasurementImages);
  Say(std::to_string(added) + " image(s) added - press Evaluate the spots or Analyze.");
}

void AnalysisSession::RemoveSelectedImage() {
  const int count = static_cast<int>(measurement_.Images.size());
  if (selected_ < 0 || selected_ >= count) return;
  measurement_.Images.erase(measurement_.Images.begin() + selected_);
  // After the erase the same index names the following image. Only when the last one was removed
  // does it step back: of 3 images, removing index 2 selects 1; removing the only image gives -1,
  // no selection.
  if (selected_ >= count - 1) selected_ = count - 2;
  modified_ = true;
  if (measurement_.CalSource != csImage) {
    InvalidateReference();
  } else {
    InvalidateResult();  // the other images keep their evaluations
  }
  Refresh(svImages | svButtons);
}

void AnalysisSession::ClearImages() {
  if (measurement_.Images.empty()) return;
  // The question is left out in an automated run, where nobody could answer it.
  if (automation_marker_.empty() &&
      !host_.Confirm("Measurement images", "Remove all images from the list?")) {
    return;
  }
  measurement_.Images.clear();
  selected_ = -1;
  modified_ = true;
  if (measurement_.CalSource != csImage) {
    InvalidateReference();
  } else {
    InvalidateResult();
  }
  Refresh(svImages | svButtons);
}

void AnalysisSession::SetImageEnabled(bool enabled) {
  // updating_ is set while a refresh writes the controls; without this test, showing the check box
  // of another image would count as a change by the user.
  if (updating_ || selected_ < 0 || selected_ >= static_cast<int>(measurement_.Images.size())) {
    return;
  }
  measurement_.Images[selected_].Enabled = enabled;
  modified_ = true;
  spots_dirty_ = true;
  // Switching an image on or off can change which image is the first usable one, and so the one an
  // ideal grid is fitted to.
  if (measurement_.CalSource != csImage) reference_dirty_ = true;
  InvalidateResult();
  Refresh(svImages | svButtons);
}

// Null for an index outside the list. For a missing file the item comes back without a new attempt
// to prepare it. The pointer leads into the image list, so it must not be kept across adding,
// removing or clearing images.
const TSHImageItem* AnalysisSession::PreparedImage(int index) {
  if (index < 0 || index >= static_cast<int>(measurement_.Images.size())) return nullptr;
  if (FileExists(measurement_.Images[index].FileName)) PrepareImageItem(measurement_, index);
  return &measurement_.Images[index];
}

void AnalysisSession::SelectImage(int row) {
  // Rows count from 1 and indices from 0: row 3 selects index 2. Choosing the selected row again
  // does nothing, which spares a redraw of the spot view.
  if (row < 1 || row > static_cast<int>(measurement_.Images.size()) || row - 1 == selected_) {
    return;
  }
  selected_ = row - 1;
  Refresh(svImages | svSpots | svButtons);
}

void AnalysisSession::LoadReferenceImage(const std::string& path) {
  measurement_.RefImageFile = path;
  measurement_.CalSource = csImage;
  Refresh(svControls);
  SetLastFolderOf(path);
  modified_ = true;
  InvalidateReference();
  host_.ShowTab(TSessionTab::SensorAndCalibration);
  BuildReference(false);
}

void AnalysisSession::LoadCalibrationFile(const std::string& path) {
  // Takes over what was typed into the controls first, because the refresh further down writes the
  // record back over them.
  ReadParameters();
  // The file is read into local copies, so a failed read leaves the sensor, the calibration source
  // and the present reference untouched.
  TSHSensor sensor = measurement_.Sensor;
  TSHReference file_reference;
  bool has_sensor = false;
  std::string error;
  bool ok = false;
  try {
    ok = ReadCalibrationFile(path, sensor, has_sensor, file_reference, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!ok) {
    Say("Calibration file: " + error);
    if (automation_marker_.empty()) host_.Error("Calibration file", error);
    return;
  }
  measurement_.Sensor = sensor;
  measurement_.CalFile = path;
  measurement_.CalSource = csFile;
  SetLastFolderOf(path);
  Refresh(svControls);
  modified_ = true;
  InvalidateReference();
  Refresh(svInfo);
  host_.ShowTab(TSessionTab::SensorAndCalibration);
  // Reference spots in the file can be used at once, but an ideal grid needs an enabled image to
  // be fitted to. With neither, building waits and the status line says so.
  if (file_reference.Valid || EnabledImageCount(measurement_) > 0) {
    BuildReference(false);
  } else {
    Refresh(svReference);
    Say("Calibration file without reference spots: the ideal grid is fitted to the first "
        "measurement image.");
  }
}

void AnalysisSession::SaveCalibration(const std::string& path, bool text_format) {
  // Without a valid reference there is nothing to write, so a failed build ends the saving before
  // the file is touched.
  if (!BuildReference(false)) return;
  std::string file = path;
  // "bench" becomes "bench.txt", while "bench.v2" stays as it is because ".v2" already counts as
  // an extension.
  if (text_format && !fs::path(file).has_extension()) file += ".txt";
  try {
    WriteCalibrationFile(file, measurement_.Sensor, reference_);
  } catch (const std::exception& e) {
    host_.Error("Save calibration", e.what());
    return;
  }
  if (reference_.Ideal) {
    Say("Calibration saved (sensor parameters only - ideal grid): " + file);
  } else {
    Say("Calibration saved: " + file + " (" + std::to_string(reference_.Spots.size()) +
        " reference spots).");
  }
}

void AnalysisSession::CalibrationChecksChanged(bool use, bool for_reference) {
  if (updating_) return;
  if (use && NoFramesChosen(measurement_.Dark)) {
    // Ticking the box with no frames chosen opens the dialog instead. If frames are chosen there,
    // EditCalibrationFrames has already applied them, hence the return without a second pass; if
    // there are still none, the refresh takes the tick away again.
    EditCalibrationFrames(for_reference);
    if (NoFramesChosen(measurement_.Dark)) {
      measurement_.Dark.Enabled = false;
      Refresh(svControls);
    }
    return;
  }
  measurement_.Dark.Enabled = use;
  measurement_.Dark.ForReference = for_reference;
  ApplyCalibrationFrames();
}

void AnalysisSession::EditCalibrationFrames(bool for_reference) {
  TSHDarkFrame& dark = measurement_.Dark;
  // The dialog edits copies, so cancelling it changes nothing in the record.
  std::string single_dark = dark.File;
  TOrvoCalibFiles lists = dark.Files;
  if (!host_.ChooseCalibrationFrames(single_dark, lists, last_folder_)) return;
  dark.File = single_dark;
  dark.Files = lists;
  // Confirming the dialog also sets the switch: on with at least one frame, even if it was off
  // before, and off with empty lists.
  dark.Enabled = !NoFramesChosen(dark);
  dark.ForReference = for_reference;
  Refresh(svControls);
  ApplyCalibrationFrames();
}

void AnalysisSession::ApplyCalibrationFrames() {
  // The evaluation prepares the images again with the new frames, the spot view the one shown;
  // only a file that is not there gets its reason now.
  ResetPreparedImages(measurement_);
  const int count = static_cast<int>(measurement_.Images.size());
  for (int k = 0; k < count && !host_.StopRequested(); ++k) {
    if (!FileExists(measurement_.Images[k].FileName)) PrepareImageItem(measurement_, k);
  }
  modified_ = true;
  InvalidateReference();
  Refresh(svInfo | svImages);
  if (measurement_.Dark.Enabled) {
    // Builds the masters when no image did, so that a bad frame is reported now.
    std::string error;
    const TOrvoCalibMasters* masters = DarkMasters(measurement_, error);
    if (masters == nullptr) {
      Say(error);
    } else {
      Say("Images calibrated: " + masters->Summary);
    }
  } else {
    Say("Calibration frames not used.");
  }
  // A reference from an image is only shown as stale here and built later; the other sources are
  // rebuilt now, provided an enabled image exists.
  if (measurement_.CalSource == csImage) {
    Refresh(svReference);
  } else if (EnabledImageCount(measurement_) > 0) {
    BuildReference(true);
  }
}

// Reads into a fresh measurement and replaces the current one only on success. It does not ask
// about unsaved changes, so the caller has to call ConfirmDiscard first.
bool AnalysisSession::OpenSet(const std::string& path) {
  TSHMeasurement opened = NewMeasurement();
  std::string error;
  bool ok = false;
  try {
    ok = ReadSetFile(path, opened, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!ok) {
    Say(error);
    if (automation_marker_.empty()) host_.Error("Open set", error);
    return false;
  }
  measurement_ = std::move(opened);
  set_file_ = path;
  SetLastFolderOf(path);
  ClearDerivedState();
  int missing = 0;
  const int count = static_cast<int>(measurement_.Images.size());
  // Only the files are looked for here: the evaluation prepares each image once.
  for (int k = 0; k < count; ++k) {
    // A stop while the files are looked for gives up the opening; the set's record is kept as
    // read and no reference built.
    if (host_.StopRequested()) {
      Refresh(svAll);
      return Stopped();
    }
    if (!FileExists(measurement_.Images[k].FileName)) ++missing;
  }
  Refresh(svControls);
  if (reference_on_open_) BuildReference(true);
  Refresh(svAll);
  // Cleared after the reference was built and the views refreshed, so that a set just opened
  // counts as unchanged.
  modified_ = false;
  if (missing == 0) {
    Say("Set opened: " + path);
  } else {
    Say("Set opened: " + path + " - " + std::to_string(missing) + " image file(s) not found.");
  }
  return true;
}

bool AnalysisSession::SaveSetTo(const std::string& path) {
  ReadParameters();
  try {
    WriteSetFile(measurement_, path);
  } catch (const std::exception& e) {
    // A host that has gone cannot answer a box; the set-up job closes without it.
    if (!parent_gone_) host_.Error("Save set", e.what());
    return false;
  }
  set_file_ = path;
  SetLastFolderOf(path);
  // Reached only after a successful write; ConfirmDiscard relies on the mark staying set when
  // saving fails.
  modified_ = false;
  Say("Set saved: " + path);
  return true;
}

void AnalysisSession::SaveSetAs() {
  const std::string path = host_.ChooseSetSavePath(ProposedSetFile(*this), last_folder_);
  if (!path.empty()) SaveSetTo(path);
}

// True means the caller may replace the measurement. No question is asked when nothing changed, in
// an automated run or when the host has gone.
bool AnalysisSession::ConfirmDiscard() {
  if (!modified_ || !automation_marker_.empty() || parent_gone_) return true;
  switch (host_.AskSave("OrvoWave", "The measurement was changed. Save it?")) {
    case TSaveAnswer::Yes:
      SaveSetAs();
      // SaveSetAs returns nothing, so the mark tells the outcome: after a cancelled file dialog or
      // a failed write it is still set, and the measurement is kept.
      return !modified_;
    case TSaveAnswer::No:
      return true;
    case TSaveAnswer::Cancel:
      break;
  }
  return false;
}

void AnalysisSession::TakeLiveFrames(const std::vector<std::string>& files) {
  measurement_.Images.clear();
  for (const std::string& file : files) {
    TSHImageItem item;
    item.FileName = file;
    item.Enabled = true;
    measurement_.Images.push_back(std::move(item));
  }
  selected_ = measurement_.Images.empty() ? -1 : 0;
  if (!files.empty()) SetLastFolderOf(files.front());
  // The live frames are a new set; with the old path kept, the save dialog would propose
  // overwriting the earlier set.
  set_file_.clear();
  ImageListChanged();
}

void AnalysisSession::ImageListChanged() {
  modified_ = true;
  // An ideal grid, with or without a calibration file, is fitted to the first usable image.
  if (measurement_.CalSource != csImage) {
    InvalidateReference();
  } else {
    spots_dirty_ = true;
    InvalidateResult();
  }
  Refresh(svImages | svButtons);
}

void AnalysisSession::ResetMeasurement() {
  if (!ConfirmDiscard()) return;
  // Keeps the old record long enough to carry over the sensor, the image orientation, dark frame
  // settings and a calibration file. Images, title and a reference image are not carried over.
  const TSHMeasurement old = std::move(measurement_);
  measurement_ = NewMeasurement();
  measurement_.Sensor = old.Sensor;
  measurement_.Options.FlipX = old.Options.FlipX;
  measurement_.Options.FlipY = old.Options.FlipY;
  measurement_.Options.InvertSign = old.Options.InvertSign;
  measurement_.Dark.Enabled = old.Dark.Enabled;
  measurement_.Dark.File = old.Dark.File;
  measurement_.Dark.ForReference = old.Dark.ForReference;
  if (old.CalSource == csFile) {
    measurement_.CalSource = csFile;
    measurement_.CalFile = old.CalFile;
  }
  set_file_.clear();
  ClearDerivedState();
  Refresh(svAll);
  modified_ = false;
  host_.ShowTab(TSessionTab::SensorAndCalibration);
  Say("New measurement.");
}

// A reference image takes precedence over the set file; empty when there is neither.
std::string ProposedCalibrationFile(const AnalysisSession& session) {
  if (!session.Measurement().RefImageFile.empty()) {
    return WithCalibrationSuffix(session.Measurement().RefImageFile);
  }
  if (!session.SetFile().empty()) return WithCalibrationSuffix(session.SetFile());
  return "";
}

// The set's own file comes first, then the title: "Mirror 8" gives "Mirror 8.shset".
std::string ProposedSetFile(const AnalysisSession& session) {
  if (!session.SetFile().empty()) return session.SetFile();
  if (!session.Measurement().Title.empty()) return session.Measurement().Title + ".shset";
  return "";
}

void OpenCommandLineFiles(AnalysisSession& session, const std::vector<std::string>& files) {
  for (const TOpenStep& step : PlanOpenFiles(files)) {
    switch (step.Kind) {
      case TOpenStepKind::LoadCalibration:
        session.LoadCalibrationFile(step.Files.front());
        break;
      case TOpenStepKind::OpenSet:
        if (session.ConfirmDiscard()) session.OpenSet(step.Files.front());
        // Opening a set ends the plan, whether it was opened, failed or was refused by the user;
        // steps after it are not carried out.
        return;
      case TOpenStepKind::AddImages:
        session.AddImages(step.Files);
        break;
    }
  }
}

}  // namespace orvo

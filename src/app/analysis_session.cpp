/*
 * Carries one measurement through three cached stages, reference, spots and result, each resting
 * on the one before it. The flags reference_dirty_ and spots_dirty_ mark what is stale, and
 * Analyze redoes the stale stages before it computes the wavefront. The change handlers first read
 * the controls through the host, then discard from the earliest stage the change touches, so a new
 * system keeps the spots while a new sensor drops everything. The host also shows status and
 * warnings and is asked between steps whether the user wants to stop. Parameters must be read
 * before MakeReference or MeasureSpots runs, because neither reads them itself.
 */
#include "app/analysis_session.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>

#include "app/busy_cursor.h"
#include "app/parameter_texts.h"
#include "app/system_wavefront_file.h"
#include "common/numbers.h"
#include "shcore/figures.h"
#include "shcore/image_prepare.h"
#include "shcore/measurement_evaluation.h"
#include "shcore/modal.h"

namespace orvo {

namespace {

// The status line shows the reference information with its line breaks as "; ".
std::string StatusLine(std::string text) {
  // The replacement is as long as the line break, so at + 2 is the first character after it: in
  // "a\r\nb" the break at 1 becomes "; " and the search resumes at 3, on the b.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    text.replace(at, 2, "; ");
  }
  return text;
}

// The test stand's wavefront when the options ask for it; false with the reason when it cannot
// be read, so that no result pretends to be corrected.
bool ReadStand(const TSHOptions& options, TSystemWavefront& stand, std::string& error) {
  // True with `stand` left untouched: Analyze passes the stand on only when SubtractSystem is set,
  // so an unread one is not applied.
  if (!options.SubtractSystem) return true;
  if (options.SystemFile.empty()) {
    error = "No system wavefront file chosen to subtract.";
    return false;
  }
  return ReadSystemWavefront(std::filesystem::path(options.SystemFile), stand, error);
}

}  // namespace

// Members are initialised in the order of their declaration in the class, so measurement_ must be
// declared before channel_, which reads from it.
AnalysisSession::AnalysisSession(TSessionHost& host)
    : host_(host), measurement_(NewMeasurement()), channel_(measurement_.Options.Channel) {}

void AnalysisSession::Say(const std::string& text) { host_.Status(text); }

void AnalysisSession::SayLoading(int image, int images) {
  Say("Loading image " + std::to_string(image) + " of " + std::to_string(images) + "...");
}

// The result is always false, so that a bool step can end with `return Stopped();`. No warning box
// opens.
bool AnalysisSession::Stopped() {
  last_error_ = "stopped";
  Say("Stopped.");
  return false;
}

// Callers set last_error_ and the status line themselves, so a suppressed box loses no message.
void AnalysisSession::WarnBox(bool quiet, const std::string& title, const std::string& text) {
  if (!quiet && automation_marker_.empty()) host_.Warning(title, text);
}

// While updating_ is set, control changes caused by filling the views are turned away by the
// handlers. The former value is restored rather than false, so a nested refresh does not end the
// protection of the outer one.
void AnalysisSession::Refresh(unsigned views) {
  const bool was_updating = updating_;
  updating_ = true;
  host_.Refresh(views);
  updating_ = was_updating;
}

// The error text of ReadParameters is dropped here; EvaluateSpots and Analyze read the controls
// again and report it.
bool AnalysisSession::ChangeReactionStarts() {
  if (updating_) return false;
  ReadParameters();
  modified_ = true;
  return true;
}

bool AnalysisSession::InteractiveJobWithOutput() const {
  return contract_.Active && !contract_.Batch && !contract_.OutDir.empty();
}

// Resets without refreshing any view. channel_ follows the options, otherwise the next
// ReadParameters would see a channel change and unload the images.
void AnalysisSession::ClearDerivedState() {
  reference_ = TSHReference();
  reference_picture_ = TDoubleImage();
  reference_message_.clear();
  reference_dirty_ = true;
  spots_dirty_ = true;
  auto_pupil_ = TSHPupil();
  result_ = TSHResult();
  optics_ = TOpticsResult();
  selected_ = -1;
  channel_ = measurement_.Options.Channel;
}

void AnalysisSession::UnloadImages() {
  for (TSHImageItem& item : measurement_.Images) item.Loaded = false;
}

void AnalysisSession::SetLastFolderOf(const std::string& path) {
  last_folder_ = std::filesystem::path(path).parent_path().string();
}

// Returns the first error found, from the controls, then the sensor, then the system; empty means
// usable. Even with an error, measurement_ has been normalised and a channel change has taken
// effect.
std::string AnalysisSession::ReadParameters() {
  std::string error = host_.StoreControls(measurement_);
  NormaliseParameters(measurement_);
  // Planes prepared for another channel would be measured as if they were this one.
  if (measurement_.Options.Channel != channel_) {
    channel_ = measurement_.Options.Channel;
    UnloadImages();
    InvalidateReference();
  }
  if (error.empty()) error = ValidateSensor(measurement_.Sensor);
  if (error.empty()) error = ValidateSystem(measurement_.System);
  return error;
}

bool AnalysisSession::BuildReference(bool quiet) {
  if (!reference_dirty_ && reference_.Valid) return true;
  ReadParameters();
  return MakeReference(quiet);
}

bool AnalysisSession::MakeReference(bool quiet) {
  if (!reference_dirty_ && reference_.Valid) return true;
  std::string error;
  {
    // The busy cursor lives only inside these braces, so it is gone before a warning box can open.
    BusyCursor busy(host_);
    Say("Building the reference...");
    // The reference image is prepared once, for the reference and its picture alike; where no
    // window shows the picture, its plane serves the reference's spot field instead.
    reference_picture_ = TDoubleImage();
    TDoubleImage* picture = reference_picture_kept_ ? &reference_picture_ : nullptr;
    reference_ = ReferenceForMeasurement(measurement_, error, picture);
    if (picture != nullptr) {
      // The reference does not come from an image here, so the first usable measurement image
      // serves as the picture. Having none is no failure of the reference: the picture just stays
      // empty.
      if (measurement_.CalSource != csImage || measurement_.RefImageFile.empty()) {
        std::string ignored;
        const int first = FirstUsableImage(measurement_, ignored);
        if (first >= 0) reference_picture_ = measurement_.Images[first].Plane;
      } else if (reference_picture_.empty()) {
        TPreparedImage prepared = PrepareReferenceImage(measurement_);
        if (prepared.Ok) reference_picture_ = std::move(prepared.Plane);
      }
    }
  }
  reference_message_ = error;
  // A failure leaves the reference dirty, so the next call tries again. The spots become stale
  // either way, since they were measured against the former reference.
  reference_dirty_ = !error.empty();
  spots_dirty_ = true;
  bool ok = true;
  if (!error.empty()) {
    reference_ = TSHReference();
    last_error_ = error;
    Say(error);
    WarnBox(quiet, "Reference", error);
    ok = false;
  } else {
    Say(StatusLine(ReferenceInfoText(measurement_.Sensor, reference_)));
  }
  Refresh(svReference | svButtons);
  return ok;
}

bool AnalysisSession::EvaluateSpots(bool quiet) {
  const std::string error = ReadParameters();
  if (!error.empty()) {
    last_error_ = error;
    Say(error);
    WarnBox(quiet, "Evaluate", error);
    return false;
  }
  return MeasureSpots(quiet);
}

bool AnalysisSession::MeasureSpots(bool quiet) {
  // The image the spot view and the protocol show keeps its plane.
  TEvaluationRun run;
  // selected_ is -1 when no image is chosen; the first image, index 0, then keeps its plane.
  run.KeepPlane = std::max(selected_, 0);
  // A reference still to be made from its image leaves most cores free: the first images'
  // files are read meanwhile.
  TEarlyReads early;
  if ((reference_dirty_ || !reference_.Valid) && measurement_.CalSource == csImage) {
    early = ReadImagesEarly(measurement_, run);
    run.Early = &early;
  }
  if (!MakeReference(quiet)) return false;
  int valid = 0;
  {
    BusyCursor busy(host_);
    Say("Measuring the spots...");
    run.Progress = [this](int image, int images) {
      Say("Measuring the spots... image " + std::to_string(image) + " of " +
          std::to_string(images));
      // `image` counts from 1, so the host gets the number already finished: at image 3 of 5 it is
      // told 2 of 5.
      host_.Progress(image - 1, images);  // called before image `image` is evaluated
      return !host_.StopRequested();
    };
    valid = EvaluateAllImages(measurement_, reference_, run);
  }
  // Tested before spots_dirty_ is cleared, so an interrupted run stays stale and is measured again
  // next time.
  if (host_.StopRequested()) return Stopped();
  // The spots count as fresh even when none is valid; a second Analyze without a change then goes
  // straight to the wavefront step.
  spots_dirty_ = false;
  const TSHCollectedEvals collected = CollectEvaluations(measurement_);
  auto_pupil_ = AutoPupil(reference_, collected.Evals, measurement_.System.ObstructionPct / 100.0);
  if (valid == 0) {
    const std::string text = "No measurement image could be evaluated - see the column Note.";
    last_error_ = text;
    Say(text);
    WarnBox(quiet, "Evaluate", text);
  } else {
    Say("Spots measured: " + std::to_string(valid) + " of " +
        std::to_string(EnabledImageCount(measurement_)) + " enabled images valid.");
  }
  Refresh(svImages | svButtons);
  return valid > 0;
}

void AnalysisSession::ApplyAutoPupil() {
  measurement_.Options.PupilManual = false;
  // The cleared PupilManual must reach the controls before ReadParameters copies them back, or the
  // old manual setting would return. The second refresh shows the values after normalising.
  Refresh(svPupil);
  ReadParameters();
  Refresh(svPupil);
  InvalidateResult();
  if (spots_dirty_ || reference_dirty_) {
    EvaluateSpots(false);
  } else {
    Refresh(svImages);
  }
  if (auto_pupil_.Valid) {
    Say("Automatic pupil: x " + FormatFixed(auto_pupil_.CentreX, 1) + ", y " +
        FormatFixed(auto_pupil_.CentreY, 1) + ", r " + FormatFixed(auto_pupil_.RadiusPx, 1) +
        " px.");
  }
}

bool AnalysisSession::Analyze(bool quiet) {
  last_error_.clear();
  const std::string error = ReadParameters();
  if (!error.empty()) {
    last_error_ = error;
    Say(error);
    WarnBox(quiet, "Analyze", error);
    return false;
  }
  // Taken after ReadParameters, which may itself mark reference and spots stale when the channel
  // has changed.
  const bool spots_fresh = !reference_dirty_ && !spots_dirty_ && reference_.Valid;
  // The bases that the analysis will ask for are built on a thread of their own while the
  // spots are measured. Should that fail, the analysis builds them itself.
  std::future<void> bases;
  if (!spots_fresh) {
    try {
      // Options and system are copied for the thread, while bases_ is shared by reference and must
      // not be touched before the wait below. If MeasureSpots fails, the destructor of the future
      // waits for the thread, so it cannot outlive this call.
      bases = std::async(std::launch::async, PrepareAnnularBases, std::ref(bases_),
                         measurement_.Options, measurement_.System);
    } catch (const std::system_error&) {
      // No thread to be had.
    }
  }
  if (!spots_fresh && !MeasureSpots(quiet)) return false;
  // wait() leaves an exception of the thread in the future, where get() would throw it here.
  // Without a thread the future is not valid and may not be waited on.
  if (bases.valid()) bases.wait();
  if (host_.StopRequested()) return Stopped();
  {
    BusyCursor busy(host_);
    Say("Analysing...");
    const TSHCollectedEvals collected = CollectEvaluations(measurement_);
    result_ = TSHResult();
    TSystemWavefront stand;
    // The reason for an unreadable stand goes into the new result_, so it is reported below just
    // like a failed analysis.
    if (ReadStand(measurement_.Options, stand, result_.ErrorText)) {
      AnalyzeWavefront(result_, measurement_.Sensor, measurement_.System, measurement_.Options,
                       reference_, collected.Evals, collected.Indices, &bases_,
                       measurement_.Options.SubtractSystem ? &stand : nullptr);
    }
    AddUnevaluatedImages(measurement_, result_);
    optics_ = TOpticsResult();
    if (result_.Valid && !host_.StopRequested()) {
      optics_ = ComputeOptics(result_.Map, result_.Mask, measurement_.Sensor.WavelengthNm);
    }
  }
  // A stop during the analysis discards even a finished result. The spots stay fresh, so the next
  // Analyze need not measure them again.
  if (host_.StopRequested()) {
    result_ = TSHResult();
    optics_ = TOpticsResult();
    Refresh(svResult | svImages | svButtons);
    return Stopped();
  }
  Refresh(svResult | svImages | svInfo | svButtons);
  if (!result_.Valid) {
    last_error_ = result_.ErrorText;
    Say("Analysis failed: " + result_.ErrorText);
    WarnBox(quiet, "Analyze", result_.ErrorText);
    return false;
  }
  host_.ShowTab(TSessionTab::Result);
  Say("Done: wavefront PV " + FormatFixed(result_.PvNm, 1) + " nm, RMS " +
      FormatFixed(result_.RmsNm, 1) + " nm, Strehl " + FormatFixed(result_.Strehl, 3) +
      ", reliability " + ReliabilityName(result_.Reliability) + " (" +
      std::to_string(result_.ImagesUsed) + " images, " + std::to_string(result_.Lenslets.size()) +
      " lenslets).");
  // The analysis stands even if its outputs cannot be written: the status line tells of it and the
  // return value stays true.
  if (InteractiveJobWithOutput()) {
    std::string output_error;
    if (!host_.WriteInteractiveJobOutputs(output_error)) {
      Say("Outputs for OrvoDesk not written: " + output_error);
    }
  }
  return true;
}

void AnalysisSession::InvalidateResult() {
  // A failed analysis leaves only an error text, which must be cleared as well.
  if (result_.Valid || !result_.ErrorText.empty()) {
    result_ = TSHResult();
    optics_ = TOpticsResult();
    Refresh(svResult);
    // The host must never read the result of an analysis that no longer stands.
    if (InteractiveJobWithOutput()) {
      std::error_code ec;
      // With `ec` the removal does not throw, and a file that does not exist is no error.
      std::filesystem::remove(std::filesystem::path(contract_.OutDir) / "result.ini", ec);
    }
  }
  Refresh(svButtons);
}

void AnalysisSession::InvalidateReference() {
  // The flags are set before the views are refreshed. reference_ itself keeps its old content, so
  // its Valid counts only together with reference_dirty_.
  reference_dirty_ = true;
  spots_dirty_ = true;
  InvalidateResult();
  // The image list shows spot counts only while the spots are fresh.
  Refresh(svImages);
}

void AnalysisSession::SensorChanged() {
  if (!ChangeReactionStarts()) return;
  InvalidateReference();
  Refresh(svInfo);
}

// Reference and spots are kept; only the result is dropped.
void AnalysisSession::SystemChanged() {
  if (!ChangeReactionStarts()) return;
  Refresh(svTestMode);
  InvalidateResult();
  Refresh(svInfo);
}

// Reads no other control and drops no result, since the title does not enter the analysis.
void AnalysisSession::TitleChanged(const std::string& title) {
  if (updating_) return;
  measurement_.Title = title;
  NormaliseParameters(measurement_);
  modified_ = true;
}

void AnalysisSession::EvaluationOptionChanged() {
  // Must be noted first, because ReadParameters inside ChangeReactionStarts overwrites channel_.
  const int channel_before = channel_;
  if (!ChangeReactionStarts()) return;
  // A new channel has already dropped the planes and the reference (ReadParameters).
  if (channel_ == channel_before) InvalidateResult();
}

void AnalysisSession::SpotOptionChanged() {
  if (!ChangeReactionStarts()) return;
  InvalidateReference();
}

void AnalysisSession::PupilChanged() {
  if (!ChangeReactionStarts()) return;
  Refresh(svPupil);
  InvalidateResult();
  Refresh(svSpots);
}

void AnalysisSession::ReferenceSourceChanged() {
  if (!ChangeReactionStarts()) return;
  InvalidateReference();
  // Without a chosen file there is only a hint, and the reference stays dirty. Otherwise it is
  // built at once, quietly, with errors shown in the status line alone.
  if (measurement_.CalSource == csImage && measurement_.RefImageFile.empty()) {
    Say("Load the reference image (button Reference image...).");
  } else if (measurement_.CalSource == csFile && measurement_.CalFile.empty()) {
    Say("Load the calibration file (button Calibration file...).");
  } else {
    BuildReference(true);
  }
}

}  // namespace orvo

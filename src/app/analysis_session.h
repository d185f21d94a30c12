#pragma once

// The analysis driver: the one measurement of the process and everything derived from it, which
// derived data are stale, and the evaluation in its fixed order (parameters, reference, spots of
// every image, wavefront, optics). The main window is a view over it; the batch job and the
// tests drive the same class. Messages go through the TSessionHost.

#include <string>
#include <vector>

#include "app/session_host.h"
#include "common/image_types.h"
#include "host/contract.h"
#include "optics/psf_mtf.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/modal.h"
#include "shcore/result.h"

namespace orvo {

class AnalysisSession {
 public:
  // A new measurement with the default parameters, nothing evaluated.
  explicit AnalysisSession(TSessionHost& host);

  AnalysisSession(const AnalysisSession&) = delete;
  AnalysisSession& operator=(const AnalysisSession&) = delete;

  // --- The analysis state ---
  const TSHMeasurement& Measurement() const { return measurement_; }
  const TSHReference& Reference() const { return reference_; }
  // What the reference view shows: the prepared reference image, or the first usable
  // measurement image for a calibration file or an ideal grid.
  // Empty where it is not kept.
  const TDoubleImage& ReferencePicture() const { return reference_picture_; }
  // Whether the reference picture is kept: a batch job, which shows no picture, keeps none,
  // and the reference image's plane serves its spot field instead of a copy.
  void SetReferencePictureKept(bool kept) { reference_picture_kept_ = kept; }
  // Whether opening a set builds its reference, for the window to show. A batch job builds it
  // with the analysis, which reads the first images' files meanwhile.
  void SetReferenceBuiltOnOpen(bool built) { reference_on_open_ = built; }
  const std::string& ReferenceMessage() const { return reference_message_; }
  const TSHPupil& AutoPupilEstimate() const { return auto_pupil_; }
  const TSHResult& Result() const { return result_; }
  const TOpticsResult& Optics() const { return optics_; }
  int SelectedImage() const { return selected_; }  // -1 for none
  const std::string& SetFile() const { return set_file_; }
  const std::string& LastFolder() const { return last_folder_; }
  void SetLastFolder(const std::string& folder) { last_folder_ = folder; }
  bool ReferenceDirty() const { return reference_dirty_; }
  bool SpotsDirty() const { return spots_dirty_; }
  bool Modified() const { return modified_; }
  bool Updating() const { return updating_; }
  void SetUpdating(bool updating) { updating_ = updating; }
  // Not empty in a batch job or a scripted run: no message boxes, no questions.
  const std::string& AutomationMarker() const { return automation_marker_; }
  void SetAutomationMarker(const std::string& marker) { automation_marker_ = marker; }
  // The host job: an interactive job with an output folder gets its outputs after every valid
  // analysis and loses result.ini whenever the result is cleared.
  const TOrvoContract& JobContract() const { return contract_; }
  void SetJobContract(const TOrvoContract& contract) { contract_ = contract; }
  bool ParentGone() const { return parent_gone_; }
  void SetParentGone(bool gone) { parent_gone_ = gone; }
  // The text of the last failure that Analyze reported (parameters, reference, evaluation or
  // the analysis itself), empty after a valid result.
  const std::string& LastError() const { return last_error_; }

  // --- The driver ---
  // Takes the controls into the record (through the host) and validates it; the error text,
  // empty when all is well. A change of the colour channel makes every image be prepared again.
  std::string ReadParameters();
  // True when a valid reference exists afterwards.
  bool BuildReference(bool quiet);
  // True when at least one image was evaluated.
  bool EvaluateSpots(bool quiet);
  void ApplyAutoPupil();
  // True when a valid result was produced; quiet suppresses the boxes of this call.
  bool Analyze(bool quiet);
  void InvalidateResult();
  void InvalidateReference();

  // --- Change reactions of the input controls (nothing while Updating) ---
  void SensorChanged();  // pitch, lenslet focal length, pixel size, wavelength, flips, sign
  void SystemChanged();  // test mode, diameter, focal length or radius, obstruction, conic
  void TitleChanged(const std::string& title);
  void EvaluationOptionChanged();  // colour channel, Zernike order, map method, remove defocus
  void SpotOptionChanged();        // spot threshold, minimum spot flux
  void PupilChanged();             // pupil entered by hand, pupil x, y, r
  void ReferenceSourceChanged();
  // The two check boxes of the calibration frames.
  void CalibrationChecksChanged(bool use, bool for_reference);
  // The button "Calibration...": the frames dialog, then the frames applied.
  void EditCalibrationFrames(bool for_reference);

  // --- The measurement workspace (workspace.cpp) ---
  void AddImages(const std::vector<std::string>& paths);
  void RemoveSelectedImage();
  void ClearImages();
  void SetImageEnabled(bool enabled);
  void SelectImage(int row);  // 1 = the first image
  // Image entry `index` with its plane prepared when its file exists (the spot view shows the
  // selected image on demand); nullptr for an index outside the list.
  const TSHImageItem* PreparedImage(int index);
  void LoadReferenceImage(const std::string& path);
  void LoadCalibrationFile(const std::string& path);
  // `path` as chosen in the save dialog; a name without extension gets ".txt" when the text
  // format was chosen.
  void SaveCalibration(const std::string& path, bool text_format);
  void ApplyCalibrationFrames();
  bool OpenSet(const std::string& path);
  bool SaveSetTo(const std::string& path);
  void SaveSetAs();
  void ResetMeasurement();
  bool ConfirmDiscard();
  // Live mode's last rolling set becomes the image list: an ordinary measurement of those files
  // with the parameters and the reference as they are, not saved yet and no longer the set it
  // started from, so that saving it never replaces that set unasked.
  void TakeLiveFrames(const std::vector<std::string>& files);

 private:
  // Images were added or replaced: the measurement is modified and its spots (and, with an ideal
  // grid, its reference) are to be made again.
  void ImageListChanged();
  // The steps of the public ones on a record already read and validated.
  bool MakeReference(bool quiet);
  bool MeasureSpots(bool quiet);
  void Say(const std::string& text);
  // "Loading image k of n..." while a long list of images is added.
  void SayLoading(int image, int images);
  // Ends a step given up on the host's request: "stopped" is the last error; always false.
  bool Stopped();
  void WarnBox(bool quiet, const std::string& title, const std::string& text);
  void Refresh(unsigned views);
  bool ChangeReactionStarts();
  bool InteractiveJobWithOutput() const;
  void ClearDerivedState();
  void UnloadImages();
  void SetLastFolderOf(const std::string& path);

  TSessionHost& host_;
  TSHMeasurement measurement_;
  TSHReference reference_;
  TDoubleImage reference_picture_;
  std::string reference_message_;
  TSHPupil auto_pupil_;
  TSHResult result_;
  TOpticsResult optics_;
  TZBasisCache bases_;
  int selected_ = -1;
  std::string set_file_;
  std::string last_folder_;
  bool reference_dirty_ = true;
  bool spots_dirty_ = true;
  bool modified_ = false;
  bool updating_ = false;
  int channel_ = 0;  // the colour channel the image planes were prepared with
  std::string automation_marker_;
  bool reference_picture_kept_ = true;
  bool reference_on_open_ = true;
  TOrvoContract contract_;
  bool parent_gone_ = false;
  std::string last_error_;
};

}  // namespace orvo

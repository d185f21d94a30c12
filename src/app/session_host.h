#pragma once

// What the analysis session needs from the program around it: a status line, message boxes,
// the input controls and the views. The main window, the batch job and the tests implement it.

#include <string>

#include "calibration/calibration_masters.h"
#include "shcore/measurement.h"

namespace orvo {

// The parts of the window that show the session's state; the session names the ones it changed.
// Every refresh runs with the session's Updating flag set, so controls written during it do not
// start change reactions.
enum TSessionView : unsigned {
  svControls = 1u << 0,   // every input control from the measurement record
  svReference = 1u << 1,  // the reference view
  svImages = 1u << 2,     // the image list and the "use the selected image" check box
  svResult = 1u << 3,     // the result view and its pictures
  svButtons = 1u << 4,    // the enabled states of the buttons
  svInfo = 1u << 5,       // the information texts: sensor, system, calibration frames
  svTestMode = 1u << 6,   // the controls that depend on the test mode
  svPupil = 1u << 7,      // the pupil controls and their enabled states
  svSpots = 1u << 8,      // the spot view
  svAll = (1u << 9) - 1,
};

enum class TSessionTab { SensorAndCalibration, MeasurementImages, Result };

enum class TSaveAnswer { Yes, No, Cancel };

class TSessionHost {
 public:
  virtual ~TSessionHost() = default;

  // The status line; it is repainted at once, since long steps do not return to the event loop.
  virtual void Status(const std::string& text) = 0;
  // A warning box with one OK button.
  virtual void Warning(const std::string& title, const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& title, const std::string& text) = 0;

  // An error box with one OK button, for files that cannot be read or written.
  virtual void Error(const std::string& title, const std::string& text) { Warning(title, text); }
  // A question with Yes, No and Cancel. Without a three-way box, No is never answered, so
  // nothing is dropped unasked.
  virtual TSaveAnswer AskSave(const std::string& title, const std::string& text) {
    return Confirm(title, text) ? TSaveAnswer::Yes : TSaveAnswer::Cancel;
  }

  // Writes the input controls into the record. Returns "Invalid number: " + the field's name +
  // "." for the first number that cannot be read (see StoreParameterTexts), else empty. A host
  // without controls leaves the record as it is.
  virtual std::string StoreControls(TSHMeasurement& /*measurement*/) { return ""; }
  virtual void Refresh(unsigned /*views*/) {}
  virtual void ShowTab(TSessionTab /*tab*/) {}
  // The hourglass cursor while a long step runs.
  virtual void Busy(bool /*busy*/) {}
  // True once whoever runs the session wants the running step given up; long steps ask it
  // between images and between the stages of an analysis.
  virtual bool StopRequested() { return false; }
  // How far the evaluation of the images is: `done` of `total` evaluated. It may come from the
  // thread that gathers the evaluations, not only from the session's own.
  virtual void Progress(int /*done*/, int /*total*/) {}

  // The save dialog of a set file, proposing `proposed` in `folder`; empty when cancelled.
  virtual std::string ChooseSetSavePath(const std::string& /*proposed*/,
                                        const std::string& /*folder*/) {
    return "";
  }
  // The calibration frames dialog over the single dark file and the further lists; true when
  // the user confirmed the edited lists.
  virtual bool ChooseCalibrationFrames(std::string& /*single_dark*/, TOrvoCalibFiles& /*lists*/,
                                       const std::string& /*folder*/) {
    return false;
  }
  // The outputs of an interactive host job after a valid analysis; false with the reason.
  // Only a host that runs such a job writes anything.
  virtual bool WriteInteractiveJobOutputs(std::string& /*error*/) { return true; }
};

}  // namespace orvo

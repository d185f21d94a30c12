#pragma once

// The measurement as a whole beyond the session's own operations: the names the save dialogs
// propose and the walk over command-line or dropped files. The operations that change the
// measurement (images, reference files, calibration frames, sets) are members of
// AnalysisSession, defined in workspace.cpp.

#include <string>
#include <vector>

#include "app/analysis_session.h"

namespace orvo {

// The name the calibration save dialog proposes: the reference image, else the set file, with
// its extension replaced by "_calibration.json"; empty when there is neither.
std::string ProposedCalibrationFile(const AnalysisSession& session);

// The name the set save dialog proposes: the set file, else the title + ".shset", else empty.
std::string ProposedSetFile(const AnalysisSession& session);

// Opens command-line or dropped files: calibration files at once in their order, the first set
// file (after ConfirmDiscard) ends the walk and drops the images met before it, otherwise all
// images are added in one AddImages call.
void OpenCommandLineFiles(AnalysisSession& session, const std::vector<std::string>& files);

}  // namespace orvo

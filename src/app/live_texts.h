#pragma once

// The texts of the live panel and of the status line in live mode.

#include <string>

#include "app/live_worker.h"
#include "shcore/result.h"

namespace orvo {

// The panel's state line: off, or the folder watched with the frames evaluated, dropped and
// skipped and how many of the wanted frames the rolling set holds.
std::string LiveStateText(const TLiveState& state, bool running, const std::string& folder);

// The rolling analysis: PV and RMS with their uncertainty and the spread of the single frames,
// Strehl, reliability, then defocus, astigmatism and coma; "-" for a figure not computed. Why it
// failed for a failed analysis; empty before any.
std::string LiveFiguresText(const TSHResult& result);

// The status line after a frame: its file name and the rolling PV and RMS.
std::string LiveFrameStatus(const TLiveState& state);

// The status line when frames were dropped because the evaluation was busy.
std::string LiveDroppedStatus(int dropped);

}  // namespace orvo

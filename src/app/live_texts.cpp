/*
 * Puts the state and figures of live mode into words for the user. The functions build their text
 * from the arguments alone and change nothing, so they can be called in any order. LiveFiguresText
 * also draws on LiveScatter to set the single frames beside the combined analysis.
 */
#include "app/live_texts.h"

#include <cmath>
#include <filesystem>

#include "common/numbers.h"
#include "shcore/figures.h"

namespace orvo {

namespace {

std::string Nm(double value) { return FormatOrDash(value, 1); }

}  // namespace

std::string LiveStateText(const TLiveState& state, bool running, const std::string& folder) {
  if (!running) {
    return "Live view off - choose the folder your camera program writes its frames into, then "
           "press Start live.";
  }
  // The last two counts describe the rolling set, not the session: after three good frames with a
  // capacity of five it reads 3 of 5, and once full it stays at 5 of 5.
  return "Live: watching " + folder + " - " + std::to_string(state.Evaluated) +
         " frame(s) evaluated, " + std::to_string(state.Dropped) + " dropped (evaluation busy), " +
         std::to_string(state.Skipped) + " skipped; " + std::to_string(state.Files.size()) +
         " of " + std::to_string(state.Capacity) + " frames in the rolling analysis" +
         (state.Busy ? ", evaluating..." : ".");
}

std::string LiveFiguresText(const TSHResult& result) {
  // A result that is not valid and carries no reason, as before the first frame, gives an empty
  // text and not a failure message.
  if (!result.Valid) {
    return result.ErrorText.empty() ? "" : "Rolling analysis failed: " + result.ErrorText;
  }
  const TLiveScatter scatter = LiveScatter(result);
  // The +- values here are the uncertainties of the combined analysis, while those of the single
  // frames further down are standard deviations between frames.
  std::string text = "Rolling analysis of " + std::to_string(result.ImagesUsed) + " frame(s): PV " +
                     Nm(result.PvNm) + " +- " + Nm(result.PvUncNm) + " nm, RMS " +
                     Nm(result.RmsNm) + " +- " + Nm(result.RmsUncNm) + " nm, Strehl " +
                     FormatOrDash(result.Strehl, 3) + ", reliability " +
                     ReliabilityName(result.Reliability);
  // A single frame has a spread of zero by calculation, which would read as perfect agreement, so
  // the line waits for two.
  if (scatter.Frames >= 2) {
    text += "\r\nSingle frames: PV " + Nm(scatter.PvMeanNm) + " +- " + Nm(scatter.PvSdNm) +
            " nm, RMS " + Nm(scatter.RmsMeanNm) + " +- " + Nm(scatter.RmsSdNm) + " nm (scatter)";
  }
  // Index 4 must stay the same as kDefocusMode in live_series.cpp, or this text and the history
  // would show different coefficients.
  const double defocus = result.ModeCount > 4 ? result.CoefNm[4] : std::nan("");
  text += "\r\nDefocus " + Nm(defocus) + " nm, astigmatism " + Nm(result.AstigNm) + " nm, coma " +
          Nm(result.ComaNm) + " nm RMS";
  return text;
}

std::string LiveFrameStatus(const TLiveState& state) {
  const std::string name = std::filesystem::path(state.LastFrame).filename().string();
  if (!state.Result.Valid) return "Live: " + name + " - " + state.Result.ErrorText;
  return "Live: " + name + " - PV " + Nm(state.Result.PvNm) + " nm, RMS " + Nm(state.Result.RmsNm) +
         " nm over " + std::to_string(state.Result.ImagesUsed) + " frame(s).";
}

std::string LiveDroppedStatus(int dropped) {
  return "Live: frames come faster than they are evaluated - " + std::to_string(dropped) +
         " frame(s) dropped so far.";
}

}  // namespace orvo

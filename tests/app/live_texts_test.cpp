// The live panel's texts.

#include "app/live_texts.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvo {
namespace {

// Compares the live panel's texts as whole strings, so a change in wording, rounding or a line
// break fails here. The state line is built from the counters, the figures from a rolling result
// filled in step by step.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LiveTexts, StateLineCountsTheFrames) {
  TLiveState state;
  EXPECT_EQ(LiveStateText(state, false, "/cam"),
            "Live view off - choose the folder your camera program writes its frames into, then "
            "press Start live.");
  state.Evaluated = 12;
  state.Dropped = 3;
  state.Skipped = 1;
  state.Capacity = 5;
  state.Files = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(LiveStateText(state, true, "/cam"),
            "Live: watching /cam - 12 frame(s) evaluated, 3 dropped (evaluation busy), 1 skipped; "
            "5 of 5 frames in the rolling analysis.");
  EXPECT_EQ(LiveDroppedStatus(3),
            "Live: frames come faster than they are evaluated - 3 frame(s) dropped so far.");
}

// Figures the order does not give show as "-"; a failed analysis says why.
TEST(LiveTexts, FiguresWithTheScatterOfTheFrames) {
  TSHResult r;
  EXPECT_EQ(LiveFiguresText(r), "");
  r.ErrorText = "too few lenslets";
  EXPECT_EQ(LiveFiguresText(r), "Rolling analysis failed: too few lenslets");
  // ErrorText stays set from the step above, yet the figures are expected: a valid result takes
  // precedence over an error text.
  r.Valid = true;
  r.ImagesUsed = 2;
  r.PvNm = 100;
  // A tie on purpose: 1.25 is exact in binary and prints as 1.2, not 1.3.
  r.PvUncNm = 1.25;
  r.RmsNm = 20;
  r.RmsUncNm = 0.5;
  r.Strehl = 0.9;
  r.Reliability = rlHigh;
  r.ModeCount = 4;
  r.CoefNm = {0, 0, 0, 0};
  r.AstigNm = kNaN;
  r.ComaNm = kNaN;
  // The scatter divides by the number of frames: 98 and 102 lie 2 from their mean of 100, giving
  // 2.0, where dividing by n - 1 would give 2.8.
  r.ImagePvNm = {98, 102};
  r.ImageRmsNm = {19, 21};
  EXPECT_EQ(LiveFiguresText(r),
            "Rolling analysis of 2 frame(s): PV 100.0 +- 1.2 nm, RMS 20.0 +- 0.5 nm, Strehl "
            "0.900, reliability HIGH\r\n"
            "Single frames: PV 100.0 +- 2.0 nm, RMS 20.0 +- 1.0 nm (scatter)\r\n"
            "Defocus - nm, astigmatism - nm, coma - nm RMS");
}

}  // namespace
}  // namespace orvo

#pragma once

// The font fitting of the window self-check: ORVO_FONT_FIT of at least 1.03 enlarges every form
// font by that factor, so that a layout can be checked for texts that no longer fit.

namespace orvo {

// The factor ORVO_FONT_FIT asks for ("." as the decimal separator); 1 when it is absent,
// unreadable or below 1.03.
double FontFitFactor();

// Scales the application's font by FontFitFactor() when it is not 1. Needs a QApplication.
void InstallFontFit();

}  // namespace orvo

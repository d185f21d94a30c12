#pragma once

// The filters of the image file dialogs: every extension the readers accept, so that no
// readable file is hidden.

#include <string>

namespace orvo {

// "Supported images|...|FITS|...|XISF|*.xisf|Raster images|...|Camera RAW|...|All files|*.*".
std::string ImageFileFilter();

}  // namespace orvo

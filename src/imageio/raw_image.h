#pragma once

#include <string>

#include "common/image_types.h"

namespace orvo {

// A loaded image in the source's numeric scale (nothing is normalised).
struct TOrvoRawImage {
  TDoubleImage R;  // the only plane of a monochrome image; red of a colour image
  TDoubleImage G;  // empty for a monochrome image
  TDoubleImage B;  // empty for a monochrome image
  bool IsColour = false;
  double MaxValue = 0;  // full scale of the source, 0 = unknown
  std::string Info;     // one line describing the source
};

}  // namespace orvo

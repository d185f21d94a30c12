#pragma once

// The choice of the images of a series whose single fits disagree with the others.

#include <cstddef>
#include <string>
#include <vector>

#include "common/image_types.h"

namespace orvo {

struct TImageLeftOut {
  size_t Index = 0;    // position in the coefficient list
  std::string Reason;  // e.g. "astigmatism 0 deg 7.3 sigma from the others"
};

// Compares every image's circle Zernike coefficients (ANSI order; an empty vector is a failed
// fit and takes no part) with the median of all images, mode by mode over the modes not
// `removed`, in units of 1.4826 times the median absolute deviation. The images whose root mean
// square distance over those modes lies beyond `threshold_sigma` are left out, the worst first and
// at most half of the images that take part; the list is in the order of the images.
std::vector<TImageLeftOut> DisagreeingImages(const std::vector<TDoubleVector>& coefs,
                                             const std::vector<bool>& removed,
                                             double threshold_sigma);

}  // namespace orvo

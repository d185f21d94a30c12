#pragma once

#include <string>
#include <vector>

#include "imageio/raw_image.h"

namespace orvo {

// Channel modes: 0 auto, 1 luminance, 2 red, 3 green, 4 blue.
std::string ChannelName(int channel_mode);

// The working plane of an image; false when it has no pixels. A monochrome image always gives
// its plane with used mode 1.
bool ExtractChannel(const TOrvoRawImage& image, int requested_mode, TDoubleImage& plane,
                    int& used_mode);
// The same for an image that is no longer needed: the chosen plane is moved out of it, not
// copied, and its other planes are freed.
bool ExtractChannel(TOrvoRawImage&& image, int requested_mode, TDoubleImage& plane, int& used_mode);

// The finite pixels at rows 0, step, 2 step, ... and the same columns, the sparse sample of the
// image statistics.
std::vector<double> SampledPixels(const TDoubleImage& plane, int step);

// Percentile p (0..100) over a sparse grid of about 200 000 samples; 0 for an empty plane.
double ImagePercentile(const TDoubleImage& plane, double p);

// Replaces isolated hot pixels by the median of their neighbours; returns how many. The rows
// are scanned on up to `threads` threads, with the same result on any number.
int RemoveHotPixels(TDoubleImage& plane, double k, int threads = 1);

}  // namespace orvo

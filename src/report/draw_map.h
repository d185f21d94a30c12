#pragma once

// False-colour maps with their colour bar, and the PSF.

#include <QImage>
#include <QRgb>
#include <QSize>
#include <cstdint>
#include <string>

#include "common/image_types.h"

namespace orvo {

// Colour scales of DrawMap.
inline constexpr int32_t kScaleRainbow = 0;
inline constexpr int32_t kScaleDiverging = 1;  // blue - white - red
inline constexpr int32_t kScaleGrey = 2;

// The colour of v (limited to 0 .. 1) on the scale; any unknown scale is the rainbow.
QRgb ColorScale(int32_t scale, double v);

// The map (row 0 at the top) inside its mask at (6, 22), the colour bar right of it with the
// range in `unit`, the title above and, unless symmetric, the PV below. A symmetric range is
// centred on 0. A map whose mask has other dimensions gives a white picture. Needs a
// QGuiApplication.
QImage DrawMap(QSize size, const TDoubleImage& map, const TByteMask& mask, const std::string& title,
               int32_t scale, const std::string& unit, bool symmetric);

// The square PSF as a grey level of the square root of the intensity over the peak, under its
// title; an empty PSF shows the title alone. Needs a QGuiApplication.
QImage DrawPsf(QSize size, const TDoubleImage& psf, const std::string& title);

}  // namespace orvo

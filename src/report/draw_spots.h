#pragma once

// The camera image of the spots with the reference lenslets, displacement vectors and pupil.

#include <QImage>
#include <QSize>
#include <string>

#include "common/image_types.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"

namespace orvo {

// Where DrawSpotImage puts an unzoomed plane of `columns` x `rows` pixels into a picture of
// `size`: picture x = plane x * Scale + OriginX, likewise for y.
struct TSpotImageFrame {
  double Scale = 1;
  double OriginX = 0;
  double OriginY = 0;
};
TSpotImageFrame SpotImageFrame(QSize size, int columns, int rows);

// Draws the plane scaled to fit below a 20-pixel title band, or, with zoom above 1, magnified
// about the unzoomed picture point (pan_x, pan_y) at the centre. With a valid reference it marks
// the reference spots by orange crosses when `spots` is empty, or, when `spots` has one entry
// per reference spot, draws each valid spot's displacement from the mean shift as a magnified
// red vector and a green (saturated: yellow) square. A valid pupil is a red circle, with a second
// one for a positive obstruction (a fraction of the diameter). Needs a QGuiApplication.
QImage DrawSpotImage(QSize size, const TDoubleImage& plane, const TSHReference& reference,
                     const TSHMeasSpots& spots, const TSHPupil& pupil, double obstruction,
                     const std::string& title, double zoom = 1, double pan_x = 0, double pan_y = 0);

}  // namespace orvo

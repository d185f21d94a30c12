#pragma once

// The standard pictures of an analysis, as the main window shows them and the protocols save and
// print them. Every function draws a new 24-bit picture of the given size (at least 40 x 40) and
// needs a QGuiApplication to exist, because it draws text.

#include <QImage>
#include <QSize>
#include <array>
#include <cstdint>
#include <string>

#include "common/image_types.h"
#include "optics/psf_mtf.h"
#include "shcore/evaluation.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/result.h"

namespace orvo {

// "Wavefront error (modal, order n, N modes)" or, for the zonal reconstruction, "Wavefront
// error (zonal)"; the message "Wavefront" without a valid result.
QImage WavefrontMapPicture(QSize size, const TSHResult& result, TSHReconstruction reconstruction);

// The horizontal and vertical cross-sections through the map centre; "Cross-sections" without a
// valid result.
QImage CrossSectionPicture(QSize size, const TSHResult& result);

// The Zernike coefficient bars; "Zernike coefficients" without a valid result.
QImage ZernikePicture(QSize size, const TSHResult& result);

// The PSF with its Strehl ratio; "PSF" without valid optics.
QImage PsfPicture(QSize size, const TOpticsResult& optics);

// The measured and the perfect MTF; "MTF" without valid optics.
QImage MtfPicture(QSize size, const TOpticsResult& optics);

// The RMS of every single image beside the result's RMS; "RMS of the single images" without a
// valid result with images.
QImage StabilityPicture(QSize size, const TSHResult& result);

// The tilts of every single image; "Tilt of the single images" without a valid result with
// images.
QImage TiltPicture(QSize size, const TSHResult& result);

// One measurement image with the reference lenslets, the displacement vectors of `spots` (one
// per reference spot, or empty for none) and the pupil, under `caption`; an empty plane shows
// the caption alone. Zoomed like DrawSpotImage.
QImage SpotViewPicture(QSize size, const TDoubleImage& plane, const TSHReference& reference,
                       const TSHMeasSpots& spots, const TSHPupil& pupil, double obstruction,
                       const std::string& caption, double zoom = 1, double pan_x = 0,
                       double pan_y = 0);

// The caption of a spot view of image entry `index`: "3: name.fits", followed by " - 1270 spots"
// when the image's evaluation is valid and fresh and the reference is valid.
std::string SpotViewCaption(int index, const TSHImageItem& item, const TSHReference& reference,
                            bool spots_fresh);

// The reference picture with its spots as orange crosses: "Reference: n lenslets (orange
// crosses)", "Reference image" without a valid reference, or a message without a picture.
// Zoomed like DrawSpotImage.
QImage ReferenceViewPicture(QSize size, const TDoubleImage& plane, const TSHReference& reference,
                            double zoom = 1, double pan_x = 0, double pan_y = 0);

// The pictures saved beside a protocol.
enum TResultPictureKind : int32_t {
  rpkMap = 0,
  rpkPsf,
  rpkMtf,
  rpkProfile,
  rpkZernike,
  rpkSpots,
  rpkStability,
};

struct TResultPictureFile {
  TResultPictureKind Kind;
  const char* Suffix;  // appended to the protocol's path without its extension
  int Width;           // the size the protocol files are drawn in
  int Height;
};

// In the order the protocol writes them. The stability picture belongs there only when the
// result used more than one image.
inline constexpr std::array<TResultPictureFile, 7> kResultPictureFiles = {{
    {rpkMap, "_MAP.png", 560, 480},
    {rpkPsf, "_PSF.png", 420, 440},
    {rpkMtf, "_MTF.png", 560, 380},
    {rpkProfile, "_PROFILE.png", 560, 380},
    {rpkZernike, "_ZERNIKE.png", 720, 400},
    {rpkSpots, "_SPOTS.png", 640, 520},
    {rpkStability, "_STABILITY.png", 560, 340},
}};

// What the standard pictures are drawn from. The spot view shows SpotPlane with the Spots of
// one image (empty for none) against the Reference.
struct TResultPictureData {
  const TSHResult& Result;
  const TOpticsResult& Optics;
  TSHReconstruction Reconstruction = rcModal;
  const TDoubleImage& SpotPlane;
  const TSHReference& Reference;
  const TSHMeasSpots& Spots;
  double Obstruction = 0;  // fraction of the pupil diameter
  std::string SpotCaption;
};

// The picture of one kind, drawn by the function above that shows it.
QImage ResultPicture(TResultPictureKind kind, const TResultPictureData& data, QSize size);

}  // namespace orvo

/*
 * Turns the data of an analysis into the pictures shown on screen and saved with a protocol. The
 * functions for the result, the optics and the reference first test whether there is anything to
 * show and otherwise return a picture with a short message, so the caller gets an image either
 * way. They then choose titles, axis ranges and series and leave the drawing to the Draw
 * functions. ResultPicture maps a picture kind to its function; nothing is kept between calls.
 */
#include "report/result_pictures.h"

#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "report/draw_canvas.h"
#include "report/draw_graph.h"
#include "report/draw_map.h"
#include "report/draw_spots.h"
#include "report/draw_zernike.h"

namespace orvo {
namespace {

constexpr QRgb kBlue = 0x0040C0;

// Guards the per-image graphs: they take the first and last element of the image numbers, which is
// undefined for an empty list.
bool HasImages(const TSHResult& result) { return result.Valid && !result.ImageIndex.empty(); }

// x of every single image: its number in the measurement, counted from 1.
TDoubleVector ImageNumbers(const TSHResult& result) {
  TDoubleVector x;
  // The indices count from 0, the labels from 1. Images without an entry leave a gap in the
  // numbers: indices 0 and 2 give x = 1 and 3.
  for (int32_t index : result.ImageIndex) x.push_back(index + 1.0);
  return x;
}

// Needs a non-empty x in ascending order, because its first and last elements serve as the limits.
TGraphOptions ImageGraphOptions(const std::string& title, const std::string& y_label,
                                const TDoubleVector& x) {
  TGraphOptions options = MakeGraphOptions(title, "image", y_label);
  options.FixedX = true;
  // Half a step of margin on both sides keeps the end markers off the frame and gives a single
  // image a range with width: x = 1 spans 0.5 to 1.5.
  options.XMin = x.front() - 0.5;
  options.XMax = x.back() + 0.5;
  return options;
}

}  // namespace

// The reconstruction argument selects the title alone; the map drawn is result.Map in both cases,
// so the caller must pass the method that map was made with.
QImage WavefrontMapPicture(QSize size, const TSHResult& result, TSHReconstruction reconstruction) {
  if (!result.Valid) return DrawMessage(size, "Wavefront");
  const std::string title = reconstruction == rcZonal
                                ? std::string("Wavefront error (zonal)")
                                : "Wavefront error (modal, order " +
                                      std::to_string(result.ZernikeOrder) + ", " +
                                      std::to_string(result.ModeCount) + " modes)";
  return DrawMap(size, result.Map, result.Mask, title, kScaleRainbow, "nm", false);
}

QImage CrossSectionPicture(QSize size, const TSHResult& result) {
  if (!result.Valid) return DrawMessage(size, "Cross-sections");
  const TDoubleImage& map = result.Map;
  // The mask may be read with the map's indices only if both have the same size. On a mismatch
  // every sample becomes NaN and the mask is not touched.
  const bool masked = result.Mask.width() == map.width() && result.Mask.height() == map.height();
  const auto value = [&](int row, int column) {
    // Points outside the pupil become NaN, since a zero would look like a real wavefront value.
    return masked && result.Mask(row, column) != 0 ? map(row, column)
                                                   : std::numeric_limits<double>::quiet_NaN();
  };
  TDoubleVector hx, hy, vx, vy;
  const int columns = map.width();
  const int rows = map.height();
  for (int i = 0; i < columns; ++i) {
    // Takes pixel centres scaled to the range -1 to 1: four columns give -0.75, -0.25, 0.25 and
    // 0.75. The 0.5 also makes the division a floating-point one.
    hx.push_back((i + 0.5) / columns * 2 - 1);
    // With an even number of rows there is no middle one, and the integer division picks the row
    // just after the centre: row 2 of 4.
    hy.push_back(value(rows / 2, i));
  }
  // From the bottom row up, so that the coordinate runs upwards in the pupil.
  for (int i = 0; i < rows; ++i) {
    vx.push_back((i + 0.5) / rows * 2 - 1);
    vy.push_back(value(rows - 1 - i, columns / 2));
  }
  TGraphOptions options =
      MakeGraphOptions("Cross-sections of the wavefront", "pupil coordinate", "nm");
  // Fixed to the full width of the map, so the axis does not shrink to the part that has values.
  options.FixedX = true;
  options.XMin = -1;
  options.XMax = 1;
  return DrawGraph(size,
                   {MakeSeries(hx, hy, kBlue, kSeriesLine, "horizontal (x)"),
                    MakeSeries(vx, vy, 0xD08000, kSeriesLine, "vertical (y)")},
                   options);
}

QImage ZernikePicture(QSize size, const TSHResult& result) {
  if (!result.Valid) return DrawMessage(size, "Zernike coefficients");
  return DrawZernikeBars(size, result, "Zernike coefficients (n, m)");
}

QImage PsfPicture(QSize size, const TOpticsResult& optics) {
  if (!optics.Valid) return DrawMessage(size, "PSF");
  // This is the Strehl ratio computed with the PSF, not the Marechal value that the protocol lists
  // beside it.
  return DrawPsf(size, optics.Psf, "PSF (Strehl " + FormatFixed(optics.StrehlPsf, 3) + ")");
}

QImage MtfPicture(QSize size, const TOpticsResult& optics) {
  if (!optics.Valid) return DrawMessage(size, "MTF");
  TGraphOptions options = MakeGraphOptions("MTF", "frequency / cut-off", "");
  options.FixedY = true;
  options.YMin = 0;
  // An MTF is 1 at zero frequency; the small excess keeps the start of the curves clear of the
  // upper frame.
  options.YMax = 1.02;
  options.FixedX = true;
  options.XMin = 0;
  options.XMax = 1;
  return DrawGraph(size,
                   {MakeSeries(optics.MtfFreq, optics.Mtf, kBlue, kSeriesLine, "measured"),
                    MakeSeries(optics.MtfFreq, optics.MtfPerfect, kGrey, kSeriesDashed, "perfect")},
                   options);
}

QImage StabilityPicture(QSize size, const TSHResult& result) {
  if (!HasImages(result)) return DrawMessage(size, "RMS of the single images");
  const TDoubleVector x = ImageNumbers(result);
  return DrawGraph(size,
                   {MakeSeries(x, result.ImageRmsNm, kBlue, kSeriesLineMarkers, "RMS of the image"),
                    MakeSeries({x.front(), x.back()}, {result.RmsNm, result.RmsNm}, kGrey,
                               kSeriesDashed, "result")},
                   ImageGraphOptions("RMS of the single images", "nm", x));
}

// Both tilts share one graph and so one scale, which lets their drifts be compared directly.
QImage TiltPicture(QSize size, const TSHResult& result) {
  if (!HasImages(result)) return DrawMessage(size, "Tilt of the single images");
  const TDoubleVector x = ImageNumbers(result);
  return DrawGraph(
      size,
      {MakeSeries(x, result.ImageTiltXNm, 0xC00000, kSeriesLineMarkers, "tilt x Z(1,1)"),
       MakeSeries(x, result.ImageTiltYNm, 0x008000, kSeriesLineMarkers, "tilt y Z(1,-1)")},
      ImageGraphOptions("Tilt of the single images", "nm RMS", x));
}

QImage SpotViewPicture(QSize size, const TDoubleImage& plane, const TSHReference& reference,
                       const TSHMeasSpots& spots, const TSHPupil& pupil, double obstruction,
                       const std::string& caption, double zoom, double pan_x, double pan_y) {
  return DrawSpotImage(size, plane, reference, spots, pupil, obstruction, caption, zoom, pan_x,
                       pan_y);
}

std::string SpotViewCaption(int index, const TSHImageItem& item, const TSHReference& reference,
                            bool spots_fresh) {
  // Set files keep Windows paths as written, so both separators end a folder.
  const size_t slash = item.FileName.find_last_of("/\\");
  std::string caption =
      std::to_string(index + 1) + ": " +
      (slash == std::string::npos ? item.FileName : item.FileName.substr(slash + 1));
  // The count belongs to an evaluation against a reference, so it is shown only while both are
  // valid and the caller reports the spots as current. For index 2 the caption starts with "3: ".
  if (spots_fresh && item.Eval.Valid && reference.Valid) {
    caption += " - " + std::to_string(item.Eval.Stats.ValidCount) + " spots";
  }
  return caption;
}

QImage ReferenceViewPicture(QSize size, const TDoubleImage& plane, const TSHReference& reference,
                            double zoom, double pan_x, double pan_y) {
  // Tests the plane, not reference.Valid: a picture without a valid reference is still shown,
  // under the plainer caption.
  if (plane.empty()) return DrawMessage(size, "No reference - load the calibration image or file.");
  const std::string caption =
      reference.Valid
          ? "Reference: " + std::to_string(reference.Spots.size()) + " lenslets (orange crosses)"
          : std::string("Reference image");
  // Passes no measured spots, a default pupil and zero obstruction, since these belong to a
  // measurement image and not to the reference.
  return DrawSpotImage(size, plane, reference, {}, TSHPupil(), 0, caption, zoom, pan_x, pan_y);
}

// The tilt picture has no kind of its own and is reached through its function only.
QImage ResultPicture(TResultPictureKind kind, const TResultPictureData& data, QSize size) {
  // Has no default case, so that compilers can warn when a kind is added without a branch; a value
  // outside the list falls through to the empty message at the end.
  switch (kind) {
    case rpkMap:
      return WavefrontMapPicture(size, data.Result, data.Reconstruction);
    case rpkPsf:
      return PsfPicture(size, data.Optics);
    case rpkMtf:
      return MtfPicture(size, data.Optics);
    case rpkProfile:
      return CrossSectionPicture(size, data.Result);
    case rpkZernike:
      return ZernikePicture(size, data.Result);
    case rpkSpots:
      // Drawn without testing the result's validity, because the image and its spots can be shown
      // without one. Zoom and pan keep their defaults, which gives the unzoomed view.
      return SpotViewPicture(size, data.SpotPlane, data.Reference, data.Spots, data.Result.Pupil,
                             data.Obstruction, data.SpotCaption);
    case rpkStability:
      return StabilityPicture(size, data.Result);
  }
  return DrawMessage(size, "");
}

}  // namespace orvo

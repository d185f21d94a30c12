#pragma once

// The texts that the main window derives from the analysis state: the sensor information, the
// labels of the reference and the calibration frames, the rows of the image and result grids,
// the reliability panel and the result summary. Plain functions, so the window only shows them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/image_types.h"
#include "optics/psf_mtf.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/result.h"

namespace orvo {

// The right label of the first tab: the sensor validation error alone, or the sensor figures,
// the tested system's f-number and Airy disc (and, with a valid result, the pupil on the sensor)
// and the two explanations; lines joined by CR LF.
std::string SensorInformationText(const TSHMeasurement& measurement, const TSHResult& result);

// The grey label under the tested system: "f/8.00", with " (focal length R/2)" at the centre of
// curvature; empty without a positive diameter and focal length.
std::string FNumberText(const TSHSystem& system);

// "Radius of curvature [mm]:" for the centre-of-curvature test, else "Focal length [mm]:".
std::string FocalCaption(int test_mode);

// The label with the reference file: "Image: ...", "File: ..." or the ideal-grid sentence.
std::string ReferenceFileText(const TSHMeasurement& measurement);

// The reference information label: the reference's description when it is valid, "Reference: "
// + the message after a failed building, "Reference: not set." while the chosen source has no
// file, otherwise "Reference: not built yet.".
std::string ReferenceStateText(const TSHMeasurement& measurement, const TSHReference& reference,
                               const std::string& message);

// "Calibration frames: " + the lists' summary, or the last preparation's error, followed by the
// master frame's size when a master exists; and its hint, the chosen files one per line.
std::string CalibrationFramesText(const TSHDarkFrame& dark);
std::string CalibrationFramesHint(const TSHDarkFrame& dark);

// One row of the image grid: number, file name, use, spots, saturated, RMS, note.
using TImageGridRow = std::array<std::string, 7>;
TImageGridRow ImageGridRow(const TSHMeasurement& measurement, const TSHResult& result, int index,
                           bool spots_dirty);

// The reliability panel's label, and its colour as 0xRRGGBB; -1 for the normal button colour
// (no valid result).
std::string ReliabilityPanelText(const TSHResult& result);
int32_t ReliabilityPanelColour(const TSHResult& result);

// The lines of the result summary memo; none without a valid result.
TStringArray ResultSummaryLines(const TSHMeasurement& measurement, const TSHResult& result,
                                const TOpticsResult& optics);

// The name the picture save dialog proposes for the picture box `box_name` ("ImageMap" gives
// "map"): prefixed by the set file's base name and "_", or else by the title and "_", with
// ".png".
std::string ProposedPictureFile(const std::string& box_name, const std::string& set_file,
                                const std::string& title);

// A chosen picture file without one of the extensions .png, .bmp, .jpg, .jpeg gets the one of
// the chosen filter entry: 2 ".bmp", 3 ".jpg", otherwise ".png".
std::string PictureFileWithExtension(const std::string& file, int filter_index);

// The spot view's tool tip at the image point (x, y) [px]: the lenslet whose spot in this image
// (its centroid where one was found, else its reference position moved by the overall shift)
// lies nearest, within half a pitch: "Lenslet 3,-2: valid" (", saturated"), or
// "Lenslet 3,-2: lost - too faint" with the reason it was lost. Empty away from every lenslet
// and when the evaluation holds no spots of this reference.
std::string SpotToolTipText(const TSHReference& reference, const TSHImageEval& eval, double x,
                            double y);

}  // namespace orvo

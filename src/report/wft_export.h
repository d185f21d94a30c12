#pragma once

// The wavefront file of the interferogram-analysis program DFTFringe (".wft").

#include <filesystem>

#include "common/image_types.h"
#include "shcore/measurement.h"
#include "shcore/result.h"

namespace orvo {

// Writes the result's map for DFTFringe: wavelength, diameter and obstruction from the
// measurement; the radius of curvature is FocalMm for a mirror tested at its centre of
// curvature, else twice FocalMm. Throws "No result to export." for an invalid
// result, and whatever WriteWft throws.
void ExportWft(const std::filesystem::path& path, const TSHResult& result,
               const TSHMeasurement& measurement);

// Writes `map` [nm] as waves of `wavelength_nm` (632.8 when not above 0), row 0 first: DFTFringe
// shows the first value line at the top, and row 0 is the top of our pupil. Cells outside the
// mask and values that are not finite are written as 0. The obstruction ratio is a fraction of
// the diameter, the offsets are fractions of the half width and height. Throws
// std::runtime_error ("No wavefront to export.", "The mask does not match the wavefront map.",
// or a file error, which leaves an existing file unchanged).
void WriteWft(const std::filesystem::path& path, const TDoubleImage& map, const TByteMask& mask,
              double wavelength_nm, double diameter_mm, double roc_mm, double obstruction_ratio,
              double offset_x, double offset_y, bool closing_line);

}  // namespace orvo

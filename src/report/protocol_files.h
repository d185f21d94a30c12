#pragma once

// The protocol as files: the text protocol and the result pictures beside it.

#include <filesystem>
#include <string>

#include "optics/psf_mtf.h"
#include "shcore/lattice.h"
#include "shcore/measurement.h"
#include "shcore/result.h"

namespace orvo {

// Writes the text protocol to `path` (UTF-8, CR LF after every line, replacing the file), then
// the result pictures as PNG files named the path without its extension plus "_MAP.png",
// "_PSF.png", "_MTF.png", "_PROFILE.png", "_ZERNIKE.png", "_SPOTS.png" and, when the result used
// more than one image, "_STABILITY.png". The spot picture shows image entry `spot_image` (the
// main window's selected image; any index outside the list means the first image) and is left
// out when that entry has no prepared plane. Needs a QGuiApplication, since the pictures hold
// text. The pictures are drawn on threads of their own while the text is written, and written
// once the text is. Throws std::runtime_error naming the file and the cause: when the text cannot
// be written no picture is; otherwise every picture that can be written is, and the first one
// in the order above that cannot is named.
void SaveProtocolFiles(const std::filesystem::path& path, const TSHMeasurement& measurement,
                       const TSHReference& reference, const TSHResult& result,
                       const TOpticsResult& optics, const std::string& version, int spot_image);

}  // namespace orvo

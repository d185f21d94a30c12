#pragma once

// The saved wavefront of the test stand, read from our own result.json or a DFTFringe .wft.

#include <filesystem>
#include <string>

#include "shcore/system_wavefront.h"

namespace orvo {

// A ".wft" file is read as DFTFringe's map, anything else as our result.json: its wavelength,
// diameter and test mode, and every Zernike term's circle coefficient with its sigma. False with
// a message naming the file in `error` when the file is missing, unreadable or holds no valid
// result.
bool ReadSystemWavefront(const std::filesystem::path& path, TSystemWavefront& wavefront,
                         std::string& error);

}  // namespace orvo
